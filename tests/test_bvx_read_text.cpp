// The header reader on header texts held in memory: which texts are read,
// which are refused and with what status, and what the accepted ones fill in.
#include "datafile/bvx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Pieces of header text (everything after the type id). The header is read as
// if opened from /data/set/demo.bvx.
const std::string kFile = "/data/set/demo";
// The name in the file entry has to equal the last part of kFile. With another name the header
// fails with status 19, so rows about other failures start from this piece to get past that check.
const std::string I = "[info]\n file{demo}\n";
// A code entry is the one thing a channel section can't do without: a section without it turns the
// whole header to status 18. This piece is therefore the shortest channel that is accepted.
const std::string C = "[channel]\n code{f4}\n";
// Brackets with nothing between them end the header. A text that stops before them is refused with
// 18 even when all its sections were sound, as I + C alone shows.
const std::string E = "[]\n";

// Runs the reader in the constructor, so a test builds one of these from a text and then looks at
// h. No file is opened: the path in h.file serves as a name, and the text comes from a string
// stream.
struct Header {
    ibvx h;
    explicit Header(const std::string& text, int mode = 0)
    {
        // Must be set before init, which compares the file entry with the last part of this path
        // and puts its folder in front of the channels' data file names.
        h.file = kFile;
        // The channels take over the header's mode as they are read, so this too has to be in
        // place before init.
        h.mode = mode;
        std::istringstream is(text);
        // The stream ends with this constructor. What the tests check afterwards is what init
        // stored in h, whether it succeeded or stopped half way.
        h.init(is);
    }
};

// One row of the table: a label for the failure message, the whole text after the type id, and the
// status the header must end with.
struct Case {
    const char* what;
    std::string text;
    // 0 means accepted, 18 a text or section that can't be read, 19 a file entry that doesn't name
    // this header, 20 a sampling interval of zero. A failing channel shows up here as the header's
    // 18, not as the channel's own status.
    int status;
};

class HeaderText : public ::testing::TestWithParam<Case> {};

// Checks the header's status and nothing else; the values that accepted texts fill in are checked
// by the HeaderFields tests below.
TEST_P(HeaderText, Status)
{
    const Case& c = GetParam();
    Header r(c.text);
    // The text is printed with the label because many rows are put together from pieces, and a
    // failure is hard to follow without seeing the result.
    EXPECT_EQ(r.h.status, c.status) << c.what << "\n---\n" << c.text;
}

// Puts the code first, so a row fails because of the entries it adds and not for want of a code.
// The choice of f4 matters for the size rows: at four bytes a sample, length{536870911} makes
// 2147483644 bytes and passes, while one sample more reaches 2^31 bytes and is refused.
std::string chan_with(const std::string& entries)
{
    return "[channel]\n code{f4}\n" + entries + "\n";
}

