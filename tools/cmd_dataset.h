// Opening one data set for the subcommands that take it alone (check, and
// info's form of one data set): the header's path, words for failures, the
// span of sample indices, time stamps of sample indices. Reading samples,
// and everything over several data sets, is the series reader's
// (datafile/bvx_series.h).
#ifndef QUILLON_TOOLS_CMD_DATASET_H
#define QUILLON_TOOLS_CMD_DATASET_H

#include <cstdint>
#include <string>
#include "datafile/bvx.h"

namespace bt {

// The header file's path of an opened (or failed) header.
std::string header_path(const ibvx& h);
// Opens a header read-only from NAME.bvx or NAME. On failure reason tells why
// in words (the header's path is header_path(h)).
bool open_dataset(ibvx& h, const std::string& name, std::string& reason);

// When name stands for no data set but is a data file of one (see
// bvx_data_file_owner), the usage error that says so: "X.1 is a data file
// of the data set X; give X or X.bvx"; else "". Every subcommand that takes
// data sets asks this of its arguments before it reads them.
std::string data_file_instead(const std::string& name);

// Sample-index span covered by a data set: from the lowest channel offset
// (index 0 at the latest) to one past the highest stored index.
struct span {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t size() const { return end - first; }
};
span dataset_span(const ibvx& h);
// Time stamp (DT microseconds) of sample index i.
std::int64_t sample_time(const ibvx& h, std::int64_t i);

} // namespace bt

#endif
