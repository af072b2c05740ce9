// The driver's utilities: slash, read_dir, read, spliter, str2double,
// to_dt_bvx, and the record-time scanner against the date parser itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <locale>
#include <random>
#include <set>
#include <sstream>

#include "converter/quillon.h"
#include "quillon_testing.h"

using namespace std::string_literals;
using qt::bits;
using qt::stream_double;
using quillon::str2double;

TEST(Slash, AppendsOneSlashUnlessThereIsOne)
{
    // Only a final forward slash counts: a backslash still gets one added, two slashes are not
    // reduced to one, and the empty string becomes "/".
    const std::pair<std::string, std::string> cases[] = {
        {"", "/"},       {"a", "a/"},      {"a/", "a/"},        {"a//", "a//"},       {"/", "/"},
        {"a/b", "a/b/"}, {"a/b/", "a/b/"}, {"dir\\", "dir\\/"}, {"in put", "in put/"}};
    for (const auto& [in, want] : cases) EXPECT_EQ(quillon::slash(in), want) << in;
}

TEST(ReadDir, KeepsTwelveCharacterNamesEndingDatOrDAT)
{
    qt::temp_dir d;
    // The rule is a length of twelve and a "dat" or "DAT" at the end. The dot and the digits are
    // not checked, so "20200309xdat" and "abcdefgh.dat" pass, and so does a folder. The first two
    // names differ only in case, so the test needs a file system that tells them apart.
    const std::vector<std::string> listed = {"20200309.dat", "20200309.DAT", "20200309xdat",
                                             "abcdefgh.dat", "20200310.dat" /* a folder */};
    // Mixed case fails the ending, and so does "20200309.txt" in spite of its twelve characters;
    // the others are too short or too long, such as "2020030.dat" with eleven.
    const std::vector<std::string> skipped = {"20200309.Dat",  "20200309.daT",  "2020030.dat",
                                              "202003091.dat", "20200309.dat~", "20200309.txt",
                                              "20200309.da",   "a.dat"};
    for (const auto& n : listed) {
        if (n == "20200310.dat")
            qt::fs::create_directory(d / n);
        else
            qt::write_file(d / n, "x\n");
    }
    for (const auto& n : skipped) qt::write_file(d / n, "x\n");

    // Starts at a value that is not success, so the check for 0 shows that the call really sets
    // it.
    int error = -1;
    auto names = quillon::read_dir(quillon::slash(d.str()), error);
    EXPECT_EQ(error, 0);
    // The list comes back in directory order, which is unspecified, so both sides are sorted
    // before comparing.
    std::sort(names.begin(), names.end());
    auto want = listed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    // Without the final slash the same.
    auto again = quillon::read_dir(d.str());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, want);
}

TEST(ReadDir, UnlistableDirectoryGivesEmptyListAndReason)
{
    qt::temp_dir d;
    qt::write_file(d / "plain", "x");
    int error = 0;
    EXPECT_TRUE(quillon::read_dir((d / "missing/").string(), error).empty());
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(quillon::read_dir((d / "plain/").string(), error).empty());
    EXPECT_EQ(error, ENOTDIR);
    // The form without an error argument gives the same empty list, so its caller cannot tell a
    // failure from a directory with no matching files.
    EXPECT_TRUE(quillon::read_dir((d / "missing").string()).empty());

    qt::temp_dir empty;
    // The error still holds ENOTDIR from the call above; a success has to reset it to 0. The
    // entries "." and ".." must not appear either.
    EXPECT_TRUE(quillon::read_dir(empty.str(), error).empty());
    EXPECT_EQ(error, 0);
}