// clang-format off
const Case kCases[] = {
    // Accepted texts and the tolerances of the format.
    {"minimal header", I + E, 0},
    {"one channel", I + C + E, 0},
    {"marker in capitals", "[INFO]\n file{demo}\n[CHANNEL] code{f4}\n[]", 0},
    {"marker with blanks and a single letter", "[  Info  ] file{demo} [\nc\n] code{f4} [ \t ]", 0},
    {"info after the channels", C + I + E, 0},
    {"info twice", I + " site{a}\n" + C + I + E, 0},
    {"text after the end marker", I + E + "junk{{ [x] \x01\xff", 0},
    {"end marker at the very end of the file", I + "[]", 0},
    {"channels count differs from the sections", I + " channels{7}\n" + C + E, 0},
    {"unknown marker with no entries is skipped", I + "[xyz]\n[x]" + E, 0},
    {"CRLF line ends", "[info]\r\n file{demo}\r\n[channel]\r\n code{u2}\r\n[]\r\n", 0},
    {"entries on one line, brace on the next line", "[info]file\n{demo}version {3}[channel]code\t{u3}[]", 0},
    {"code among blanks", I + "[channel] code{  u4\n }\n" + E, 0},
    {"code txt", I + "[channel] code{txt}" + E, 0},
    {"largest int", I + " version{2147483647}\n" + E, 0},
    {"smallest int", I + " version{-2147483648}\n" + E, 0},
    {"no sampling entry keeps one second", "[info] file{demo} []", 0},
    {"doubled braces in strings", I + " site{a}}b}\n comment*{}}}}}\n" + E, 0},
    {"empty string values", I + " site{}\n latitude{ }\n" + E, 0},
    // Failures of the [info] section: 18.
    {"empty text", "", 18},
    {"only white space", " \n\t ", 18},
    {"text before the first marker", "x" + I + E, 18},
    {"end of file before the end marker", I + C, 18},
    {"end of file inside a marker", I + "[chan", 18},
    {"lone opening bracket", I + "[", 18},
    {"end of file inside the end marker", I + "[ ", 18},
    {"entries after an unknown marker", I + "[xyz] a{1}\n" + E, 18},
    {"key with a capital", I + " Version{1}\n" + E, 18},
    {"comment without its star", I + " comment{x}\n" + E, 18},
    {"star on a key without one", I + " site*{x}\n" + E, 18},
    {"unknown key", I + " foo{1}\n" + E, 18},
    {"empty key", I + " {1}\n" + E, 18},
    {"key not followed by a brace", I + " version 1}\n" + E, 18},
    {"end of file inside a key", I + " vers", 18},
    {"end of file after a key", I + " version \n", 18},
    {"end of file after a star", I + " comment*", 18},
    {"int above the 32-bit range", I + " version{2147483648}\n" + E, 18},
    {"int below the 32-bit range", I + " version{-2147483649}\n" + E, 18},
    {"int with many digits", I + " length{" + std::string(400, '9') + "}\n" + E, 18},
    {"int that is no number", I + " version{abc}\n" + E, 18},
    {"int with a stray character", I + " version{12x}\n" + E, 18},
    {"int without closing brace", I + " version{12", 18},
    {"empty int", I + " version{}\n" + E, 18},
    {"date refused", I + " date{32.01.2020 00:00:00}\n" + E, 18},
    {"empty date", I + " date{}\n" + E, 18},
    {"date without closing brace", I + " date{01.01.2020 00:00:00", 18},
    {"duration refused", I + " sampling{abc}\n" + E, 18},
    {"empty duration", I + " sampling{}\n" + E, 18},
    {"string without closing brace", I + " site{abc", 18},
    {"verbatim string without closing brace", I + " comment*{abc\n[]\n", 18},
    // File check and sampling.
    {"no file entry", "[info]\n version{1}\n[]", 19},
    {"no info section", "[]", 19},
    {"file names another header", "[info] file{other} []", 19},
    {"file holds a folder", "[info] file{set/demo} []", 19},
    {"file differs in case", "[info] file{Demo} []", 19},
    {"sampling zero", I + " sampling{0s}\n" + E, 20},
    // Failures of a [channel] section: header 18.
    {"channel without code", I + "[channel] name{x}\n" + E, 18},
    {"code in capitals", I + "[channel] code{F4}\n" + E, 18},
    {"code unknown", I + "[channel] code{***}\n" + E, 18},
    {"channel key with a capital", I + chan_with(" Offset{1}") + E, 18},
    {"channel key not followed by a brace", I + chan_with(" offset 1") + E, 18},
    {"channel key unknown", I + chan_with(" site{x}") + E, 18},
    {"channel ends inside a key", I + chan_with(" offs"), 18},
    {"channel int out of range", I + chan_with(" channel{99999999999}") + E, 18},
    {"channel double out of range", I + chan_with(" scale{1e999}") + E, 18},
    {"channel double not a number", I + chan_with(" scale{nan}") + E, 18},
    {"channel double infinite", I + chan_with(" base{inf}") + E, 18},
    {"channel delay refused", I + chan_with(" delay{1 x}") + E, 18},
    {"channel comment without closing brace", I + chan_with(" comment*{abc"), 18},
    {"bad channel after a good one", I + C + chan_with(" offset{x}") + E, 18},
    // A channel's data file stays in the header's folder.
    {"data file name with a folder", I + chan_with(" file{sub/x.1}") + E, 18},
    {"data file name climbing up", I + chan_with(" file{../x.1}") + E, 18},
    {"data file name absolute", I + chan_with(" file{/etc/x.1}") + E, 18},
    {"data file name with a backslash", I + chan_with(" file{a\\b}") + E, 18},
    {"data file name dot", I + chan_with(" file{.}") + E, 18},
    {"data file name dot dot", I + chan_with(" file{..}") + E, 18},
    {"data file name with a NUL byte", I + chan_with(std::string(" file{..\0x}", 11)) + E, 18},
    {"data file name is the header itself", I + chan_with(" file{demo.bvx}") + E, 18},
    {"data file name is another header", I + chan_with(" file{other.BvX}") + E, 18},
    {"data file name is a bare header extension", I + chan_with(" file{.bvx}") + E, 18},
    {"data file name with .bvx inside", I + chan_with(" file{demo.bvx.1}") + E, 0},
    {"data file name ending in bvx without a dot", I + chan_with(" file{demobvx}") + E, 0},
    {"data file name empty", I + chan_with(" file{}") + E, 0},
    {"data file name with dots", I + chan_with(" file{..demo.1}") + E, 0},
    {"data file name hidden", I + chan_with(" file{.demo}") + E, 0},
    // A channel's samples stay in the 32-bit ranges.
    {"negative offset", I + chan_with(" offset{-5}\n length{10}") + E, 0},
    {"smallest offset", I + chan_with(" offset{-2147483648}\n length{0}") + E, 0},
    {"run ends at the largest index", I + chan_with(" offset{2147483646}\n length{1}") + E, 0},
    {"run ends beyond the largest index", I + chan_with(" offset{2147483647}\n length{1}") + E, 18},
    {"offset and length both large", I + chan_with(" offset{2000000000}\n length{200000000}") + E, 18},
    {"negative length", I + chan_with(" length{-1}") + E, 18},
    {"f4 file just below 2^31 bytes", I + chan_with(" length{536870911}") + E, 0},
    {"f4 file of 2^31 bytes", I + chan_with(" length{536870912}") + E, 18},
    {"u2 file just below 2^31 bytes", I + "[channel] code{u2} length{1073741823} " + E, 0},
    {"u2 file of 2^31 bytes", I + "[channel] code{u2} length{1073741824} " + E, 18},
    {"u3 file just below 2^31 bytes", I + "[channel] code{u3} length{715827882} " + E, 0},
    {"u3 file above 2^31 bytes", I + "[channel] code{u3} length{715827883} " + E, 18},
    {"txt channel has no byte size", I + "[channel] code{txt} length{2147483647} " + E, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, HeaderText, ::testing::ValuesIn(kCases));

// ---------------------------------------------------------------------------
// What an accepted header fills in.

TEST(HeaderFields, ValuesAsRead)
{
    // Nearly every key appears once, with blanks and line breaks where the format tolerates them.
    // Two entries are meant to disagree with the rest: length{99} is replaced by a computed value,
    // and channels{5} stands above two sections without harm.
    const std::string text = "[info]\n"
                             " version{ -7 }\n"
                             " date{29.02.2000\n 23:59:59.999999}\n"
                             " sampling{2m 0.5s}\n"
                             " length{99}\n"
                             " channels{5}\n"
                             " site{  Mt.\t Ruapehu \n  west }\n"
                             " latitude{-39.28}}}\n"
                             " longitude{}\n"
                             " height{ 2797 m }\n"
                             " comment*{ two\r\nlines }} }\n"
                             " file{demo}\n"
                             "[channel]\n"
                             " offset{-3}\n length{10}\n channel{-2}\n name{ X  axis }\n"
                             " unit{nT}\n sensitivity{2.5}\n scale{-1e-300}\n base{1.5e+08}\n"
                             " rotation{-90}\n delay{1.25s}\n code{u3}\n comment*{ c }\n"
                             " file{demo.x}\n"
                             "[channel]\n code{txt} offset{20} length{5} file{}\n"
                             "[]\n";
    // Mode 1 instead of the default 0, so that the check on a.mode below can tell a mode handed
    // down from one left at its default.
    Header r(text, 1);
    const ibvx& h = r.h;
    ASSERT_EQ(h.status, 0);
    EXPECT_EQ(h.file, kFile);
    EXPECT_EQ(h.version, -7);
    // The line break between day and time inside the braces counts as a blank, and all six
    // decimals of the second survive.
    EXPECT_EQ(h.date.getstr(6), "29.02.2000 23:59:59.999999");
    // Two minutes and half a second, in microseconds: 120000000 + 500000.
    EXPECT_EQ(h.sampling.us, 120500000);
    // The first channel ends at -3 + 10 = 7 and the second at 25. The largest end wins, and the 99
    // in the text is dropped.
    EXPECT_EQ(h.length, 25); // recomputed: offset 20 + length 5
    // Under a key without a star, runs of blanks, tabs and line breaks shrink to one blank and the
    // ends are trimmed.
    EXPECT_EQ(h.site, "Mt. Ruapehu west");
    // Of the three closing braces in the text, the first two stand for one brace in the value and
    // the third ends the entry.
    EXPECT_EQ(h.latitude, "-39.28}");
    EXPECT_EQ(h.longitude, "");
    EXPECT_EQ(h.height, "2797 m");
    // A starred key keeps its value verbatim, so the blanks at both ends and the CRLF stay.
    // Doubled braces are still undone: the pair becomes one brace, and the single one after the
    // blank closes the entry.
    EXPECT_EQ(h.comment, " two\r\nlines } ");
    // An assertion rather than an expectation, since the lines below index into the list and must
    // not run when a channel is absent.
    ASSERT_EQ(h.chans.size(), 2u);

    const chan& a = *h.chans[0];
    // The status of a channel whose description was read but whose data file has not been opened;
    // the check on a.stream below belongs with it.
    EXPECT_EQ(a.status, -8);
    EXPECT_EQ(a.mode, 1);
    EXPECT_EQ(a.offset, -3);
    EXPECT_EQ(a.length, 10);
    EXPECT_EQ(a.channel, -2);
    EXPECT_EQ(a.name, "X axis");
    EXPECT_EQ(a.unit, "nT");
    EXPECT_EQ(a.sensitivity, 2.5);
    EXPECT_EQ(a.scale, -1e-300);
    EXPECT_EQ(a.base, 150000000.0);
    EXPECT_EQ(a.rotation, -90.0);
    EXPECT_EQ(a.delay.us, 1250000);
    // Codes are held as numbers: u2 is 0, u3 is 1, f4 is 3 and txt is 4.
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.comment, " c ");
    // The entry holds a bare name, and the folder of the header's path is put in front of it.
    EXPECT_EQ(a.file, "/data/set/demo.x");
    EXPECT_FALSE(a.stream.is_open());

    const chan& b = *h.chans[1];
    EXPECT_EQ(b.status, -8);
    EXPECT_EQ(b.code, 4);
    // This section gives no channel number, and -1 is what a channel has until an entry sets it.
    // Scale and sensitivity likewise stay at 1 and base at 0.
    EXPECT_EQ(b.channel, -1);
    EXPECT_EQ(b.scale, 1.0);
    EXPECT_EQ(b.sensitivity, 1.0);
    EXPECT_EQ(b.base, 0.0);
    EXPECT_EQ(b.file, "/data/set/"); // empty name: the folder alone
}

