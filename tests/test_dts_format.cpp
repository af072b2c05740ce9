// Formatting of dates and durations: byte images of the layouts, rounding and
// its carries, the unset date, and seeded random round trips through the
// parsers.
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "datetime/dts.h"
#include "tests/dts_oracle.h"

namespace {

using namespace std::chrono;

using dts_oracle::lastUs;
using dts_oracle::usOf;
using dts_oracle::usPerMin;

// The layout written the plain way, through a zero-filled stream.
std::string streamDate(const int* f, int n)
{
    // std::setw lasts for one output only, so it is repeated before each field, while the fill
    // character stays set. The width is a minimum: year 12345 is written whole, and -5 in width 4
    // becomes "00-5".
    std::ostringstream os;
    os << std::setfill('0') << std::setw(2) << f[0] << '.' << std::setw(2) << f[1] << '.'
       << std::setw(4) << f[2] << ' ' << std::setw(2) << f[3] << ':' << std::setw(2) << f[4] << ':'
       << std::setw(2) << f[5];
    if (n > 0) {
        // Both n <= 0 and n > 6 are accepted: the first writes no fraction, not even the dot, and
        // the second is cut to six digits, the resolution of the microsecond field.
        const int k = n < 6 ? n : 6;
        // The division drops digits toward zero: 12345 with k = 2 gives 12345 / 10000 = 1, written
        // "01". A small negative loses its sign the same way, -42 / 1000 = 0.
        os << '.' << std::setw(k) << f[6] / DT::pwd[k - 1];
    }
    return os.str();
}

// The text of a value worked out with <chrono> and printf, truncated to n digits.
std::string chronoText(std::int64_t us, int n)
{
    // Values count microseconds from 1 March of year 0, so the text is found by adding them to
    // that day. This path shares no code with DT, which makes it an independent check.
    const sys_time<microseconds> t = sys_days{year{0} / March / 1} + microseconds{us};
    const sys_days sd = floor<days>(t);
    const year_month_day ymd{sd};
    const hh_mm_ss<microseconds> hms{t - sd};
    char buf[64];
    int len = std::snprintf(buf, sizeof buf, "%02u.%02u.%04d %02d:%02d:%02d", unsigned(ymd.day()),
                            unsigned(ymd.month()), int(ymd.year()), int(hms.hours().count()),
                            int(hms.minutes().count()), int(hms.seconds().count()));
    if (n > 0) {
        char frac[8];
        // Six zero-filled digits are written first and then cut at n, so the fraction is
        // truncated, never rounded: 789500 with n = 4 leaves "7895".
        std::snprintf(frac, sizeof frac, "%06d", int(hms.subseconds().count()));
        frac[n < 6 ? n : 6] = '\0';
        len += std::snprintf(buf + len, sizeof buf - std::size_t(len), ".%s", frac);
    }
    return std::string(buf, std::size_t(len));
}

// The two tables are indexed differently. Truncating to n digits divides by pwd[n - 1], while
// rounding to n digits adds rnd[n], half of the last digit kept: for n = 3 that is pwd[2] = 1000
// and rnd[3] = 500.
TEST(DtsFormat, Tables)
{
    static_assert(sizeof DT::pwd / sizeof DT::pwd[0] == 6);
    const int pwd[6] = {100000, 10000, 1000, 100, 10, 1};
    const int rnd[6] = {500000, 50000, 5000, 500, 50, 5};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(DT::pwd[k], pwd[k]);
        EXPECT_EQ(DT::rnd[k], rnd[k]);
    }
    const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) EXPECT_STREQ(DT::mon[m], names[m]);
}