TEST(Read, SplitsAtNewlinesKeepingEverythingElse)
{
    struct C {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A text with n newlines gives n + 1 lines, so a final newline leaves an empty last line and
    // an empty file gives one empty line. Carriage returns, blanks and zero bytes stay in the
    // lines; the s suffix keeps the literal from ending at its zero byte.
    const C cases[] = {
        {"a\nb\n", {"a", "b", ""}},
        {"a\nb", {"a", "b"}},
        {"", {""}},
        {"\n", {"", ""}},
        {"a\r\nb\r\n", {"a\r", "b\r", ""}},
        {"a\r\nb", {"a\r", "b"}},
        {"\n\n x \n", {"", "", " x ", ""}},
        {"x\0y\nz"s, {"x\0y"s, "z"}},
        {"no newline at all", {"no newline at all"}},
    };
    qt::temp_dir d;
    for (const auto& c : cases) {
        qt::write_file(d / "f.dat", c.bytes);
        // The old entry shows that the list is replaced and not appended to.
        std::vector<std::string> lines{"stale"};
        ASSERT_TRUE(quillon::read((d / "f.dat").string(), lines));
        EXPECT_EQ(lines, c.lines) << c.bytes;
    }
    // A large file: every line back, in order.
    std::string big;
    for (int i = 0; i < 100000; ++i) big += std::to_string(i) + "\n";
    qt::write_file(d / "big.dat", big);
    std::vector<std::string> lines;
    ASSERT_TRUE(quillon::read((d / "big.dat").string(), lines));
    // 100000 newlines give one line more than that, the last one empty. The size is asserted first
    // because the checks below index the list.
    ASSERT_EQ(lines.size(), 100001u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[99999], "99999");
    EXPECT_EQ(lines[100000], "");
}

TEST(Read, MissingFileFailsAndFolderReadsAsEmpty)
{
    qt::temp_dir d;
    std::vector<std::string> lines{"stale"};
    EXPECT_FALSE(quillon::read((d / "missing.dat").string(), lines));
    // A failed read clears the list as well, so a caller never sees the lines of an earlier file.
    EXPECT_TRUE(lines.empty());
    // A folder opens but reads nothing: the list of an empty file.
    qt::fs::create_directory(d / "folder.dat");
    EXPECT_TRUE(quillon::read((d / "folder.dat").string(), lines));
    EXPECT_EQ(lines, std::vector<std::string>{""});
}

TEST(Spliter, CutsAtRunsOfWhiteSpace)
{
    using V = std::vector<std::string>;
    // Runs of white space count as one cut, and white space at either end gives no empty token.
    // The carriage return that read() keeps is dropped here, so a CRLF line still splits into its
    // six tokens. Zero bytes, commas and semicolons do not cut.
    const std::pair<std::string, V> cases[] = {
        {"12 00\t01  1.5\t -2 3\r", V{"12", "00", "01", "1.5", "-2", "3"}},
        {"", V{}},
        {" \t\r\n\v\f", V{}},
        {"a", V{"a"}},
        {"  a  b  ", V{"a", "b"}},
        {"a\vb\fc\nd", V{"a", "b", "c", "d"}},
        {"a\0b c"s, V{"a\0b"s, "c"}},
        {"1,5;2", V{"1,5;2"}},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(quillon::spliter(line), want) << line;
}

TEST(ToDtBvx, JoinsDayFirstWithoutTouchingTheParts)
{
    // The arguments come year first, the result day first. Nothing is padded or trimmed: hour "1"
    // stays one digit, and blanks inside a part are kept, which DayClock relies on to show the
    // date parser the same characters as the scanner.
    EXPECT_EQ(quillon::to_dt_bvx("2020", "03", "09", "1", "02", "3.5"), "09.03.2020 1:02:3.5");
    EXPECT_EQ(quillon::to_dt_bvx("", "", "", "", "", ""), ".. ::");
    EXPECT_EQ(quillon::to_dt_bvx("y", " m", "d ", "h", "m", "s"), "d . m.y h:m:s");
}

TEST(Str2Double, ReadsTheLeadingNumberAsStreamInputDoes)
{
    // Overflow gives the largest finite value with the sign kept, and text without a number gives
    // 0. An exponent that is begun but has no digits spoils the whole number, so "1.5e" is 0 and
    // not 1.5, while a second point merely ends it, as in "1e5.3". Of the rounding cases,
    // 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53 + 2; it goes down to the even
    // one, but a lone 1 far behind the point sends it up to 9007199254740994.
    const std::pair<std::string, double> cases[] = {
        // The documented examples.
        {"12.5", 12.5},
        {"-3e2", -300.0},
        {"+7", 7.0},
        {".5", 0.5},
        {"12abc", 12.0},
        {"abc", 0.0},
        {"1e999", DBL_MAX},
        {"1.5e", 0.0},
        {"1e5.3", 100000.0},
        // Signs, points, exponents and what ends a number.
        {"-1e999", -DBL_MAX},
        {"1e99999999999999999999", DBL_MAX},
        {"-0.0000001e99999999999", -DBL_MAX},
        {"1e-99999999999999999999", 0.0},
        {"0e99999999999", 0.0},
        {"1.5e+", 0.0},
        {"1.5E-3", 0.0015},
        {"1e--5", 0.0},
        {"1e-5x", 1e-5},
        {" \t\n 42", 42.0},
        {"5.", 5.0},
        {".", 0.0},
        {"-", 0.0},
        {"+", 0.0},
        {"+-5", 0.0},
        {"-+5", 0.0},
        {".e5", 0.0},
        {"e5", 0.0},
        {"1.2.3", 1.2},
        {"1,5", 1.0},
        {"0x1p3", 0.0},
        {"0x10", 0.0},
        {"inf", 0.0},
        {"-inf", 0.0},
        {"nan", 0.0},
        {"Infinity", 0.0},
        {"000000000000000000000000000123.5", 123.5},
        // Correct rounding: halfway cases go to the even neighbour, digits far
        // beyond the 17th still decide.
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740995", 9007199254740996.0},
        {"9007199254740993.0000000000000000000000000001", 9007199254740994.0},
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        {"1.7976931348623157e308", DBL_MAX},
        {"1.7976931348623159e308", DBL_MAX},
        {"2.2250738585072014e-308", DBL_MIN},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"2.4703282292062328e-324", 4.9406564584124654e-324},
        {"2.4703282292062327e-324", 0.0},
        {"23772.512", 23772.512},
        {"-45.060", -45.06},
    };
    for (const auto& [text, want] : cases) {
        const double got = str2double(text);
        // Compares bit patterns, so there is no tolerance and -0 differs from +0. The next check
        // holds the stream reader to the same values, which ties the table to the reference used
        // in the random test.
        EXPECT_EQ(bits(got), bits(want)) << text << " gave " << got;
        EXPECT_EQ(bits(got), bits(stream_double(text))) << text;
    }
}

// The sign survives here even when "-1e-400" underflows to zero; that -0 ends up as +0 in a
// channel file is decided later. Text that is no number, such as "-x", gives plain +0.
TEST(Str2Double, KeepsTheSignOfZero)
{
    EXPECT_TRUE(std::signbit(str2double("-0")));
    EXPECT_TRUE(std::signbit(str2double("-0.000")));
    EXPECT_TRUE(std::signbit(str2double("-1e-400")));
    EXPECT_FALSE(std::signbit(str2double("0")));
    EXPECT_FALSE(std::signbit(str2double("+0")));
    EXPECT_FALSE(std::signbit(str2double("-x")));
}

TEST(Str2Double, AgreesWithStreamInputOnRandomText)
{
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937_64 rng(424);
    // The digits are repeated so that about four characters in five are digits and many texts
    // start as real numbers; the rest are the characters that extend, break or end one.
    const std::string alphabet = "0123456789012345678901234567890123456789..eE+-+- xa";
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        const int n = 1 + static_cast<int>(rng() % 28);
        for (int k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
        // A quarter of the texts begin with a long printed value, up to 19 digits before the point
        // and six after it, so more digits than a double can hold are common.
        if (rng() % 4 == 0) s = std::to_string(static_cast<double>(rng()) / 7.0) + s;
        ASSERT_EQ(bits(str2double(s)), bits(stream_double(s))) << "'" << s << "'";
    }
    // Printed doubles of every magnitude read back to themselves.
    for (int i = 0; i < 100000; ++i) {
        // Random bits taken as a double spread the values over all exponents, where random numbers
        // from a range would crowd near its upper end. Infinities and NaNs are skipped, as their
        // printed names do not read as numbers.
        std::uint64_t b = rng();
        double v;
        std::memcpy(&v, &b, 8);
        if (!std::isfinite(v)) continue;
        char text[64];
        // With 1 to 17 significant digits the text may no longer name v itself, so only agreement
        // with the stream is required here.
        std::snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(rng() % 17), v);
        ASSERT_EQ(bits(str2double(text)), bits(stream_double(text))) << text;
        std::snprintf(text, sizeof text, "%.17g", v);
        // Seventeen significant digits identify every double, so this text must read back to
        // exactly v.
        ASSERT_EQ(bits(str2double(text)), bits(v)) << text;
    }
}