// Pins the values that stand in for absent keys. Headers that leave entries out depend on them, so
// changing a default changes how such files are read.
TEST(HeaderFields, DefaultsWhenKeysAreMissing)
{
    Header r("[info] file{demo} [channel] code{f4} []");
    const ibvx& h = r.h;
    ASSERT_EQ(h.status, 0);
    EXPECT_EQ(h.version, 100);
    EXPECT_EQ(h.date.getstr(6), "01.01.2000 00:00:00.000000");
    EXPECT_EQ(h.sampling.us, 1000000);
    // Computed like any other length: the one channel has offset 0 and length 0, so it ends at 0.
    EXPECT_EQ(h.length, 0);
    EXPECT_EQ(h.comment, "");
    ASSERT_EQ(h.chans.size(), 1u);
    EXPECT_EQ(h.chans[0]->offset, 0);
    EXPECT_EQ(h.chans[0]->length, 0);
    EXPECT_EQ(h.chans[0]->channel, -1);
    EXPECT_EQ(h.chans[0]->code, 3);
    // A missing file entry gives the same result as an empty one, the folder alone.
    EXPECT_EQ(h.chans[0]->file, "/data/set/");
}

// Repeated keys are no error, and a second [info] section carries on with the same fields instead
// of resetting them. It has no file entry of its own here, yet the file check passes on the one
// from the first section.
TEST(HeaderFields, LaterValuesReplaceEarlierOnes)
{
    Header r("[info] site{a} site{b} file{demo} [channel] code{u2} channel{1} channel{2} "
             "[info] site{c} version{5} []");
    ASSERT_EQ(r.h.status, 0);
    EXPECT_EQ(r.h.site, "c");
    EXPECT_EQ(r.h.version, 5);
    // Both channel numbers stand in one section, so they make one channel holding the later
    // number, not two channels.
    ASSERT_EQ(r.h.chans.size(), 1u);
    EXPECT_EQ(r.h.chans[0]->channel, 2);
}

