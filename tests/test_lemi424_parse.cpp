// The LEMI-424 line parser: line forms, number scanners against
// std::from_chars, NMEA angles, the day count against <chrono>, and
// the fixed-column fast path and check_line against the reference parser.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lemi424/lemi424_parse.h"
#include "testsupport/lemi424_same_record.h"

using lemi424::line_status;

namespace {

line_status parse(const std::string& s, lemi424::record& r)
{
    return lemi424::parse_line(s.data(), s.data() + s.size(), r);
}

const std::string values = " 23772.512 238.148 41845.187 33.88 25.87 142.134 -45.060 213.787 "
                           "8.224 12.78";
const std::string gps = " 2199.0 3404.83963 N 10712.84474 W 12 2 0";

TEST(Lemi424Parse, LineForms)
{
    struct {
        std::string text;
        line_status want;
    } cases[] = {
        {"2020 10 04 00 00 00" + values + gps, line_status::ok},
        {"2020 10 04 00 00 00" + values, line_status::ok},
        {"  2020\t10 04 00 00 00" + values + gps + " \r", line_status::ok},
        {"", line_status::blank},
        {" \t\r", line_status::blank},
        {"2020 10 04 00 00 00" + values + " 1", line_status::width},
        {"2020 10 04 00 00 00" + values + gps + " 1", line_status::width},
        {"2020 10 04 00 00" + values, line_status::width},
        {"2020 10 04 00 00 0x" + values, line_status::number},
        {"2020 10 04 00 00 -1" + values, line_status::number},
        {"2020 10 04 00 00 +1" + values, line_status::number},
        // Near misses of the usual date and time layout.
        {"2020 10 04 00 00(01" + values, line_status::width},
        {"2020!10 04 00 00 01" + values, line_status::width},
        {"2020 10 04 00 00 01:" + values, line_status::number},
        {"2020 10 04 00 00 01\t" + values, line_status::ok},
        {"2020 13 04 00 00 00" + values, line_status::date},
        {"2020 00 04 00 00 00" + values, line_status::date},
        {"2020 02 30 00 00 00" + values, line_status::date},
        {"2020 02 29 00 00 00" + values, line_status::ok},
        {"2100 02 29 00 00 00" + values, line_status::date},
        {"2000 02 29 00 00 00" + values, line_status::ok},
        {"2020 04 31 00 00 00" + values, line_status::date},
        {"2020 10 04 24 00 00" + values, line_status::date},
        {"2020 10 04 23 60 00" + values, line_status::date},
        {"2020 10 04 23 59 60" + values, line_status::date},
        {"0000 10 04 00 00 00" + values, line_status::date},
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 8 9 x", line_status::number},
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 8 9 1e400", line_status::number},
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 8 9 inf", line_status::number},
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 8 9 .", line_status::number},
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 8 9 1e", line_status::number},
        {"2020 10 04 00 00 00" + values + " 2199.0 3404.83963 Q 10712.84474 W 12 2 0",
         line_status::number},
        {"2020 10 04 00 00 00" + values + " 2199.0 3404.83963 N 10712.84474 NW 12 2 0",
         line_status::number},
        {"2020 10 04 00 00 00" + values + " 2199.0 3460.00000 N 10712.84474 W 12 2 0",
         line_status::number},
        {"2020 10 04 00 00 00" + values + " 2199.0 9100.00000 N 10712.84474 W 12 2 0",
         line_status::number},
        // Without a fix a position beyond the poles does not matter.
        {"2020 10 04 00 00 00" + values + " 2199.0 9100.00000 N 10712.84474 W 0 0 0",
         line_status::ok},
        {"2020 10 04 00 00 00" + values + " 2199.0 -3404.8 N 10712.84474 W 12 2 0",
         line_status::number},
        {"2020 10 04 00 00 00" + values + " 2199.0 3404.8 N 10712.84474 W 12 2.0 0",
         line_status::number},
        // Forms the one-pass scan leaves to the reference: a run of eight
        // digits after the point, or before it.
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 213.50777219 9 10 11.1", line_status::width},
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 213.50777219 12345678.5 10", line_status::ok},
        {"02020 010 4 0 0 0 +1 -2 .5 5. 1e2 -0 0.000000000000000001 3 4 5", line_status::ok},
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 8 9 10 1e1 0000 n 0 e 000000001 1 2e-1",
         line_status::ok},
        {"2020 10 04 00 00 00 1 2 3 4 5 6 7 8 9 10 1 0000 N 0 E 1 1 0 extra", line_status::width},
    };
    for (auto& c : cases) {
        lemi424::record r, q;
        EXPECT_EQ(parse(c.text, r), c.want) << c.text;
        EXPECT_EQ(lemi424::parse_line_reference(c.text.data(), c.text.data() + c.text.size(), q),
                  c.want)
            << c.text;
        if (c.want == line_status::ok) {
            EXPECT_EQ(r.time, q.time);
            EXPECT_EQ(std::memcmp(r.value, q.value, sizeof r.value), 0) << c.text;
            EXPECT_EQ(r.latitude, q.latitude);
            EXPECT_EQ(r.longitude, q.longitude);
            EXPECT_EQ(r.fix, q.fix);
        }
    }
}

