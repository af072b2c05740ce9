// Parsing of date-time and duration texts: the accepted shapes, the refused
// ones, the digit readers, and the limits of the 32-bit counts.
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "datetime/dts.h"
#include "tests/dts_oracle.h"

namespace {

using namespace std::chrono;

using dts_oracle::lastUs;
using dts_oracle::usOf;
using dts_oracle::usPerMin;

// ird returns -1 both for a missing number and for one too large, and only the position tells them
// apart: it stays at the first non-digit or moves past the run. Blanks passed over remain consumed
// even when no digit follows, as "  x" ends at 2. Leading zeros do not count toward the limit.
TEST(DtsParse, ReadsDigitRuns)
{
    struct Case {
        const char* text;
        bool skip;
        int value, pos;
    } const cases[] = {
        {"123x", false, 123, 3},
        {"  42", true, 42, 4},
        {"  42", false, -1, 0},
        {" \t\n\v\f\r7", true, 7, 7},
        {"x", true, -1, 0},
        {"  x", true, -1, 2},
        {"", true, -1, 0},
        {"2147483647 ", false, 2147483647, 10},
        {"000000000000002147483647", false, 2147483647, 24},
        // Beyond 32 bits: refused, but the whole run is passed over.
        {"2147483648", false, -1, 10},
        {"4294967296:", false, -1, 10},
        {"99999999999999999999999999.", false, -1, 26},
    };
    for (const Case& c : cases) {
        int pos = 0;
        EXPECT_EQ(DT::ird(pos, c.text, c.skip), c.value) << '"' << c.text << '"';
        EXPECT_EQ(pos, c.pos) << '"' << c.text << '"';
    }
}

// frd starts on the dot and returns microseconds. Digits past the sixth only decide the rounding
// but are still consumed, so parsing goes on after the whole run. The result can be 1000000, a
// full second, which a caller has to carry: .9999995 does this, .9999994999 does not. A dot
// without digits reads as 0.
TEST(DtsParse, ReadsFractionsToTheNearestMicrosecond)
{
    struct Case {
        const char* text;
        int value, pos;
    } const cases[] = {
        {".5", 500000, 2},
        {".1234565", 123457, 8},
        {".12345649", 123456, 9},
        {".", 0, 1},
        {".x", 0, 1},
        {".9999995", 1000000, 8},
        {".9999994999", 999999, 11},
        {".000001", 1, 7},
        {".0000005", 1, 8},
        {".0000004", 0, 8},
        {".999999999999999999999999", 1000000, 25},
    };
    for (const Case& c : cases) {
        int pos = 0;
        EXPECT_EQ(DT::frd(pos, c.text), c.value) << c.text;
        EXPECT_EQ(pos, c.pos) << c.text;
    }
    // The position is an index into the whole text, not an offset from the dot: the dot is at 3
    // and the reader stops at the space at 6.
    int pos = 3;
    EXPECT_EQ(DT::frd(pos, "12:.25 "), 250000);
    EXPECT_EQ(pos, 6);
}

TEST(DtsParse, AcceptedDateTimes)
{
    struct Case {
        const char* text;
        // Microseconds since 1 March of year 0. 1 January 2000 is 730425 days later, which gives
        // 63108720000000000.
        std::int64_t us;
    } const cases[] = {
        {"1 jan 2000 0:0:0", 63108720000000000},
        {"01.01.2000 00:00:00", 63108720000000000},
        {" 1  Jan   2000   12:34:56.789  ", usOf(2000, 1, 1, 12, 34, 56, 789000)},
        {"15.03.2020 12:00:00.5", usOf(2020, 3, 15, 12, 0, 0, 500000)},
        {"9.3.2020 12:34:56", usOf(2020, 3, 9, 12, 34, 56, 0)},
        {"1.1.2000 0:0:0.25", usOf(2000, 1, 1, 0, 0, 0, 250000)},
        {"1.1.2000\t0:0:0", 63108720000000000},
        {"1 jan\t2000 0:0:0", 63108720000000000},
        {"1 JAN2000 0:0:0", 63108720000000000},
        {"1 JAN2000 12:30:00", usOf(2000, 1, 1, 12, 30, 0, 0)},
        {"1.1.2000 0:0:0\n", 63108720000000000},
        {"1.1.2000 0:0:0.", 63108720000000000},
        {"1.1.2000 00:00:00.1234565", usOf(2000, 1, 1, 0, 0, 0, 123457)},
        {"1 dec 2020 23:59:59.9999995", usOf(2020, 12, 2, 0, 0, 0, 0)},
        {"31.2.2000 0:0:0", usOf(2000, 3, 2, 0, 0, 0, 0)},
        {"1.1.99 0:0:0", usOf(99, 1, 1, 0, 0, 0, 0)},
        {"1.3.0 0:0:0", 0},
        {"1.1.1970 0:0:0", 62162035200000000},
        {"001.0001.02000 000:0000:00000", 63108720000000000},
        {"9 mAr 2020 12:34:56.7895", usOf(2020, 3, 9, 12, 34, 56, 789500)},
        {"24.3.4083 2:7:59.999999", lastUs},
    };
    // The day is checked against 31 and not against the month, so 31.2.2000 runs on to 2 March. A
    // fraction that rounds to a full second carries as well: 1 December 23:59:59.9999995 becomes 2
    // December. A short year is taken as written, so 99 is the year 99.
    for (const Case& c : cases) {
        DT::date d;
        EXPECT_TRUE(d.set(c.text)) << '"' << c.text << '"';
        EXPECT_EQ(d.us, c.us) << '"' << c.text << '"';
    }
    // Every month name, any case mixture, only the first three letters.
    const char* const names[] = {"jan", "FEB", "mAR", "Apr", "may", "JUN",
                                 "jul", "aUg", "sep", "OCT", "nov", "Dec"};
    // The position in the list gives the month number, so a name mapped to the wrong month fails
    // here and not only a name that is refused.
    for (int m = 0; m < 12; ++m) {
        DT::date d;
        ASSERT_TRUE(d.set(std::string("3 ") + names[m] + " 2021 1:2:3")) << names[m];
        EXPECT_EQ(d.us, usOf(2021, unsigned(m + 1), 3, 1, 2, 3, 0)) << names[m];
    }
}

TEST(DtsParse, RefusedDateTimes)
{
    const char* const cases[] = {
        "",
        "   ",
        "1.1.2000",
        "1.1.2000 ",
        "1.1.2000 0:0",
        "1.1.2000 0:0:",
        "1 January 2000 0:0:0",
        "1.13.2000 0:0:0",
        "1.0.2000 0:0:0",
        "32.1.2000 0:0:0",
        "0.1.2000 0:0:0",
        "1.1.2000 24:0:0",
        "1.1.2000 0:60:0",
        "1.1.2000 0:0:60",
        "1,1,2000 0:0:0",
        "1.1. 2000 0:0:0",
        "1. 1.2000 0:0:0",
        "1.1.2000 0: 0:0",
        "1.1.2000 0 :0:0",
        "1.1.2000 0:0: 0",
        "1 jan. 2000 0:0:0",
        "1.1.2000 0:0:0 x",
        "1.1.2000 0:0:0.5.",
        "1\tjan 2000 0:0:0",
        "1 ja",
        "1 xyz 2000 0:0:0",
        "1.1.2000:0:0:0",
        "-1.1.2000 0:0:0",
        "1.-1.2000 0:0:0",
        "1.1.-2000 0:0:0",
        "1.1.2000 -1:0:0",
        // Digit runs beyond 32 bits never wrap into range.
        "1.1.2000 4294967296:0:0",
        "1.1.2000 0:4294967296:0",
        "1.1.2000 0:0:4294967296",
        "4294967297.1.2000 0:0:0",
        "1.4294967297.2000 0:0:0",
        "1.1.4294969296 0:0:0",
        "1.1.2147483648 0:0:0",
        // Minute counts beyond 32 bits.
        "24.3.4083 2:8:0",
        "24.3.4083 2:7:59.9999995",
        "25.3.4083 0:0:0",
        "1.1.4084 0:0:0",
        "1.1.9999 0:0:0",
        "1.1.2147483647 0:0:0",
        "31.12.1492909 23:59:59",
    };
    for (const char* text : cases) {
        DT::date d;
        // A value that is neither valid output nor -1 shows that a refused text resets the date
        // instead of leaving the earlier one in place. One case differs from lastUs by the
        // rounding alone: 2:7:59.9999995 carries into minute 2147483648.
        d.us = 12345;
        EXPECT_FALSE(d.set(text)) << '"' << text << '"';
        EXPECT_EQ(d.us, -1) << '"' << text << '"';
    }
}

TEST(DtsParse, TextEndsAtTheFirstNul)
{
    DT::date d;
    // The length is passed because a string built from the bare literal would end at the NUL. The
    // 22 characters are 14 of date and time, the NUL and 7 more that must be ignored.
    EXPECT_TRUE(d.set(std::string("1.1.2000 0:0:0\0garbage", 22)));
    EXPECT_EQ(d.us, 63108720000000000);
    // Here the time of day stands behind the NUL, so the parser sees a date alone and refuses it.
    EXPECT_FALSE(d.set(std::string("1.1.2000\0 0:0:0", 15)));
    DT::time t;
    EXPECT_TRUE(t.set(std::string("5s\0x", 4)));
    EXPECT_EQ(t.us, 5000000);
}

// set returns true only for values from 0 up, yet a well-formed earlier date is still stored. 1
// January of year 0 lies 31 + 29 = 60 days before the epoch, or -5184000000000. The last
// microsecond before the epoch is -1, the same value a refused text leaves, so us alone cannot
// tell the two apart.
TEST(DtsParse, DatesBeforeTheEpochAreStoredButUnset)
{
    DT::date d;
    EXPECT_FALSE(d.set("1.1.0 0:0:0"));
    EXPECT_EQ(d.us, -5184000000000);
    EXPECT_FALSE(d.set("29.2.0 23:59:59.999999"));
    EXPECT_EQ(d.us, -1);
    EXPECT_TRUE(d.set("1.3.0 0:0:0"));
    EXPECT_EQ(d.us, 0);
}

// setDate fills the fields from left to right and stops at the first bad one. That field keeps
// what was read, 32 for a day out of range or -1 for no usable number, and the later ones are not
// touched.
TEST(DtsParse, FieldsLeftByAFailedParse)
{
    struct Case {
        const char* text;
        int count;     // fields that must match
        int fields[7]; // expected f[0..count-1]
    } const cases[] = {
        {"x", 1, {-1}},
        {"32.1.2000 0:0:0", 1, {32}},
        {"1.x", 2, {1, -1}},
        {"1.13.2000 0:0:0", 2, {1, 13}},
        {"1.1. 2000", 3, {1, 1, -1}},
        {"1 jan x", 3, {1, 1, -1}},
        {"1.1.2000", 4, {1, 1, 2000, -1}},
        {"1.1.2000 24:0:0", 4, {1, 1, 2000, 24}},
        {"1.1.2000 4294967296:0:0", 4, {1, 1, 2000, -1}},
        {"1.1.2000 0:x", 5, {1, 1, 2000, 0, -1}},
        {"1.1.2000 0:0:", 6, {1, 1, 2000, 0, 0, -1}},
        {"1.1.2000 0:0:60", 6, {1, 1, 2000, 0, 0, 60}},
        // Every field filled, but something follows.
        {"1 feb 2000 1:2:3.5 x", 7, {1, 2, 2000, 1, 2, 3, 500000}},
    };
    for (const Case& c : cases) {
        // 77 is not expected in any field, so finding it afterwards proves that the field was
        // never written.
        int f[7] = {77, 77, 77, 77, 77, 77, 77};
        EXPECT_FALSE(DT::setDate(f, c.text)) << c.text;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(f[i], i < c.count ? c.fields[i] : 77) << c.text << " field " << i;
        }
    }
}