TEST(DtsFormat, BrokenDownDateLayout)
{
    struct Case {
        // Field order is day, month, year, hour, minute, second, microsecond, here and in the
        // other tests that use a seven-int array.
        int f[7];
        int n;
        const char* text;
    } const cases[] = {
        {{1, 1, 2000, 0, 0, 0, 0}, 0, "01.01.2000 00:00:00"},
        {{1, 1, 2000, 0, 0, 0, 0}, 3, "01.01.2000 00:00:00.000"},
        {{1, 1, 2000, 0, 0, 0, 0}, 6, "01.01.2000 00:00:00.000000"},
        {{1, 1, 2000, 0, 0, 0, 0}, 7, "01.01.2000 00:00:00.000000"},
        {{1, 1, 2000, 0, 0, 0, 0}, 100, "01.01.2000 00:00:00.000000"},
        {{1, 1, 2000, 0, 0, 0, 0}, -1, "01.01.2000 00:00:00"},
        {{1, 3, 0, 0, 0, 0, 0}, 0, "01.03.0000 00:00:00"},
        {{5, 6, 99, 7, 8, 9, 12345}, 6, "05.06.0099 07:08:09.012345"},
        {{5, 6, 99, 7, 8, 9, 12345}, 2, "05.06.0099 07:08:09.01"},
        // Wider numbers are never cut, negative ones are zero-filled before
        // the sign, as a zero-filled stream field does.
        {{1, 1, 12345, 0, 0, 0, 0}, 0, "01.01.12345 00:00:00"},
        {{-3, -1, -5, -12, 100, 7, -42}, 3, "-3.-1.00-5 -12:100:07.000"},
        {{-3, -1, -5, -12, 100, 7, -4200}, 3, "-3.-1.00-5 -12:100:07.0-4"},
        {{1, 1, 2000, 0, 0, 0, 1000000}, 6, "01.01.2000 00:00:00.1000000"},
        {{INT_MIN, INT_MAX, INT_MIN, 0, 0, 0, INT_MIN},
         1,
         "-2147483648.2147483647.-2147483648 00:00:00.-21474"},
    };
    for (const Case& c : cases) {
        // The literal pins the bytes, and the second comparison checks streamDate against the same
        // rows, so that the random loop below can rely on it.
        EXPECT_EQ(DT::getDate(c.f, c.n), c.text);
        EXPECT_EQ(DT::getDate(c.f, c.n), streamDate(c.f, c.n));
    }
    // The hand-made layout matches the stream layout for any field values.
    std::mt19937 gen(20200309);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    std::uniform_int_distribution<int> small(-12000, 12000);
    // The range reaches past both ends, 0 and 6, so the handling of negative and oversized digit
    // counts is exercised too.
    std::uniform_int_distribution<int> digits(-3, 9);
    for (int i = 0; i < 20000; ++i) {
        int f[7];
        // Odd rounds draw from the full int range and even ones from -12000 to 12000, which gives
        // shorter numbers and signs that meet the zero filling.
        for (int& v : f) v = i % 2 ? any(gen) : small(gen);
        const int n = digits(gen);
        ASSERT_EQ(DT::getDate(f, n), streamDate(f, n));
    }
}

TEST(DtsFormat, DateFormatters)
{
    DT::date d;
    d.us = usOf(2000, 1, 1, 12, 34, 56, 789500);
    // getstr cuts and rgetstr rounds. For three digits 789500 is cut to 789, but 789500 + 500 =
    // 790000 gives 790; for none, 789500 + 500000 passes a full second and 56 becomes 57.
    EXPECT_EQ(d.getstr(3), "01.01.2000 12:34:56.789");
    EXPECT_EQ(d.getstr(0), "01.01.2000 12:34:56");
    EXPECT_EQ(d.getstr(-5), "01.01.2000 12:34:56");
    EXPECT_EQ(d.rgetstr(3), "01.01.2000 12:34:56.790");
    EXPECT_EQ(d.rgetstr(0), "01.01.2000 12:34:57");
    EXPECT_EQ(d.rgetstr(1), "01.01.2000 12:34:56.8");
    EXPECT_EQ(d.rgetstr(6), "01.01.2000 12:34:56.789500");
    EXPECT_EQ(d.rgetstr(9), "01.01.2000 12:34:56.789500");
    // A negative count is not the same as 0 for rgetstr: it leaves the fraction out without
    // rounding, so the second stays 56.
    EXPECT_EQ(d.rgetstr(-1), "01.01.2000 12:34:56");
    std::string out = "old";
    EXPECT_TRUE(d.get(out, 4));
    EXPECT_EQ(out, "01.01.2000 12:34:56.7895");
    EXPECT_TRUE(d.rget(out, 2));
    EXPECT_EQ(out, "01.01.2000 12:34:56.79");

    // Rounding carries through seconds, minutes, hours, days, months, years.
    d.us = usOf(1999, 12, 31, 23, 59, 59, 999600);
    // 999600 + 500 = 1000100 passes a full second, and the carry runs up to the year. The cut text
    // of the same value still shows 1999.
    EXPECT_EQ(d.getstr(3), "31.12.1999 23:59:59.999");
    EXPECT_EQ(d.rgetstr(3), "01.01.2000 00:00:00.000");
    d.us = usOf(2000, 2, 28, 23, 59, 59, 500000);
    EXPECT_EQ(d.rgetstr(0), "29.02.2000 00:00:00");
    d.us = usOf(2000, 2, 29, 23, 59, 59, 950000);
    EXPECT_EQ(d.rgetstr(1), "01.03.2000 00:00:00.0");
    // Exactly half a unit goes up, just below stays.
    d.us = usOf(2020, 3, 9, 0, 0, 0, 500);
    EXPECT_EQ(d.rgetstr(3), "09.03.2020 00:00:00.001");
    // One microsecond less gives 499 + 500 = 999, which is still short of the 1000 needed for the
    // next millisecond.
    d.us -= 1;
    EXPECT_EQ(d.rgetstr(3), "09.03.2020 00:00:00.000");

    // Zero is a valid date, the epoch itself; only negative values count as unset.
    d.us = 0;
    EXPECT_EQ(d.getstr(6), "01.03.0000 00:00:00.000000");
    // lastUs is the last microsecond of minute 2147483647, the largest signed 32-bit minute count.
    // Six digits need no rounding, so rgetstr does not push it over the end.
    d.us = lastUs;
    EXPECT_EQ(d.getstr(6), "24.03.4083 02:07:59.999999");
    EXPECT_EQ(d.rgetstr(6), "24.03.4083 02:07:59.999999");

    int f[7];
    d.us = usOf(2004, 2, 29, 13, 14, 15, 161718);
    d.getnc(f);
    const int want[7] = {29, 2, 2004, 13, 14, 15, 161718};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f[i], want[i]) << i;
}