TEST(Lemi424Parse, FieldsOfAGpsLine)
{
    lemi424::record r;
    ASSERT_EQ(parse("2020 10 04 00 00 05" + values + gps, r), line_status::ok);
    // 2020-10-04 is day 18539 after 1970-01-01.
    EXPECT_EQ(r.time, 18539LL * 86400 + 5);
    EXPECT_EQ(r.value[lemi424::bx], 23772.512f);
    EXPECT_EQ(r.value[lemi424::e2], -45.060f);
    EXPECT_EQ(r.value[lemi424::battery], 12.78f);
    EXPECT_TRUE(r.has_gps);
    EXPECT_TRUE(r.valid_fix());
    EXPECT_EQ(r.satellites, 12);
    EXPECT_EQ(r.fix, 2);
    EXPECT_DOUBLE_EQ(r.height, 2199.0);
    EXPECT_NEAR(r.latitude, 34 + 4.83963 / 60, 1e-12);
    EXPECT_NEAR(r.longitude, -(107 + 12.84474 / 60), 1e-12);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", r.latitude);
    EXPECT_STREQ(buf, "34.080661"); // the first fix of the shipped recording
    std::snprintf(buf, sizeof buf, "%.6f", r.longitude);
    EXPECT_STREQ(buf, "-107.214079");

    ASSERT_EQ(parse("2020 10 04 00 00 05" + values + " 1.5 0130.00000 s 00030.00000 e 0 0 -1", r),
              line_status::ok);
    EXPECT_NEAR(r.latitude, -1.5, 1e-15);
    EXPECT_NEAR(r.longitude, 0.5, 1e-15);
    EXPECT_FALSE(r.valid_fix());

    ASSERT_EQ(parse("2020 10 04 00 00 05" + values, r), line_status::ok);
    EXPECT_FALSE(r.has_gps);
    EXPECT_FALSE(r.valid_fix());
}

