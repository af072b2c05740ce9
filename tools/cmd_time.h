// Time stamps as the subcommands write and read them: DT microseconds broken
// down, ISO 8601 text with as many fraction digits as a data set needs, and
// the --from/--to time options.
#ifndef QUILLON_TOOLS_CMD_TIME_H
#define QUILLON_TOOLS_CMD_TIME_H

#include <cstdint>
#include <string>
#include "datafile/bvx.h"

namespace bt {

struct civil {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, us = 0;
    int doy = 0; // day of the year, 1 = 1 January
};
constexpr std::int64_t us_per_day = 86400LL * 1000000LL;
// Breaks a DT time stamp down (values before day 0 clamp to it).
civil to_civil(std::int64_t us);
// Number of fraction digits (0, 3 or 6) that every time stamp of a data set
// needs: none when the start and the sampling are whole seconds.
int fraction_digits(const ibvx& h);
// The same for a time line from date_us in steps of sampling_us.
int fraction_digits(std::int64_t date_us, std::int64_t sampling_us);
// Writes YYYY-MM-DD<sep>hh:mm:ss[.fff|.ffffff] into buf (at least 32 bytes);
// returns the number of characters.
int format_time(char* buf, std::int64_t us, char sep, int digits);
std::string iso_time(std::int64_t us, int digits); // with 'T' and a final 'Z'
// Reads YYYY-MM-DD[(T| )hh:mm[:ss[.f...]]][Z], or any text DT::date::set reads.
bool parse_time(const std::string& text, std::int64_t& us);

} // namespace bt

#endif