TEST(HeaderFields, LengthFromChannels)
{
    // Negative offsets count as they are; with only runs before index 0 the
    // data set is empty.
    Header neg(I + chan_with("offset{-8} length{3}") + E);
    ASSERT_EQ(neg.h.status, 0);
    // The run ends at -8 + 3 = -5, and the length stops at 0 instead of going negative.
    EXPECT_EQ(neg.h.length, 0);

    // The runs end at 4 + 6 = 10, 0 + 7 = 7 and -2 + 100 = 98. The longest run is thus not counted
    // in full, because two of its samples lie before index 0, and the length{1} in the text has no
    // say.
    Header r(I + " length{1}\n" + chan_with("offset{4} length{6}") + chan_with("length{7}") +
             chan_with("offset{-2} length{100}") + E);
    ASSERT_EQ(r.h.status, 0);
    EXPECT_EQ(r.h.length, 98);
    EXPECT_EQ(r.h.chans.size(), 3u);

    // 2147483000 + 647 is exactly the largest 32-bit int, the last end a run may have; one sample
    // more would be refused.
    Header top(I + chan_with("offset{2147483000} length{647}") + E);
    ASSERT_EQ(top.h.status, 0);
    EXPECT_EQ(top.h.length, 2147483647);
}

// The folder is whatever stands up to and including the last slash, backslash or drive colon, on
// any platform and with both kinds of slash mixed. The separator is kept as written and not turned
// into another.
TEST(HeaderFields, FolderPrefixOfTheHeaderPath)
{
    struct {
        const char* path;
        const char* base;
        const char* data_file;
    } cases[] = {
        {"demo", "demo", "d.1"},           {"a/b/demo", "demo", "a/b/d.1"},
        {"a\\b/demo", "demo", "a\\b/d.1"}, {"a/b\\demo", "demo", "a/b\\d.1"},
        {"D:demo", "demo", "D:d.1"},       {"D:/x/demo", "demo", "D:/x/d.1"},
    };
    for (const auto& c : cases) {
        ibvx h;
        // Set directly, without open, so these paths need not exist on the machine that runs the
        // test.
        h.file = c.path;
        std::istringstream is(std::string("[info] file{") + c.base +
                              "} [channel] code{u4} file{d.1} []");
        h.init(is);
        ASSERT_EQ(h.status, 0) << c.path;
        ASSERT_EQ(h.chans.size(), 1u);
        EXPECT_EQ(h.chans[0]->file, c.data_file) << c.path;
    }
}