// The scanners give exactly what std::from_chars gives, for short decimals
// (the fast path), long ones and exponents (the fallback), and values that
// lie close to half-way between two floats.
TEST(Lemi424Parse, ScannersMatchFromChars)
{
    std::mt19937_64 rng(424);
    auto check = [](const std::string& s) {
        float f = 0, g = 0;
        double d = 0, e = 0;
        const char* b = s.data();
        const char* end = b + s.size();
        const char* from = (s[0] == '+') ? b + 1 : b;
        auto rf = std::from_chars(from, end, g);
        auto rd = std::from_chars(from, end, e);
        bool okf = lemi424::scan_float(b, end, f);
        bool okd = lemi424::scan_double(b, end, d);
        // Plain decimals only: no "nan", "inf", hex, or a sign after '+'.
        bool plain =
            s.find_first_not_of("+-.0123456789eE") == std::string::npos && s.rfind("+-", 0) != 0;
        ASSERT_EQ(okf, plain && rf.ec == std::errc() && rf.ptr == end) << s;
        ASSERT_EQ(okd, plain && rd.ec == std::errc() && rd.ptr == end) << s;
        if (okf) {
            ASSERT_EQ(std::memcmp(&f, &g, sizeof f), 0) << s;
        }
        if (okd) {
            ASSERT_EQ(std::memcmp(&d, &e, sizeof d), 0) << s;
        }
    };
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t m = rng() >> (rng() % 64);
        int frac = static_cast<int>(rng() % 24);
        std::string digits = std::to_string(m);
        while (static_cast<int>(digits.size()) <= frac) digits = "0" + digits;
        std::string s = (rng() % 3 == 0   ? "-"
                         : rng() % 5 == 0 ? "+"
                                          : "") +
                        digits.substr(0, digits.size() - frac);
        if (frac) s += "." + digits.substr(digits.size() - frac);
        if (rng() % 10 == 0) s += "e" + std::to_string(static_cast<int>(rng() % 80) - 40);
        check(s);
    }
    // Floats and the exact half-way points between neighbours, written out
    // with enough digits that the double fast path meets them.
    for (int i = 0; i < 20000; ++i) {
        float f =
            std::ldexp(static_cast<float>(rng() % (1u << 24)), static_cast<int>(rng() % 20) - 10);
        double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", mid);
        check(buf);
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
        check(buf);
    }
    for (const char* s : {"0",
                          "-0",
                          "-0.000",
                          "+5",
                          "5.",
                          ".5",
                          "00012.50",
                          "1e38",
                          "3.5e38",
                          "1e-50",
                          "16777217",
                          "16777217.5",
                          "33554435",
                          "9007199254740993",
                          "12345678901234567890",
                          "0.1",
                          "+-1",
                          "--1",
                          "1.2.3",
                          "e5",
                          "",
                          "-",
                          "+",
                          "1e+",
                          "nan",
                          "inf",
                          "0x10",
                          "1,5"})
        check(s);
}