TEST(DtsParse, UncheckedSetAddsFieldsAndWrapsTheMinuteCount)
{
    DT::date d;
    const int plain[7] = {1, 1, 2000, 12, 34, 56, 789000};
    // setnc takes the fields without range checks, so the caller has to keep them within the
    // limits shown below.
    d.setnc(plain);
    EXPECT_EQ(d.us, usOf(2000, 1, 1, 12, 34, 56, 789000));
    // Out-of-range fields add up.
    const int hour25[7] = {1, 1, 2000, 25, 0, 0, 0};
    d.setnc(hour25);
    EXPECT_EQ(d.us, usOf(2000, 1, 2, 1, 0, 0, 0));
    // 2000 s and 2000000 us make 2002 s, which is 33 minutes and 22 seconds.
    const int secs[7] = {1, 1, 2000, 0, 0, 2000, 2000000};
    d.setnc(secs);
    EXPECT_EQ(d.us, usOf(2000, 1, 1, 0, 33, 22, 0));
    // One minute past the 32-bit minute count wraps to its most negative value.
    const int past[7] = {24, 3, 4083, 2, 8, 0, 0};
    d.setnc(past);
    // The minute count goes from 2147483647 to -2147483648, so the date turns negative and would
    // read as unset. The minute before it, tested next, still gives lastUs.
    EXPECT_EQ(d.us, -2147483648LL * usPerMin);
    const int last[7] = {24, 3, 4083, 2, 7, 59, 999999};
    d.setnc(last);
    EXPECT_EQ(d.us, lastUs);
    // Seconds and microseconds form a 32-bit term that wraps as well.
    const int bigSec[7] = {1, 3, 0, 0, 0, 2148, 0};
    // 2148 s are 2148000000 us, above the 32-bit limit of 2147483647, so 2^32 is taken off.
    // Seconds and microseconds together fit only up to 2147.483647 s.
    d.setnc(bigSec);
    EXPECT_EQ(d.us, 2148000000LL - 4294967296LL);
}