TEST(DtsFormat, UnsetDates)
{
    // The values are the default -1, 1 January of year 0 (60 days before the epoch) and the lowest
    // 64-bit number, so the whole negative side is treated as unset and not just -1.
    for (std::int64_t us : {std::int64_t{-1}, std::int64_t{-5184000000000}, INT64_MIN}) {
        DT::date d;
        d.us = us;
        for (int n : {-1, 0, 3, 6}) {
            EXPECT_EQ(d.getstr(n), "");
            EXPECT_EQ(d.rgetstr(n), "");
            std::string out = "kept";
            // On an unset date get and rget return false and leave the caller's string as it was,
            // while getstr and rgetstr return an empty string.
            EXPECT_FALSE(d.get(out, n));
            EXPECT_FALSE(d.rget(out, n));
            EXPECT_EQ(out, "kept");
        }
    }
    DT::date fresh;
    EXPECT_EQ(fresh.us, -1);
    EXPECT_EQ(fresh.getstr(3), "");
}

TEST(DtsFormat, ValuesBeyondTheMinuteCountAreDefined)
{
    // Garbage fields (the minute count wraps), but no undefined behaviour and
    // the stream layout of whatever fields come out.
    for (std::int64_t us : {lastUs + 1, INT64_MAX - 4, INT64_MAX}) {
        DT::date d;
        d.us = us;
        int f[7];
        d.getnc(f);
        // No calendar date is right for these values, so the expected text is built from the
        // fields that getnc itself returns.
        EXPECT_EQ(d.getstr(6), streamDate(f, 6));
        // Rounding adds up to half a unit, which can pass the 64-bit end: INT64_MAX - 4 plus
        // rnd[5] = 5 is already one too many. Only a non-empty result is required.
        for (int n = -1; n <= 7; ++n) EXPECT_FALSE(d.rgetstr(n).empty());
    }
    DT::date d;
    d.us = INT64_MIN;
    int f[7];
    d.getnc(f); // a negative value splits without a test as well
    DT::time t;
    t.us = INT64_MAX;
    EXPECT_FALSE(t.rgetstr(3).empty());
    t.us = INT64_MIN;
    EXPECT_FALSE(t.rgetstr(3).empty());
}

// Units that are zero are left out, except that a zero duration gives "0s". The seconds lose
// trailing zeros and a zero whole part, so 60.5 s is "1m .5s". A negative value gets one "-  " in
// front, and INT64_MIN must work although its positive counterpart does not fit in 64 bits.
TEST(DtsFormat, DurationUnitForm)
{
    struct Case {
        std::int64_t us;
        const char* text;
    } const cases[] = {
        {0, "0s"},
        {1000000, "1s"},
        {90000000, "1m 30s"},
        {3600000000, "1h"},
        {7200000000, "2h"},
        {1500000, "1.5s"},
        {250000, ".25s"},
        {1000, ".001s"},
        {1, ".000001s"},
        {60500000, "1m .5s"},
        {3600500000, "1h .5s"},
        {93784500000, "1d 2h 3m 4.5s"},
        {86400000001, "1d .000001s"},
        {86400000000, "1d"},
        {86401000000, "1d 1s"},
        {-1500000, "-  1.5s"},
        {-500000, "-  .5s"},
        {-86400000000, "-  1d"},
        {INT64_MAX, "106751991d 4h 54.775807s"},
        {INT64_MIN, "-  106751991d 4h 54.775808s"},
    };
    for (const Case& c : cases) {
        DT::time t;
        t.us = c.us;
        EXPECT_EQ(t.get(), c.text) << c.us;
    }
}