// The one-pass parsers against the two-pass reference on random lines of
// the usual shape with variations: numbers of every width up to and past
// what the quick paths take, values half-way between two floats, signs,
// exponents, tabs, CRs, stray bytes, wrong widths.
TEST(Lemi424Parse, OnePassAgreesWithReferenceOnRandomLines)
{
    std::mt19937_64 rng(4242);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    };
    auto number = [&]() -> std::string {
        switch (pick(12)) {
        case 0: {                 // exactly half-way between two floats, at most 7 + 8 digits
            int e = 16 + pick(8); // value in [2^e, 2^(e+1)), half an ulp 2^(e-24)
            double v = std::ldexp(1.0, e) + std::ldexp(2.0 * pick(1 << 20) + 1, e - 24);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s%.*f", pick(2) ? "-" : "", 24 - e, v);
            return buf;
        }
        case 1:
            return digits(1 + pick(3)) + "e" + std::to_string(pick(20) - 10);
        case 2:
            return (pick(2) ? "+" : "-") + digits(1 + pick(5));
        case 3:
            return pick(2) ? "." + digits(pick(3)) : digits(pick(3)) + ".";
        case 4: { // a stray byte somewhere
            std::string s = digits(1 + pick(6)) + "." + digits(pick(6));
            s[static_cast<std::size_t>(pick(static_cast<int>(s.size())))] = "x.-/:\x80"[pick(6)];
            return s;
        }
        default:
            return (pick(4) == 0 ? "-" : "") + digits(1 + pick(9)) +
                   (pick(6) ? "." + digits(pick(10)) : "");
        }
    };
    auto sep = [&]() -> std::string {
        int k = pick(20);
        return k == 0   ? "\t"
               : k == 1 ? " \v"
                        : std::string(static_cast<std::size_t>(1 + pick(4)), ' ');
    };
    for (int i = 0; i < 100000; ++i) {
        char date[96];
        std::snprintf(date, sizeof date, "%04d %02d %02d %02d %02d %02d", 1995 + pick(40),
                      1 + pick(12), 1 + pick(31), pick(25), pick(61), pick(61));
        std::string line = pick(30) ? date : "2020 1 4 00 0 00";
        int n = pick(10) == 0 ? 15 + pick(11) : pick(2) ? 16 : 24;
        for (int f = 6; f < n; ++f) {
            line += sep();
            if (f == 18 || f == 20) {
                line += pick(20) ? std::string(1, "NSEWnsewX"[pick(9)]) : "NS";
            } else if (f == 17 || f == 19) {
                line += pick(10) ? digits(3 + pick(3)) + "." + digits(pick(9)) : number();
            } else if (f == 21 || f == 22) {
                line += pick(10) ? digits(1 + pick(2)) : number();
            } else {
                line += number();
            }
        }
        line += pick(5) ? "" : pick(2) ? " " : "\r";
        if (pick(50) == 0)
            line[static_cast<std::size_t>(pick(static_cast<int>(line.size())))] = '\0';
        lemi424::record r, q;
        const char* b = line.data();
        const char* e = b + line.size();
        const line_status got = lemi424::parse_line(b, e, r);
        ASSERT_EQ(got, lemi424::parse_line_reference(b, e, q)) << line;
        if (got != line_status::ok) continue;
        ASSERT_EQ(r.time, q.time) << line;
        ASSERT_EQ(std::memcmp(r.value, q.value, sizeof r.value), 0) << line;
        ASSERT_EQ(r.has_gps, q.has_gps) << line;
        if (!r.has_gps) continue;
        ASSERT_EQ(r.satellites, q.satellites) << line;
        ASSERT_EQ(r.fix, q.fix) << line;
        for (auto [x, y] :
             {std::pair{r.height, q.height}, std::pair{r.latitude, q.latitude},
              std::pair{r.longitude, q.longitude}, std::pair{r.time_difference, q.time_difference}})
            ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << line;
    }
}

// Every entry point on one line: parse_line against the two-pass reference
// (status, and every field to the bit), check_line against it, and the
// fixed-column fast path, when it takes the line, too. Returns whether the
// fast path took it.

bool agree(const std::string& line)
{
    const char* b = line.data();
    const char* e = b + line.size();
    lemi424::record r, q, f;
    const line_status want = lemi424::parse_line_reference(b, e, q);
    EXPECT_EQ(lemi424::parse_line(b, e, r), want) << line;
    if (want == line_status::ok) {
        EXPECT_TRUE(same_record(r, q)) << line;
    }
    std::int64_t t = -1;
    EXPECT_EQ(lemi424::check_line(b, e, t), want) << line;
    EXPECT_EQ(t, want == line_status::ok ? q.time : -1) << line;
    const bool fast = lemi424::parse_fixed_columns(b, e, f);
    if (fast) {
        EXPECT_EQ(want, line_status::ok) << line;
        EXPECT_TRUE(same_record(f, q)) << line;
    }
    return fast;
}

// The first line of the shipped recording, in the logger's columns.
const std::string shipped =
    "2020 10 04 00 00 00 23772.512   238.148 41845.187  33.88  25.87   142.134   -45.060   213.787 "
    "    8.224 12.78 2199.0 3404.83963 N 10712.84474 W 12 2 0 ";

// Columns of the fixed layout: first byte (the blank in front), width,
// decimals; the ten values, then elevation, latitude, longitude.
struct column {
    int at, width, decimals;
};
constexpr column value_columns[] = {
    {19, 10, 3}, {29, 10, 3}, {39, 10, 3}, {49, 7, 2},  {56, 7, 2},   {63, 10, 3}, {73, 10, 3},
    {83, 10, 3}, {93, 10, 3}, {103, 6, 2}, {109, 7, 1}, {116, 11, 5}, {129, 12, 5}};

