// bvxtool export --format miniseed: one miniSEED file for a series of data
// sets, one trace per chosen channel, a new record series after every gap
// (and only there: never at midnight or between two data sets).
#ifndef QUILLON_TOOLS_CMD_EXPORT_MINISEED_H
#define QUILLON_TOOLS_CMD_EXPORT_MINISEED_H

#include <cstdint>
#include <string>

#include "datafile/bvx_series.h"
#include "tools/cmd_args.h"
#include "tools/cmd_export.h"
#include "tools/mseed.h"

namespace bt {

// The options only --format miniseed takes (nullptr-terminated); --float
// takes no value.
extern const char* const miniseed_options[];

// Usage checks of those options' values; false with a message.
bool miniseed_check_options(const parsed_args& a, std::string& reason);

// Writes the miniSEED file; the exit status.
int export_miniseed(export_source& in, const parsed_args& a);

// The SEED channel code a channel gets by default at a sampling (in
// microseconds): "" when there is none (a name without a code, or a
// sampling without a band letter).
std::string default_seed_channel(const std::string& name, std::int64_t sampling_us);

} // namespace bt

#endif
