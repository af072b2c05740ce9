// The record reading of the converter against its plain way: lines of the
// logger's column layout that repeat the pattern of the line before are read
// by a word-wise match, short decimals by one exact division; both must give
// what cutting the line into tokens and reading every number with
// std::from_chars gives, to the bit. And what the data files then store of a
// value: the text rounded to a double, then that double to a float.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "converter/quillon.h"
#include "quillon_testing.h"

namespace {

using qt::bits;
using qt::stream_double;

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// The records of text as the conversion reads them and as the plain way
// reads them: the same lines, times, values (to the bit) and counts.
void expect_same_records(const std::string& text, const std::string& context)
{
    const auto fast = quillon::read_records(text, "2020", "03", "09");
    const auto plain = quillon::read_records(text, "2020", "03", "09", true);
    ASSERT_EQ(fast.size(), plain.size()) << context;
    for (std::size_t i = 0; i < fast.size(); ++i) {
        const auto &a = fast[i], &b = plain[i];
        ASSERT_EQ(a.line, b.line) << context << " record " << i;
        ASSERT_EQ(a.time, b.time) << context << " line " << a.line;
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(bits(a.value[c]), bits(b.value[c]))
                << context << " line " << a.line << " value " << c << ": " << a.value[c]
                << " != " << b.value[c];
        ASSERT_EQ(a.not_numbers, b.not_numbers) << context << " line " << a.line;
    }
}

const std::string header = "LEMI-424 2020-03-09  hh mm ss  X[nT] Y[nT] Z[nT]\n";
// A line of the logger's layout: "hh mm ss" and three values of "%10.3f".
const std::string usual = "12 00 00  20778.912   1395.924  45439.366\n";

} // namespace

TEST(Records, UsualLinesReadToTheirNumbersAndTimes)
{
    // Worked out by hand: the doubles nearest the texts (the compiler's own
    // literals), the time 12:00:00 of 9 March 2020 from the date parser.
    const std::string text = header + usual + "12 00 01  -0778.912  -1395.000     -0.001\n" +
                             "12 00 02  -0778.912  -1395.000     -0.001\n" + usual;
    const auto r = quillon::read_records(text, "2020", "03", "09");
    ASSERT_EQ(r.size(), 4u);
    DT::date noon;
    ASSERT_TRUE(noon.set("09.03.2020 12:00:00"));
    const double want[4][3] = {{20778.912, 1395.924, 45439.366},
                               {-778.912, -1395.0, -0.001},
                               {-778.912, -1395.0, -0.001},
                               {20778.912, 1395.924, 45439.366}};
    const std::int64_t second[4] = {0, 1, 2, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].line, i + 2);
        EXPECT_EQ(r[i].time, noon.us + second[i] * 1000000);
        EXPECT_EQ(r[i].not_numbers, 0u);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(bits(r[i].value[c]), bits(want[i][c])) << i;
    }
    expect_same_records(text, "usual");
}