// Puts text right-aligned into a column of line.
std::string put(std::string line, const column& c, const std::string& text)
{
    if (static_cast<int>(text.size()) >= c.width) throw std::logic_error("too wide: " + text);
    line.replace(static_cast<std::size_t>(c.at), static_cast<std::size_t>(c.width),
                 std::string(static_cast<std::size_t>(c.width) - text.size(), ' ') + text);
    return line;
}

// Lines in the fixed layout with random digits in every place: any number
// of digits before the point, leading zeros, signs, minutes of an angle up
// to 69, latitudes past the pole, letters in either case, odd dates now and
// then; 16 or 24 fields, sometimes a carriage return.
struct layout_lines {
    std::mt19937_64 rng;
    explicit layout_lines(unsigned seed) : rng(seed) {}
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    std::string digits(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    }
    std::string decimal(const column& c, bool sign)
    {
        const int places = c.width - c.decimals - 2;
        const int used = 1 + pick(places);
        const bool neg = sign && used < places && pick(3) == 0;
        std::string whole = digits(used);
        if (!sign && used >= 2) whole[whole.size() - 2] = static_cast<char>('0' + pick(7));
        return (neg ? "-" : "") + whole + "." + digits(c.decimals);
    }
    std::string line(bool gps)
    {
        char date[64];
        const bool odd = pick(20) == 0;
        std::snprintf(date, sizeof date, "%04d %02d %02d %02d %02d %02d",
                      odd ? pick(10000) : 1990 + pick(50), odd ? pick(14) : 1 + pick(12),
                      odd ? pick(33) : 1 + pick(28), odd ? pick(26) : pick(24), pick(odd ? 61 : 60),
                      pick(odd ? 61 : 60));
        std::string l = shipped;
        l.replace(0, 19, date);
        for (int i = 0; i < 11; ++i) l = put(l, value_columns[i], decimal(value_columns[i], true));
        l = put(l, value_columns[11], decimal(value_columns[11], false));
        l = put(l, value_columns[12], decimal(value_columns[12], false));
        l[128] = "NSns"[pick(4)];
        l[142] = "EWew"[pick(4)];
        const std::string tail = (pick(3) ? " " : std::to_string(pick(10))) +
                                 std::to_string(pick(10)) + " " + std::to_string(pick(10)) + " " +
                                 std::to_string(pick(10)) + " ";
        l.replace(144, 7, tail);
        if (!gps) l = l.substr(0, 109) + " ";
        if (pick(8) == 0) l += "\r";
        return l;
    }
};

TEST(Lemi424FixedColumns, RandomLinesInTheLayoutAgreeAndTakeTheFastPath)
{
    int taken = 0, refused = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        layout_lines gen(seed);
        for (int i = 0; i < 2000 && !HasFailure(); ++i) {
            const std::string l = gen.line(gen.pick(4) != 0);
            lemi424::record q;
            const bool ok =
                lemi424::parse_line_reference(l.data(), l.data() + l.size(), q) == line_status::ok;
            // Every line the reference takes is taken by the fast path.
            EXPECT_EQ(agree(l), ok) << l;
            (ok ? taken : refused) += 1;
        }
    }
    // Both kinds are well represented.
    EXPECT_GT(taken, 20000);
    EXPECT_GT(refused, 4000);
}

// Every line of the shipped recording takes the fast path, as it is, with a
// carriage return, and cut to the logger's 16 fields.
TEST(Lemi424FixedColumns, ShippedRecordingTakesTheFastPath)
{
    std::FILE* f =
        std::fopen(QUILLON_SOURCE_DIR "/tests/data/lemi424-native/202010040000.TXT", "rb");
    ASSERT_NE(f, nullptr);
    char buf[512];
    int lines = 0;
    while (std::fgets(buf, sizeof buf, f)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        EXPECT_TRUE(agree(l)) << l;
        EXPECT_TRUE(agree(l + "\r")) << l;
        EXPECT_TRUE(agree(l.substr(0, 109) + " ")) << l;
        ++lines;
    }
    std::fclose(f);
    EXPECT_GT(lines, 50);
}