// A duration is the sum of its terms. Units may come in any order and repeat, and a number without
// a unit counts as seconds: "1h1h" is two hours, "5 3" is 8 s, and "1s 1m 1h 1d" is 1 + 60 + 3600
// + 86400 = 90061 s.
TEST(DtsParse, AcceptedDurations)
{
    struct Case {
        const char* text;
        std::int64_t us;
    } const cases[] = {
        {"0s", 0},
        {"0", 0},
        {"1", 1000000},
        {"1s", 1000000},
        {"1d 2h 3m 4.5s", 93784500000},
        {"2h30m", 9000000000},
        {"10 m", 600000000},
        {"1m .5s", 60500000},
        {"1h1h", 7200000000},
        {"1.23456789", 1234568},
        {"1m.5", 60500000},
        {"1s2", 3000000},
        {"5 3", 8000000},
        {"  7  ", 7000000},
        {"0.99999995", 1000000},
        {"1.0000005", 1000001},
        {".5", 500000},
        {"5.", 5000000},
        {"3d", 259200000000},
        {"1.5 2", 3500000},
        {"1s 1m 1h 1d", 90061000000},
        {"2147483647", 2147483647000000},
        {"106751991d", 106751991LL * 86400000000},
        {"106751991d 4h 54.775807s", INT64_MAX},
    };
    for (const Case& c : cases) {
        DT::time t;
        // Starting from 99 shows that set replaces the old value; a sum that began with it would
        // be off by 99.
        t.us = 99;
        EXPECT_TRUE(t.set(c.text)) << '"' << c.text << '"';
        EXPECT_EQ(t.us, c.us) << '"' << c.text << '"';
    }
}