TEST(Records, LineThatBreaksThePatternOfTheOneBeforeReadsAsAlone)
{
    // Each case follows two lines of the usual pattern, then the usual line
    // again: a line that differs from the pattern anywhere must not be read
    // as the pattern's, and the pattern must hold again after it.
    const std::pair<int, char> spoilt[] = {
        {0, 'x'},   {1, ' '},    {2, '0'},  {3, '\xff'}, {7, '\x80'}, {8, '5'},    {9, '-'},
        {9, '1'},   {10, ' '},   {10, '-'}, {11, '.'},   {12, '+'},   {14, 'e'},   {15, '5'},
        {15, ' '},  {16, '\0'},  {18, ' '}, {19, '\t'},  {20, '-'},   {25, ':'},   {26, ','},
        {29, 'E'},  {30, '0'},   {31, '-'}, {32, ' '},   {36, '/'},   {37, ' '},   {38, ':'},
        {40, '\r'}, {40, '\n'},  {40, ' '}, {41, ' '},   {41, '\r'},  {41, '0'},   {2, '\t'},
        {5, '0'},   {4, '\x3a'}, {6, '9'},  {21, '/'},   {31, '9'},   {39, '\xb9'}};
    for (const auto& [at, c] : spoilt) {
        std::string line = usual;
        line[static_cast<std::size_t>(at)] = c;
        expect_same_records(header + usual + usual + line + usual + usual,
                            "byte " + std::to_string(at) + " = " + std::to_string(c));
    }
    // Whole lines of other shapes between lines of one pattern: other signs
    // and numbers of digits, times out of range, other line ends and
    // lengths, an extra token, the text ending within or right after a line.
    const std::string others[] = {
        "12 00 00 -20778.912  -1395.924 -45439.366\n",
        "12 00 00 120778.912   1395.924  45439.366\n",
        "12 00 00      0.000     -0.000      0.000\n",
        "12 00 00  20778.912   1395.924  45439.366\r\n",
        "12 00 00  20778.912   1395.924  45439.366 7\n",
        "12 00 00  20778.912   1395.924  45439.3667\n",
        "12 00 00  20778.912   1395.924 45439.366\n",
        "24 00 00  20778.912   1395.924  45439.366\n",
        "12 60 00  20778.912   1395.924  45439.366\n",
        "12 00 60  20778.912   1395.924  45439.366\n",
        "99 99 99  20778.912   1395.924  45439.366\n",
        "12 00 00  2077x.912   1395.924  45439.366\n",
        "12 00 00  20778.912   1395.924  45439.366",
        "12 00 00  20778.912   1395.924  45439.36",
        "\n",
    };
    for (const std::string& other : others) {
        expect_same_records(header + usual + other + usual + usual, other);
        expect_same_records(header + usual + usual + other, other + " (last)");
        expect_same_records(header + other + other + usual + other, other + " (twice)");
    }
}

TEST(Records, RandomLinesNearThePatternReadAsTheyDoAlone)
{
    // Runs of lines of one pattern with values that keep it or change it
    // (a digit more or less, a sign), every so often a byte spoilt.
    std::mt19937_64 rng(20200309);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    const char spoilers[] = {'+', '-',    '.',    'x',  'e',  '\t', ' ', '0',
                             '9', '\xff', '\x80', '\0', '\r', '\n', ':', '/'};
    for (int file = 0; file < 400; ++file) {
        std::string text = header;
        const double scale = pick(2) ? 1e5 : 2e4;
        double v[3] = {20000.0, 1500.0, -45000.0};
        for (int t = pick(86400), n = 0; n < 40 && t < 86400; ++t, ++n) {
            char line[96];
            for (double& x : v) {
                if (pick(8) == 0) x = (static_cast<double>(rng() % 2000001) - 1e6) / 1e6 * scale;
                x += (static_cast<double>(pick(2001)) - 1000.0) / 1000.0;
            }
            int len = std::snprintf(line, sizeof line, "%02d %02d %02d %10.3f %10.3f %10.3f\n",
                                    t / 3600, t / 60 % 60, t % 60, v[0], v[1], v[2]);
            if (pick(6) == 0) line[pick(len)] = spoilers[pick(sizeof spoilers)];
            text.append(line, static_cast<std::size_t>(len));
        }
        if (pick(3) == 0) text.pop_back();
        expect_same_records(text, text);
        if (HasFatalFailure()) return;
    }
}