TEST(HeaderFields, ReadingStopsAtTheFirstFailure)
{
    // The channel read before the failing one stays; the failing one is
    // dropped; fields read before the failure keep their values.
    Header r(I + " site{kept}\n" + chan_with("channel{1}") + chan_with("channel{2} file{../x}") +
             chan_with("channel{3}") + E);
    // The second channel is refused for the folder in its data file name, and the third, though
    // sound, is not read any more. That leaves one channel in the list.
    EXPECT_EQ(r.h.status, 18);
    EXPECT_EQ(r.h.site, "kept");
    ASSERT_EQ(r.h.chans.size(), 1u);
    EXPECT_EQ(r.h.chans[0]->channel, 1);
    // Drops the channels left over from the failed read and puts the header back to status 1, that
    // of a closed one, so the 18 is gone as well.
    r.h.clear_chans();
    EXPECT_EQ(r.h.status, 1);
    EXPECT_TRUE(r.h.chans.empty());
}

// init adds to the list and does not empty it. Clearing the channels of an earlier header is up to
// the caller; open does so, but code that calls init directly has to see to it.
TEST(HeaderFields, ChannelsAlreadyInTheListStay)
{
    ibvx h;
    h.file = kFile;
    std::istringstream one(I + chan_with("channel{1}") + E);
    h.init(one);
    ASSERT_EQ(h.status, 0);
    std::istringstream two(I + chan_with("channel{2}") + E);
    h.init(two);
    ASSERT_EQ(h.status, 0);
    ASSERT_EQ(h.chans.size(), 2u);
    EXPECT_EQ(h.chans[0]->channel, 1);
    EXPECT_EQ(h.chans[1]->channel, 2);
}

