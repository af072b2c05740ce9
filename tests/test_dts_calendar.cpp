// Calendar arithmetic of DT checked against the C++20 <chrono> civil calendar,
// an implementation that shares nothing with ours.
#include <chrono>
#include <climits>

#include <gtest/gtest.h>

#include "datetime/dts.h"

namespace {

using namespace std::chrono;

// Day 0 of the numbering that absDay and dmyDate share. Starting the count in March puts a leap
// day at the end of the counted year, so January and February of year 0 lie before the range
// tested here: 31.12.0 is day 305 and 1.1.1 is day 306.
constexpr sys_days epoch = sys_days{year{0} / March / 1};

int dayNumber(year_month_day ymd)
{
    return static_cast<int>((sys_days{ymd} - epoch).count());
}

// Does not check that the date exists; the caller keeps d within the month's length and m within
// 1..12, so the casts to unsigned lose nothing.
year_month_day ymdOf(int y, int m, int d)
{
    return year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)};
}

TEST(DtsCalendar, EveryDayFromYearZeroTo9999BothWays)
{
    const sys_days last = sys_days{year{9999} / December / 31};
    int n = 0;
    int failures = 0;
    // n is stepped beside sd instead of being computed from it, so each day must get exactly the
    // next number, with no gap or repeat at month, year or century ends.
    for (sys_days sd = epoch; sd <= last; sd += days{1}, ++n) {
        const year_month_day ymd{sd};
        const int d = static_cast<int>(unsigned(ymd.day()));
        const int m = static_cast<int>(unsigned(ymd.month()));
        const int y = int(ymd.year());
        const int f[3] = {d, m, y};
        int back[7] = {0, 0, 0, 11, 22, 33, 44};
        DT::dmyDate(back, n);
        const bool ok = DT::absDay(f) == n && DT::absDay(d, m, y) == n && back[0] == d &&
                        back[1] == m && back[2] == y;
        // All failures are counted but only the first ten are printed, since one wrong leap rule
        // could otherwise report millions of days.
        if (!ok && ++failures <= 10) {
            ADD_FAILURE() << d << "." << m << "." << y << " day " << n << ": absDay(f) "
                          << DT::absDay(f) << ", absDay(d,m,y) " << DT::absDay(d, m, y)
                          << ", dmyDate " << back[0] << "." << back[1] << "." << back[2];
        }
    }
    EXPECT_EQ(failures, 0);
    // Guards the walk itself: day numbers start at 0, so the count of days visited is the last
    // number plus one.
    EXPECT_EQ(n, dayNumber(year{9999} / December / 31) + 1);
}

TEST(DtsCalendar, KnownDayNumbers)
{
    struct Case {
        int d, m, y, n;
    } const cases[] = {
        {1, 3, 0, 0},         {31, 12, 0, 305},      {1, 1, 1, 306},         {1, 1, 1970, 719468},
        {1, 1, 2000, 730425}, {29, 2, 2000, 730484}, {24, 3, 4083, 1491308},
    };
    for (const Case& c : cases) {
        const int f[3] = {c.d, c.m, c.y};
        EXPECT_EQ(DT::absDay(f), c.n) << c.d << "." << c.m << "." << c.y;
        EXPECT_EQ(DT::absDay(c.d, c.m, c.y), c.n) << c.d << "." << c.m << "." << c.y;
        int back[7] = {0, 0, 0, 1, 2, 3, 4};
        DT::dmyDate(back, c.n);
        EXPECT_EQ(back[0], c.d);
        EXPECT_EQ(back[1], c.m);
        EXPECT_EQ(back[2], c.y);
        // Only the date fields are written.
        EXPECT_EQ(back[3], 1);
        EXPECT_EQ(back[4], 2);
        EXPECT_EQ(back[5], 3);
        EXPECT_EQ(back[6], 4);
    }
}

TEST(DtsCalendar, DaysBeyondTheMonthCountOn)
{
    // February 2000 has 29 days, so its 31st runs two days over and lands on 2 March. 1900 is no
    // leap year, so there the 29th is already 1 March.
    EXPECT_EQ(DT::absDay(31, 2, 2000), DT::absDay(2, 3, 2000));
    const int f[3] = {31, 2, 2000};
    EXPECT_EQ(DT::absDay(f), DT::absDay(2, 3, 2000));
    EXPECT_EQ(DT::absDay(29, 2, 1900), DT::absDay(1, 3, 1900));
    EXPECT_EQ(DT::absDay(1, 3, 1900) - DT::absDay(28, 2, 1900), 1);
    EXPECT_EQ(DT::absDay(1, 3, 2000) - DT::absDay(28, 2, 2000), 2);
}

// The parameter is the year under test.
class DtsYear : public ::testing::TestWithParam<int> {};