TEST(DtsParse, RefusedDurations)
{
    // Units are lower case, only spaces may separate terms, and a fraction is allowed for seconds
    // alone. The size limits apply twice: each number must fit 32 bits, and so 2147483647d passes
    // the first check but fails on the total. 54.775808s is one microsecond more than INT64_MAX
    // allows.
    const char* const cases[] = {
        "",
        " ",
        "   ",
        "1x",
        "x",
        ".",
        "s",
        "1 .5",
        "1.5m",
        "1.5h",
        "1.5d",
        "1.m",
        "-1s",
        "1S",
        "1M",
        "1\t2",
        "\t1",
        "1\n",
        "1s x",
        "1ss",
        "1..5",
        "1.5.5",
        // Terms beyond 32 bits and totals beyond 64-bit microseconds.
        "2147483648",
        "2147483648s",
        "4294967297s",
        "2147483647d",
        "106751992d",
        "106751991d 4h 1m",
        "106751991d 4h 54.775808s",
    };
    for (const char* text : cases) {
        DT::time t;
        t.us = 99;
        EXPECT_FALSE(t.set(text)) << '"' << text << '"';
        // A refused duration is left at 0, unlike a date, which is left at -1. Since 0 is also the
        // value of "0s", only the return value tells a failure.
        EXPECT_EQ(t.us, 0) << '"' << text << '"';
    }
}

} // namespace