TEST(Str2Double, QuickPathGivesWhatTheReferenceReaderGives)
{
    // Around the quick path's limits: mantissas up to and past 2^53, 22 and
    // 23 decimals, 19 and 20 digits, leading zeros, halfway cases, signs,
    // exponents (never the quick path).
    const char* const texts[] = {
        "9007199254740991",
        "9007199254740992",
        "9007199254740993",
        "9007199254740995",
        "900719925474099.1",
        "900719925474099.3",
        "90071992547409.93",
        "0.9007199254740991",
        "0.9007199254740993",
        "9.007199254740993",
        "1234567890123456789",
        "123456789012345678.9",
        "0000000000000000001.5",
        "000000000000000001.5",
        "000000000000000000000000001",
        "0.0000000000000000000001",
        "0.00000000000000000000001",
        "0.1234567890123456789012",
        "4503599627370496.5",
        "4503599627370497.5",
        "2251799813685248.25",
        "0.1",
        "0.2",
        "0.3",
        "1.7976931348623157",
        "2.2250738585072014",
        "123456.789",
        "-0.000",
        "-0",
        "+7.25",
        "-20778.912",
        "1e5",
        "1.5e-3",
        "9007199254740993e0",
        "0.5e22",
        "1.000000059604644775390625",
        "16777217",
        "16777217.000000001",
        "33554435",
        "1099511693312.0001",
        "99999999999999999999.5",
        "5e-324",
    };
    for (const char* text : texts) {
        const double quick = quillon::str2double(text);
        const double reference = quillon::str2double_reference(text);
        EXPECT_EQ(bits(quick), bits(reference)) << text;
        // An independent reader: formatted stream input.
        EXPECT_EQ(bits(quick), bits(stream_double(text))) << text;
    }
    // Random mantissas below 2^53 with 0 to 23 decimals and leading zeros.
    std::mt19937_64 rng(53);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t m = rng() >> (11 + rng() % 50);
        std::string digits = std::to_string(m);
        digits.insert(0, static_cast<std::size_t>(rng() % 4), '0');
        const auto decimals = static_cast<std::size_t>(rng() % 24);
        if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
        if (decimals > 0) digits.insert(digits.size() - decimals, ".");
        if (rng() % 3 == 0) digits.insert(0, rng() % 2 ? "-" : "+");
        double want = 0;
        const char* from = digits.c_str() + (digits[0] == '+');
        std::from_chars(from, digits.c_str() + digits.size(), want);
        ASSERT_EQ(bits(quillon::str2double(digits)), bits(want)) << digits;
    }
}

TEST(Stored, AValueIsRoundedToTheDoubleAndThenToTheFloat)
{
    // 1 + 2^-24 lies halfway between the floats 1 and 1 + 2^-23. A text a
    // hair above it is the double 1 + 2^-24 exactly, which rounds to the
    // even float 1; read straight to a float it would be 1 + 2^-23. The data
    // file keeps the double's float: the text goes to a double first.
    const std::string above = "1.00000005960464477539062500001";
    float direct = 0;
    std::from_chars(above.data(), above.data() + above.size(), direct);
    ASSERT_EQ(bits(direct), 0x3F800001u); // the two roundings do differ here
    ASSERT_EQ(bits(quillon::str2double(above)), bits(1.0 + std::ldexp(1.0, -24)));

    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    qt::fs::create_directory(d / "out");
    qt::write_file(d / "in" / "20200309.dat", header + "00 00 00 " + above + " -" + above + " 2\n" +
                                                  "00 00 01 " + above + " 1 " + above + "\n");
    qt::capture out, err;
    quillon::converter conv((d / "in").string(), (d / "out").string(), "S", out.file(), err.file());
    ASSERT_EQ(conv.convert("20200309.dat"), 0) << err.text();
    // Little-endian floats: 1 is 00 00 80 3F, -1 is 00 00 80 BF, 2 is 00 00 00 40.
    EXPECT_EQ(qt::read_file(d / "out" / "S_20200309.1"),
              std::string("\0\0\x80\x3F\0\0\x80\x3F", 8));
    EXPECT_EQ(qt::read_file(d / "out" / "S_20200309.2"),
              std::string("\0\0\x80\xBF\0\0\x80\x3F", 8));
    EXPECT_EQ(qt::read_file(d / "out" / "S_20200309.3"), std::string("\0\0\0\x40\0\0\x80\x3F", 8));
}