// This form keeps every field, without zero filling, and rounds as dates do. 86399999999 at five
// digits gains 5 and becomes a full day, "1 0:0:0.00000", while n = -1 cuts 4.5 s to 4.
TEST(DtsFormat, DurationClockForm)
{
    struct Case {
        std::int64_t us;
        int n;
        const char* text;
    } const cases[] = {
        {1500000, 0, "0 0:0:2"},
        {1500000, 3, "0 0:0:1.500"},
        {90000000, 3, "0 0:1:30.000"},
        {93784500000, 0, "1 2:3:5"},
        {93784500000, 3, "1 2:3:4.500"},
        {93784500000, 6, "1 2:3:4.500000"},
        {93784500000, 9, "1 2:3:4.500000"},
        {93784500000, -1, "1 2:3:4"},
        {86399999999, 5, "1 0:0:0.00000"},
        {0, 2, "0 0:0:0.00"},
    };
    for (const Case& c : cases) {
        DT::time t;
        t.us = c.us;
        EXPECT_EQ(t.rgetstr(c.n), c.text) << c.us << " n=" << c.n;
    }
}

TEST(DtsFormat, RandomDatesRoundTrip)
{
    std::mt19937_64 gen(0x5eed2020);
    std::uniform_int_distribution<std::int64_t> anyUs(0, lastUs);
    // unit[n] is the worth of the last digit kept in microseconds, with a whole second for n = 0,
    // so unit[n] equals DT::pwd[n - 1] for n >= 1.
    const std::int64_t unit[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
    for (int i = 0; i < 20000; ++i) {
        // The first two rounds pin both ends of the valid range, which random draws would hardly
        // ever hit.
        const std::int64_t us = i == 0 ? 0 : i == 1 ? lastUs : anyUs(gen);
        DT::date d;
        d.us = us;
        ASSERT_EQ(d.getstr(6), chronoText(us, 6));
        for (int n = 0; n <= 6; ++n) {
            const std::string t = d.getstr(n);
            ASSERT_EQ(t, chronoText(us, n));
            DT::date back;
            ASSERT_TRUE(back.set(t)) << t;
            // Parsing a cut text gives the value rounded down to the unit: a fraction of 789500
            // with n = 2 comes back as 780000.
            ASSERT_EQ(back.us, us - us % unit[n]) << t;

            const std::string r = d.rgetstr(n);
            // DT::rnd is read only up to index 5, hence the separate case for six digits, where
            // nothing is rounded. With n = 1, (789500 + 50000) / 100000 * 100000 = 800000.
            const std::int64_t rounded = n < 6 ? (us + DT::rnd[n]) / unit[n] * unit[n] : us;
            if (rounded > lastUs) {
                // The last instants round to 02:08:00, beyond the minute count.
                ASSERT_FALSE(back.set(r)) << r;
                continue;
            }
            ASSERT_EQ(r, chronoText(rounded, n));
            ASSERT_TRUE(back.set(r)) << r;
            ASSERT_EQ(back.us, rounded) << r;
        }
    }
}

TEST(DtsFormat, RandomDurationsRoundTrip)
{
    // Only non-negative durations are drawn, since the parser refuses a leading minus and the text
    // of a negative value cannot be read back.
    std::mt19937_64 gen(0xd0e5);
    std::uniform_int_distribution<std::int64_t> anyUs(0, INT64_MAX);
    std::uniform_int_distribution<int> bits(0, 63);
    for (int i = 0; i < 20000; ++i) {
        // Spread over every magnitude, not only the huge values.
        const std::int64_t us = anyUs(gen) >> bits(gen);
        DT::time t;
        t.us = us;
        const std::string text = t.get();
        DT::time back;
        ASSERT_TRUE(back.set(text)) << text;
        // The comparison is exact because get writes down to single microseconds and cuts only
        // zeros.
        ASSERT_EQ(back.us, us) << text;
    }
    DT::time t;
    t.us = INT64_MAX;
    DT::time back;
    // The largest value has to be summed from its days, hours and seconds without overflowing on
    // the way.
    ASSERT_TRUE(back.set(t.get()));
    EXPECT_EQ(back.us, INT64_MAX);
}

} // namespace