// The scanner must give what the date parser gives for the joined text, for
// any date part of a file name and any tokens of a line.
TEST(DayClock, GivesWhatTheDateParserGives)
{
    // Besides ordinary days the list has a real leap day (2000), a false one (1900), months 0 and
    // 13, days 0, 31 February and 32, and parts with letters, blanks or nothing in them.
    const std::vector<std::array<std::string, 3>> dates = {
        {"2020", "03", "09"}, {"2000", "02", "29"}, {"1900", "02", "29"}, {"2020", "02", "31"},
        {"2020", "13", "01"}, {"2020", "00", "05"}, {"2020", "01", "00"}, {"2020", "01", "32"},
        {"0000", "01", "01"}, {"0000", "02", "29"}, {"0000", "03", "01"}, {"0001", "01", "01"},
        {"4083", "03", "23"}, {"4083", "03", "24"}, {"4083", "03", "25"}, {"4084", "01", "01"},
        {"9999", "12", "31"}, {"20a0", "01", "01"}, {"2020", " 1", "01"}, {"2020", "1.", "01"},
        {"2020", "01", "1 "}, {"", "", ""},         {"2020", "1", ""},    {"0099", "12", "31"},
        {"2020", "ja", "01"}, {"20 2", "01", "01"}};
    // Each token is used as hour, minute and second in turn, so values at and past the limits (23,
    // 24, 59, 60), digit runs around and beyond 32 bits, fractions close to the next second and
    // stray characters meet in all three places. With 26 dates and 33 tokens that is 26 * 33^3, or
    // 934362 combinations.
    const std::vector<std::string> tokens = {"00",
                                             "0",
                                             "7",
                                             "07",
                                             "23",
                                             "24",
                                             "59",
                                             "60",
                                             "99",
                                             "000000023",
                                             "0000000023",
                                             "2147483647",
                                             "4294967296",
                                             "-1",
                                             "+1",
                                             "1.5",
                                             "59.9999995",
                                             "59.999999",
                                             "59.",
                                             "59.5x",
                                             "5:",
                                             "a",
                                             "1e1",
                                             "1.",
                                             "..",
                                             ".5",
                                             "5.5.5",
                                             "0.0000005",
                                             "1.99999999999999",
                                             "1\0"s,
                                             "1\0x"s,
                                             "\t",
                                             "12345678901"};
    // One clock serves all the dates, so reset() must leave nothing behind from the date before,
    // even when that one was invalid.
    quillon::day_clock clock;
    for (const auto& d : dates) {
        clock.reset(d[0], d[1], d[2]);
        for (const auto& h : tokens) {
            for (const auto& m : tokens) {
                for (const auto& s : tokens) {
                    // A new date object for each text, so no earlier result can carry over. The
                    // outcome of set() is not looked at: what counts is the value it leaves in us,
                    // and the clock must return the same one for text that does not parse.
                    DT::date want;
                    want.set(quillon::to_dt_bvx(d[0], d[1], d[2], h, m, s));
                    ASSERT_EQ(clock.time(h, m, s), want.us)
                        << quillon::to_dt_bvx(d[0], d[1], d[2], h, m, s);
                }
            }
        }
    }
    // Random tokens over the characters that matter to the parser.
    std::mt19937_64 rng(2020);
    const std::string alphabet = "0123456789012345678901234567890123456789.:+- \t\nx";
    // One to ten characters, drawn from the generator that also picks the dates, so the whole
    // sequence follows from the seed.
    auto token = [&] {
        std::string t;
        const int n = 1 + static_cast<int>(rng() % 10);
        for (int k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
        return t;
    };
    for (int i = 0; i < 300000; ++i) {
        // The date changes at random from round to round, so valid and invalid ones follow each
        // other in orders the loop above does not reach.
        const auto& d = dates[rng() % dates.size()];
        clock.reset(d[0], d[1], d[2]);
        // Separate declarators are evaluated from left to right, so the draws have a fixed order;
        // as arguments of one call their order would be unspecified and the seed would not settle
        // the tokens.
        const std::string h = token(), m = token(), s = token();
        DT::date want;
        want.set(quillon::to_dt_bvx(d[0], d[1], d[2], h, m, s));
        ASSERT_EQ(clock.time(h, m, s), want.us) << quillon::to_dt_bvx(d[0], d[1], d[2], h, m, s);
    }
}