// Every byte of a line in the layout replaced by one that breaks the template
// (or keeps it), a byte deleted, a blank inserted: the same status as the
// reference, whichever path answers.
TEST(Lemi424FixedColumns, BrokenTemplateFallsBackToTheSameAnswer)
{
    layout_lines gen(7);
    std::vector<std::string> bases = {shipped, shipped.substr(0, 109) + " ",
                                      put(shipped, value_columns[0], "-0.000")};
    while (bases.size() < 7) { // lines the reference takes
        const std::string l = gen.line(bases.size() % 2 == 0);
        if (agree(l)) bases.push_back(l);
    }
    const std::string bytes("  0-.x\t\r\0+eENn9", 15);
    for (const std::string& base : bases) {
        ASSERT_TRUE(agree(base)) << base;
        for (std::size_t i = 0; i < base.size() && !HasFailure(); ++i) {
            for (char c : bytes) {
                std::string l = base;
                l[i] = c;
                agree(l);
            }
            agree(std::string(base).erase(i, 1));
            agree(std::string(base).insert(i, 1, ' '));
        }
    }
}

TEST(Lemi424FixedColumns, LineEndsAndForms)
{
    const std::string gpsless = shipped.substr(0, 109) + " ";
    struct {
        std::string text;
        line_status want;
        bool fast;
    } cases[] = {
        {shipped, line_status::ok, true},
        {shipped + "\r", line_status::ok, true},
        {gpsless, line_status::ok, true},
        {gpsless + "\r", line_status::ok, true},
        {shipped + "\r\r", line_status::ok, false},
        {shipped + " ", line_status::ok, false},
        {shipped.substr(0, 150), line_status::ok, false},
        {shipped.substr(0, 150) + "\r", line_status::ok, false},
        {gpsless.substr(0, 109) + "\r", line_status::ok, false},
        {shipped.substr(0, 150) + "\t", line_status::ok, false},
        {"\r" + shipped.substr(1), line_status::ok, false},
        {shipped.substr(0, 149) + "12", line_status::ok, false},     // time difference 12
        {shipped.substr(0, 148) + "-1 ", line_status::width, false}, // "2-1" as the fix
        {put(shipped, value_columns[0], "-0.000"), line_status::ok, true},
        {put(shipped, value_columns[0], "-.500"), line_status::ok, false},
        {put(shipped, value_columns[0], "- 1.500"), line_status::width, false},
        {put(shipped, value_columns[0], "--1.500"), line_status::number, false},
        {put(shipped, value_columns[0], "1-1.500"), line_status::number, false},
        {put(shipped, value_columns[0], "1 1.500"), line_status::width, false},
        {put(shipped, value_columns[0], "+1.500"), line_status::ok, false},
        {put(shipped, value_columns[0], "99999.999"), line_status::ok, true},
        {put(shipped, value_columns[0], "00000.000"), line_status::ok, true},
        {put(shipped, value_columns[0], "1.5000"), line_status::ok, false},
        {put(shipped, value_columns[0], "15000"), line_status::ok, false},
        {put(shipped, value_columns[11], "-404.83963"), line_status::number, false},
        {put(shipped, value_columns[11], "3460.00000"), line_status::number, false},
        {put(shipped, value_columns[11], "3459.99999"), line_status::ok, true},
        {put(shipped, value_columns[11], "9000.00000"), line_status::ok, true},
        {put(shipped, value_columns[11], "9000.00001"), line_status::number, false},
        {put(shipped, value_columns[12], "18000.00001"), line_status::number, false},
        {put(shipped, value_columns[12], "18000.00000"), line_status::ok, true},
        {put(shipped, value_columns[12], "99959.99999"), line_status::number, false},
        {put(shipped, value_columns[12], "    0.00000"), line_status::ok, true},
        // Beyond the poles without a fix does not matter.
        {put(shipped, value_columns[11], "9100.00000").substr(0, 146) + " 0 0 ", line_status::ok,
         true},
        {shipped.substr(0, 128) + "s" + shipped.substr(129, 13) + "e" + shipped.substr(143),
         line_status::ok, true},
        {shipped.substr(0, 128) + "X" + shipped.substr(129), line_status::number, false},
        {shipped.substr(0, 144) + "5 " + shipped.substr(146), line_status::ok, false},
        {shipped.substr(0, 143) + "  5" + shipped.substr(146), line_status::ok, true},
        // Dates that do not exist, in the layout.
        {"2020 04 31 00 00 00" + shipped.substr(19), line_status::date, false},
        {"2020 04 30 23 59 59" + shipped.substr(19), line_status::ok, true},
        {"2020 10 04 24 00 00" + shipped.substr(19), line_status::date, false},
        {"2020 10 04 23 60 00" + shipped.substr(19), line_status::date, false},
        {"2020 10 04 23 59 60" + shipped.substr(19), line_status::date, false},
        {"2100 02 29 00 00 00" + shipped.substr(19), line_status::date, false},
        {"2000 02 29 00 00 00" + shipped.substr(19), line_status::ok, true},
        {"2019 02 29 00 00 00" + shipped.substr(19), line_status::date, false},
        {"2020 13 01 00 00 00" + shipped.substr(19), line_status::date, false},
        {"2020 00 01 00 00 00" + shipped.substr(19), line_status::date, false},
        {"2020 01 00 00 00 00" + shipped.substr(19), line_status::date, false},
        {"0000 01 01 00 00 00" + shipped.substr(19), line_status::date, false},
        {"0001 01 01 00 00 00" + shipped.substr(19), line_status::ok, true},
        {"4000 12 31 23 59 59" + shipped.substr(19), line_status::ok, true},
        {"4001 01 01 00 00 00" + shipped.substr(19), line_status::date, false},
        {"2100 02 29 00 00 00" + gpsless.substr(19), line_status::date, false},
        {"2000 02 29 00 00 00" + gpsless.substr(19) + "\r", line_status::ok, true},
    };
    for (auto& c : cases) {
        lemi424::record r;
        EXPECT_EQ(parse(c.text, r), c.want) << c.text;
        EXPECT_EQ(agree(c.text), c.fast) << c.text;
    }
    // Independent oracles for the fields of two of them.
    lemi424::record r;
    ASSERT_TRUE(lemi424::parse_fixed_columns(shipped.data(), shipped.data() + shipped.size(), r));
    EXPECT_EQ(r.time, 18539LL * 86400);
    EXPECT_EQ(r.value[lemi424::e2], -45.060f);
    EXPECT_EQ(r.value[lemi424::battery], 12.78f);
    EXPECT_EQ(r.height, 2199.0);
    EXPECT_EQ(r.satellites, 12);
    EXPECT_EQ(r.fix, 2);
    EXPECT_NEAR(r.longitude, -(107 + 12.84474 / 60), 1e-12);
    const std::string z =
        "2000 02 29 23 59 59" + put(shipped, value_columns[0], "-0.000").substr(19);
    ASSERT_TRUE(lemi424::parse_fixed_columns(z.data(), z.data() + z.size(), r));
    EXPECT_TRUE(std::signbit(r.value[lemi424::bx]));
    EXPECT_EQ(r.time, 11016LL * 86400 + 86399);
}