// Reading ends right behind the closing bracket of the end marker, so a caller can go on with
// whatever follows in the same stream.
TEST(HeaderFields, StreamStopsAfterTheEndMarker)
{
    ibvx h;
    h.file = kFile;
    std::istringstream is(I + "[ ]tail");
    h.init(is);
    ASSERT_EQ(h.status, 0);
    std::string rest;
    is >> rest;
    EXPECT_EQ(rest, "tail");
}

// ---------------------------------------------------------------------------
// The pieces: section markers, the key loop, one channel section.

TEST(SectionMarker, Rds)
{
    struct {
        std::string text;
        char result;
        // An int and not a char, so that EOF can be told from any character. In the row "x[info]"
        // it is the bracket: the character that was wrong has been taken from the stream.
        int next; // the character left to read next, or EOF
    } cases[] = {
        {"[info]x", 'i', 'x'},  {" \n\t[ \r\n Channel ]x", 'c', 'x'},
        {"[INFO]", 'i', EOF},   {"[X]", 'x', EOF},
        {"[7]", '7', EOF},      {"[]x", ' ', 'x'},
        {"[ \t\n]x", ' ', 'x'}, {"[]]", ' ', ']'},
        {"[[]x", '[', 'x'},     {"x[info]", 0, '['},
        {"{", 0, EOF},          {"", 0, EOF},
        {"[", 0, EOF},          {"[  ", 0, EOF},
        {"[info", 0, EOF},
    };
    ibvx h;
    for (const auto& c : cases) {
        std::istringstream is(c.text);
        EXPECT_EQ(h.rds(is), c.result) << c.text;
        // Reading up to the end of the text can leave the stream in a failed or end state, in
        // which peek gives EOF without looking. Clearing it first makes the check tell what is
        // really left.
        is.clear();
        EXPECT_EQ(is.peek(), c.next) << c.text;
    }
}

