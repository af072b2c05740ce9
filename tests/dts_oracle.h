// The date library's values worked out through <chrono>, independently of the
// library: the oracle of the date tests.
#ifndef QUILLON_TESTS_DTS_ORACLE_H
#define QUILLON_TESTS_DTS_ORACLE_H

#include <chrono>
#include <cstdint>

namespace dts_oracle {

constexpr std::int64_t usPerMin = 60000000;
// 24 March 4083 02:07:59.999999, the last instant with a 32-bit minute count.
constexpr std::int64_t lastUs = 2147483647LL * usPerMin + usPerMin - 1;

// Microseconds since 1 March of year 0 of a proleptic Gregorian date-time.
inline std::int64_t usOf(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micro)
{
    using namespace std::chrono;
    const auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{0} / March / 1};
    return duration_cast<microseconds>(days + hours{hh} + minutes{mm} + seconds{ss}).count() +
           micro;
}

} // namespace dts_oracle

#endif