TEST_P(DtsYear, MonthLengthsDayOfYearAndBack)
{
    const int y = GetParam();
    const sys_days jan1 = sys_days{year{y} / January / 1};
    const int yearLength = static_cast<int>((sys_days{year{y + 1} / January / 1} - jan1).count());
    for (int m = 1; m <= 12; ++m) {
        const int len = static_cast<int>(
            unsigned(year_month_day_last{year{y}, month_day_last{month{unsigned(m)}}}.day()));
        EXPECT_EQ(DT::lMonth(m, y), len) << m << "/" << y;
        for (int d = 1; d <= len; ++d) {
            // Days of the year count from 1, hence the + 1 on the distance from 1 January.
            const int n = static_cast<int>((sys_days{ymdOf(y, m, d)} - jan1).count()) + 1;
            EXPECT_EQ(DT::relDay(d, m, y), n) << d << "." << m << "." << y;
            int dd = 0, mm = 0;
            DT::dmDate(n, y, dd, mm);
            EXPECT_EQ(dd, d) << "day " << n << " of " << y;
            EXPECT_EQ(mm, m) << "day " << n << " of " << y;
        }
    }
    // Day numbers outside 1..length wrap around within the same year.
    int d = 0, m = 0;
    DT::dmDate(0, y, d, m);
    EXPECT_EQ(d, 31);
    EXPECT_EQ(m, 12);
    DT::dmDate(yearLength + 1, y, d, m);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(m, 1);
    // Day 60 is 29 February in a leap year and 1 March in others, so the check goes back through
    // relDay instead of naming a date.
    DT::dmDate(yearLength + 60, y, d, m);
    EXPECT_EQ(DT::relDay(d, m, y), 60);
}

// Covers each branch of the Gregorian rule: 2001 is common, 2004 is leap by 4, 1900 and 2100 are
// common as centuries, 2000 and 2400 are leap by 400.
INSTANTIATE_TEST_SUITE_P(RepresentativeYears, DtsYear,
                         ::testing::Values(1900, 2000, 2001, 2004, 2100, 2400));

TEST(DtsCalendar, DayOfYearExamples)
{
    EXPECT_EQ(DT::relDay(31, 12, 2000), 366);
    EXPECT_EQ(DT::relDay(31, 12, 2001), 365);
    EXPECT_EQ(DT::relDay(1, 3, 1900), 60);
    EXPECT_EQ(DT::relDay(1, 3, 2000), 61);
    int d = 0, m = 0;
    DT::dmDate(60, 2000, d, m);
    // Day and month are packed into one number so that one comparison checks both: 2902 is 29
    // February, 103 is 1 March.
    EXPECT_EQ(d * 100 + m, 2902);
    DT::dmDate(60, 2001, d, m);
    EXPECT_EQ(d * 100 + m, 103);
    DT::dmDate(366, 2001, d, m);
    EXPECT_EQ(d * 100 + m, 101);
    DT::dmDate(0, 2001, d, m);
    EXPECT_EQ(d * 100 + m, 3112);
    for (int y : {1900, 2001, 2100}) EXPECT_EQ(DT::lMonth(2, y), 28) << y;
    for (int y : {2000, 2004}) EXPECT_EQ(DT::lMonth(2, y), 29) << y;
    // The month is taken modulo 12 (truncating) before the lengths.
    EXPECT_EQ(DT::lMonth(13, 2001), 31);
    // The expected length is 29, although month 2 of 2001 gives 28 above. Reducing 14 to 2 before
    // the leap year test would therefore change this result.
    EXPECT_EQ(DT::lMonth(14, 2001), DT::lMonth(2, 2000));
}

TEST(DtsCalendar, ExtremeArgumentsAreDefined)
{
    // Meaningless results, but no undefined behaviour (the sanitizer build
    // checks this): every intermediate wraps in 32 bits.
    const int extremes[] = {INT_MIN, INT_MIN + 1, -146097, -1, 0, 1, 146096, INT_MAX - 1, INT_MAX};
    // Being volatile, the sum must really be stored, which keeps the calls from being optimised
    // away. Adding as unsigned lets the total wrap without signed overflow.
    volatile unsigned sink = 0;
    for (int a : extremes) {
        for (int b : extremes) {
            for (int c : extremes) {
                const int f[3] = {a, b, c};
                sink = sink + unsigned(DT::absDay(f)) + unsigned(DT::absDay(a, b, c)) +
                       unsigned(DT::relDay(a, b, c));
            }
            int g[7] = {};
            DT::dmyDate(g, a);
            int d = 0, m = 0;
            DT::dmDate(a, b, d, m);
            sink = sink + unsigned(g[0] + g[1]) + unsigned(g[2]) + unsigned(d + m) +
                   unsigned(DT::lMonth(a, b));
        }
    }
    (void)sink;
    // No result is compared; the test fails only if a call crashes or a sanitizer stops it.
    SUCCEED();
}

} // namespace
