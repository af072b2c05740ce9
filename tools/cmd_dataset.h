// Opening a data set for the subcommands and what they ask of it: the
// header's path, words for failures, the span of sample indices and the
// runs the data files really hold, time stamps of sample indices.
#ifndef QUILLON_TOOLS_CMD_DATASET_H
#define QUILLON_TOOLS_CMD_DATASET_H

#include <cstdint>
#include <string>
#include <vector>
#include "datafile/bvx.h"

namespace bt {

// The header file's path of an opened (or failed) header.
std::string header_path(const ibvx& h);
// Opens a header read-only from NAME.bvx or NAME. On failure reason tells why
// in words (the header's path is header_path(h)).
bool open_dataset(ibvx& h, const std::string& name, std::string& reason);
// Words for the failure status chan::read left in a channel.
std::string chan_problem(const chan& c);
// Channel label for columns and axes: the name, or "channel N" when empty.
std::string chan_label(const chan& c);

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

// The sample indices that the data files hold, as a header says: the runs
// [offset, offset + length) of the channels with binary samples, sorted and
// merged. What a command writes row by row or day by day follows these runs,
// never the empty stretches between them, so its work stays in proportion
// to the samples stored (a short file shows as a read failure).
std::vector<span> stored_runs(const ibvx& h);
// The last time stamp a date can hold (24 March 4083 02:07:59.999999); the
// first is 0 (1 March of year 0).
constexpr std::int64_t max_time_us = (std::int64_t{1} << 31) * 60000000 - 1;
// Sample index i's time stamp into t when it lies in 0..max_time_us.
bool sample_time_in_range(const ibvx& h, std::int64_t i, std::int64_t& t);
// "" when every sample index of the runs falls at a time a date can hold,
// else the reason, for a one-line failure.
std::string times_out_of_range(const ibvx& h, const std::vector<span>& runs);

} // namespace bt

#endif
