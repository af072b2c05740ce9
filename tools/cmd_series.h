// The sources and the time range of the reading subcommands (info, export,
// plot, coverage): SOURCE... (data sets or folders) and the options that
// choose a series in them, read through the data-file library's series
// reader (datafile/bvx_series.h).
#ifndef QUILLON_TOOLS_CMD_SERIES_H
#define QUILLON_TOOLS_CMD_SERIES_H

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/bvx_series.h"
#include "tools/cmd_args.h"

namespace bt {

// --site NAME, --sampling DURATION, --from T, --to T, --recursive.
extern const std::vector<option_spec> series_options;
// Their lines for a usage text.
extern const char* const series_usage;

// What the sources and options of one run choose.
struct series_choice {
    bvx_listing listing;
    bvx_catalog catalog;
    // The series (site and sampling) the options leave, sorted.
    std::vector<bvx_catalog::key> keys;
    // The range [from, to) in DT microseconds; bvx_series::open_end where
    // not given.
    std::int64_t from = bvx_series::open_end;
    std::int64_t to = bvx_series::open_end;
    // Exactly one data set was named (not a folder): the default output
    // names of one data set apply.
    bool one_dataset = false;
};

// Reads the sources and the options of `a` (its positional arguments are the
// sources) into `out`: lists the data sets, reads their headers, and keeps
// the series that --site and --sampling choose. On failure prints one line
// ("bvxtool SUB: ...") and returns the exit status: 2 for a usage error (no
// source, a time or duration that does not parse, --from not before --to;
// with `one` set, sources that hold several series and no option to choose
// one, which the line lists), 1 otherwise (a source that is neither a data
// set nor a folder, an interrupted replace among the sources, a header that
// cannot be read, no data set, none of the chosen site or sampling). 0 on
// success.
int choose_series(const char* sub, const parsed_args& a, const char* usage, bool one,
                  series_choice& out);

// Opens the series keys[k] of a choice over its range; on failure prints the
// library's one line and returns 1, else 0.
int open_series(const char* sub, series_choice& c, std::size_t k, bvx_series& s);

// "SITE at SAMPLING" for messages ("site \"\"" for an empty site).
std::string series_name(const bvx_catalog::key& k);

// The times of the first and the last sample that the data sets of series
// keys[k] store, whatever the range (from the headers); false when they
// store none.
bool data_hull(series_choice& c, std::size_t k, std::int64_t& first_us, std::int64_t& last_us);

} // namespace bt

#endif
