// Writing a whole data set from arrays for the Python module: all of it or
// nothing (no half-written data set is ever left under the target's name).
#ifndef QUILLON_PYTHON_QUILLON_WRITE_H
#define QUILLON_PYTHON_QUILLON_WRITE_H

#include <cstdint>
#include <string>
#include <vector>

#include "datetime/dts.h"

struct write_header {
    DT::date date;
    DT::time sampling;
    std::string site, latitude, longitude, height, comment;
};

// One channel, numbered by its place in the list (1, 2, ...); values[i] is
// data-set sample index i, NaN for a missing sample.
struct write_channel {
    std::string name, unit;
    int code; // index into chan::cod, 0..3
    double scale, sensitivity, base;
    const double* values;
    std::int64_t count;
};

// write_result::status of a failure of the work folder or of the replace,
// which report an errno value only.
constexpr int write_no_status = 1000;

struct write_result {
    int status = 0;     // 0 written, a bvx status, or write_no_status
    std::string path;   // the file the failure concerns
    std::string reason; // in words
    int err_no = 0;     // errno behind the reason, 0 when none
};

// The base name of the data set at path (NAME or NAME.bvx), "" when the
// path ends in a folder separator.
std::string write_base_name(const std::string& path);

// Writes the data set `path` (NAME or NAME.bvx). Needs no Python: it may run
// without the interpreter lock.
write_result write_dataset(const std::string& path, const write_header& info,
                           const std::vector<write_channel>& channels);

#endif