// rdkey reads entries until the bracket of the next marker and returns 0 there. Otherwise it
// returns -1 when the text ends inside the section, -2 for a key without its brace, -3 for a key
// not in the table and -4 for a refused value.
TEST(KeyLoop, Rdkey)
{
    struct {
        std::string text;
        int result;
        int a, b;
    } cases[] = {
        {"a{1} b{2}[", 0, 1, 2},
        {"  a {1}\n\nb\n{ 2 }  \n [x", 0, 1, 2},
        {"[", 0, 0, 0},
        {"b*{3}[", -3, 0, 0}, // "b*" is not "b"
        {"", -1, 0, 0},
        {"a{1}", -1, 1, 0},
        {"a{1} b", -1, 1, 0},
        {"a{1} b ", -1, 1, 0},
        {"a 1}[", -2, 0, 0},
        {"a*x{1}[", -2, 0, 0},
        {"c{1}[", -3, 0, 0},
        {"A{1}[", -3, 0, 0},
        {"a{x}[", -4, 0, 0},
        {"a{1", -4, 1, 0},
        {"a{5} b{99999999999}[", -4, 5, 2147483647},
    };
    for (const auto& c : cases) {
        // Fresh zeros for each row, so an expected 0 means that the entry was not stored.
        int a = 0, b = 0;
        // Each val ties a key to the variable its value goes to; rdkey finds the entry by key and
        // stores through that pointer, so the variables must outlive the call.
        val<int> va("a", &a), vb("b", &b);
        basic_val* table[] = {&va, &vb};
        std::istringstream is(c.text);
        // The first argument is the number of table entries and has to match the array, which
        // carries no length of its own.
        EXPECT_EQ(ibvx::rdkey(2, table, is), c.result) << c.text;
        EXPECT_EQ(a, c.a) << c.text;
        // A refused value can already have changed its field: "a{1" is refused for its missing
        // brace, yet leaves 1 in a. For b such leftovers are not compared.
        if (c.result != -4) {
            EXPECT_EQ(b, c.b) << c.text;
        }
    }

    // A stream that failed already ends the section at once.
    int a = 0;
    val<int> va("a", &a);
    basic_val* table[] = {&va};
    std::istringstream failed("a{1}[");
    // Fails the stream before rdkey sees it. The result is then 0, as at a regular section end, so
    // 0 alone does not prove that entries were read; a keeps its 0.
    failed.setstate(std::ios_base::failbit);
    EXPECT_EQ(ibvx::rdkey(1, table, failed), 0);
    EXPECT_EQ(a, 0);

    // The end of the text right after a value is the end of the text inside
    // a section, also when the value itself looked past its brace.
    for (const char* text : {"s{x}", "s{x} ", "s*{x}"}) {
        // Since two closing braces stand for one, a string value has to look at the character
        // after a brace, and at the end of the text this sets the stream's end flag. rdkey must
        // still answer -1 then, not the 0 of a stream that had failed before.
        std::string s1, s2;
        val<std::string> v1("s", &s1), v2("s*", &s2);
        basic_val* strings[] = {&v1, &v2};
        std::istringstream is(text);
        EXPECT_EQ(ibvx::rdkey(2, strings, is), -1) << text;
        // Each text fills one of the two strings, so joining them covers the plain and the starred
        // key with one check.
        EXPECT_EQ(s1 + s2, "x") << text;
    }

    // The star belongs to the key.
    std::string s;
    // The table holds the key with its star, and it is this spelling that is compared. It also
    // selects the verbatim reading that keeps the blanks in " x ".
    val<std::string> vs("s*", &s);
    basic_val* stars[] = {&vs};
    std::istringstream star("s*{ x }[");
    EXPECT_EQ(ibvx::rdkey(1, stars, star), 0);
    EXPECT_EQ(s, " x ");
}

// chan::init passes on the results of rdkey and adds -5 for a section that was read to its end but
// names no code. The channel's status is 21 for the former failures, 22 for the missing code and
// -8 on success.
TEST(ChannelSection, InitResultAndStatus)
{
    struct {
        std::string text;
        // Limits on the samples and on the data file name are reported as -4, like a value that
        // can't be read. With f4, length{600000000} would need 2400000000 bytes, which is above
        // 2^31.
        int result;
        int status;
    } cases[] = {
        {"code{f4}[", 0, -8},
        {"code{f4}", -1, 21},
        {"code{f4} x", -1, 21},
        {"code{f4} name x}[", -2, 21},
        {"nope{1}[", -3, 21},
        {"code*{f4}[", -3, 21},
        {"offset{x}[", -4, 21},
        {"name{a}[", -5, 22},
        {"code{}[", -5, 22},
        {"code{f4} file{../a}[", -4, 21},
        {"code{f4} file{a.bvx}[", -4, 21},
        {"code{f4} length{-1}[", -4, 21},
        {"code{f4} offset{2147483647} length{1}[", -4, 21},
        {"code{f4} length{600000000}[", -4, 21},
        {"code{xx} length{-1}[", -4, 21},
    };
    for (const auto& c : cases) {
        chan ch;
        // A value other than the default, set before init, to show that neither a good nor a
        // failed read touches the mode.
        ch.mode = 2;
        std::istringstream is(c.text);
        EXPECT_EQ(ch.init(is, "/f/"), c.result) << c.text;
        EXPECT_EQ(ch.status, c.status) << c.text;
        EXPECT_EQ(ch.mode, 2) << c.text;
    }

    // The code need not come first: here the name stands before it, and the section is accepted
    // all the same.
    chan ch;
    std::istringstream is("name{n} code{u2} file{n.7}[");
    ASSERT_EQ(ch.init(is, "/f/"), 0);
    // The folder is joined to the name as it is, with no separator added, so the caller has to
    // pass it with its slash at the end.
    EXPECT_EQ(ch.file, "/f/n.7");
    EXPECT_EQ(ch.code, 0);
    EXPECT_EQ(ch.name, "n");
    // Reading the description does not move the channel's position.
    EXPECT_EQ(ch.position, 0);
}

} // namespace