// Texts at or next to the point half-way between two neighbouring floats, at
// the column's decimals: the fast path reads them as std::from_chars does.
// At nine and more digits (written out in full, too wide for the columns)
// the general parser meets the exact half-way points and must fall back.
TEST(Lemi424FixedColumns, HalfWayTextsRoundAsFromChars)
{
    std::mt19937_64 rng(99);
    for (int k = 0; k < 20000 && !HasFailure(); ++k) {
        const int ci = static_cast<int>(rng() % 10);
        const column& c = value_columns[ci];
        const int places = c.width - c.decimals - 2;
        const double top = std::pow(10.0, places) - 1;
        const auto f = static_cast<float>(
            std::ldexp(static_cast<double>(rng() % (1u << 24)), -static_cast<int>(rng() % 30)) *
            (rng() % 2 ? 1 : -1));
        if (!(f >= 0 ? f < top - 1 : -f < top / 10 - 1)) continue; // room for the sign
        const double mid =
            (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2;
        char text[64];
        lemi424::record r;
        float want;
        for (int ulps = -1; ulps <= 1; ++ulps) {
            std::snprintf(text, sizeof text, "%.*f", c.decimals,
                          mid + ulps * std::pow(10.0, -c.decimals));
            const std::string l = put(shipped, c, text);
            ASSERT_TRUE(agree(l)) << l;
            ASSERT_TRUE(lemi424::parse_fixed_columns(l.data(), l.data() + l.size(), r));
            std::from_chars(text, text + std::strlen(text), want);
            ASSERT_EQ(std::memcmp(&r.value[ci], &want, sizeof want), 0) << text;
        }
        // Within a double's rounding of half-way, in full: only the general
        // parser can take it, and it must not round twice.
        std::snprintf(text, sizeof text, "%.17g", mid);
        std::string wide = "2020 10 04 00 00 00";
        for (int i = 0; i < 10; ++i) wide += std::string(" ") + (i == ci ? text : "1.5");
        EXPECT_FALSE(agree(wide)) << wide;
        ASSERT_EQ(parse(wide, r), line_status::ok);
        std::from_chars(text, text + std::strlen(text), want);
        ASSERT_EQ(std::memcmp(&r.value[ci], &want, sizeof want), 0) << text;
    }
}

// Why the fast path narrows without a fallback in practice: no text of a
// float column (at most eight digits, three decimals or fewer) has a
// correctly rounded double that lies exactly half-way between two floats,
// so narrowing that double never rounds twice.
TEST(Lemi424FixedColumns, NoColumnTextIsADoubleOnAHalfWayPoint)
{
    for (int decimals : {2, 3}) {
        const double scale = decimals == 3 ? 1e3 : 1e2;
        const std::uint32_t limit = decimals == 3 ? 100000000 : 100000;
        std::uint32_t hits = 0;
        for (std::uint32_t m = 0; m < limit; ++m) {
            const double d = m / scale;
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
            hits += (bits & ((std::uint64_t{1} << 29) - 1)) == (std::uint64_t{1} << 28);
        }
        EXPECT_EQ(hits, 0u) << decimals;
    }
}

TEST(Lemi424Parse, DayCountAgreesWithChrono)
{
    namespace chr = std::chrono;
    for (int y : {1, 4, 100, 400, 1600, 1900, 1969, 1970, 2000, 2020, 2021, 2100, 2400, 4000}) {
        for (unsigned m = 1; m <= 12; ++m) {
            const chr::year_month_day_last last{chr::year{y} / chr::month{m} / chr::last};
            for (unsigned d = 1; d <= static_cast<unsigned>(last.day()); ++d) {
                const chr::year_month_day ymd{chr::year{y}, chr::month{m}, chr::day{d}};
                const std::int64_t want = chr::sys_days{ymd}.time_since_epoch().count();
                const int mi = static_cast<int>(m), di = static_cast<int>(d);
                std::int64_t n = lemi424::days_from_civil(y, mi, di);
                ASSERT_EQ(n, want) << y << "-" << m << "-" << d;
                int yy, mm, dd;
                lemi424::civil_from_days(n, yy, mm, dd);
                ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + mi * 100 + di);
            }
        }
    }
    EXPECT_EQ(lemi424::days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(lemi424::days_from_civil(2000, 3, 1), 11017);
}

} // namespace
