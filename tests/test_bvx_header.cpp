// Typed header values, the escaping of strings, the path rules, the header
// model's defaults and the header text written byte for byte.
#include "datafile/bvx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>
#include "testsupport/temp_folder.h"

// Both functions are declared by hand at global scope, ahead of the unnamed namespace. Inside that
// namespace the same lines would declare separate internal functions, and the calls in the path
// test would not link.
std::string bvx_basename(const std::string& path);
std::string bvx_folder(const std::string& path);

namespace fs = std::filesystem;

namespace {

// Returns the whole file as it lies on disk. A file that cannot be opened gives an empty string,
// so a comparison with non-empty text still fails.
std::string read_file(const fs::path& p)
{
    // Binary mode keeps "\r\n" and sample bytes unchanged on platforms that translate line ends.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class tmpdir : public ::testing::Test {
protected:
    // Must stay declared before dir, because members are initialised in declaration order and dir
    // asks tmp for its path.
    temp_folder tmp{"bvx_hdr"};
    fs::path dir = tmp.path();
};

// ---------------------------------------------------------------------------
// Typed values

// What one set() leaves: the value's text form, read_status, the stream's
// state and the characters left unread.
struct outcome {
    // Text of the target itself, not of val::get(), so it also shows what a failed read left
    // behind.
    std::string value;
    // 1 after a read that reached its closing brace, -2 after one that did not succeed; -1 is the
    // state before the first read.
    int status;
    // fail() is also true when badbit is set, so an expected bad of true comes with a fail of
    // true.
    bool fail, bad;
    std::string rest;
};

// Reads one value from input into a target that starts as init. Passing an init other than the
// default shows whether a read overwrites the old value or leaves it alone.
template <class T> outcome run(const std::string& key, const std::string& input, T init = T())
{
    std::istringstream is(input);
    T target = init;
    val<T> v(key, &target);
    EXPECT_EQ(v.read_status, -1);
    const bool r = v.set(is, '}');
    // set() returns true exactly when it leaves read_status at 1, so callers may test either one.
    EXPECT_EQ(r, v.read_status == 1);
    outcome o;
    std::ostringstream os;
    os << target;
    o.value = os.str();
    o.status = v.read_status;
    // Both flags have to be copied before clear() below wipes them. The iterators then take the
    // remaining characters straight from the stream's buffer.
    o.fail = is.fail();
    o.bad = is.bad();
    is.clear();
    o.rest.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
    return o;
}

// Uses EXPECT rather than ASSERT, so one wrong outcome shows every field that differs. Failures
// are reported at the lines in here, so the calling case has to be found from the printed values.
void expect(const outcome& o, const std::string& value, int status, bool fail, bool bad,
            const std::string& rest)
{
    EXPECT_EQ(o.value, value);
    EXPECT_EQ(o.status, status);
    EXPECT_EQ(o.fail, fail);
    EXPECT_EQ(o.bad, bad);
    EXPECT_EQ(o.rest, rest);
}

// White space is accepted on both sides of a number, and the brace that ends it is consumed. What
// stays unread after a failure depends on where the parsing stopped.
TEST(TypedValue, Numbers)
{
    expect(run<int>("n", "12}x"), "12", 1, false, false, "x");
    expect(run<int>("n", " 12 }"), "12", 1, false, false, "");
    expect(run<int>("n", "12\n}"), "12", 1, false, false, "");
    expect(run<int>("n", "-7}"), "-7", 1, false, false, "");
    expect(run<int>("n", "12x}"), "12", -2, false, false, "}"); // stray character consumed
    // Nothing numeric to read: the stream operator stores 0 over the initial 5, sets failbit and
    // leaves the text in place.
    expect(run<int>("n", "abc}", 5), "0", -2, true, false, "abc}");
    // Too large for an int: the digits are consumed, the target gets the largest int and failbit
    // is set, which leaves just the brace.
    expect(run<int>("n", "99999999999}"), "2147483647", -2, true, false, "}");
    // The number itself is read, but the input ends before a closing brace, so the status is still
    // -2.
    expect(run<int>("n", "12"), "12", -2, true, false, "");
    expect(run<double>("d", " 0.5 }"), "0.5", 1, false, false, "");
    expect(run<double>("d", "1e-5}"), "1e-05", 1, false, false, "");
    expect(run<double>("d", "-2.5e3\t}"), "-2500", 1, false, false, "");
}

// A key ending in '*' keeps the text verbatim. Other keys drop white space at both ends and turn
// each inner run of it into one space. In both forms "}}" stands for one brace and a single '}'
// ends the value.
TEST(TypedValue, Strings)
{
    const std::string text = "  Hel lo \n  world  }";
    expect(run<std::string>("site", text), "Hel lo world", 1, false, false, "");
    expect(run<std::string>("comment*", text), "  Hel lo \n  world  ", 1, false, false, "");
    expect(run<std::string>("site", "a}}b}rest"), "a}b", 1, false, false, "rest");
    expect(run<std::string>("comment*", "a}}b}rest"), "a}b", 1, false, false, "rest");
    // Braces are paired from the left: the first two give one '}', the third ends the value.
    expect(run<std::string>("site", "}}}"), "}", 1, false, false, "");
    expect(run<std::string>("comment*", "}}}"), "}", 1, false, false, "");
    // An empty value is a successful read and replaces the old text.
    expect(run<std::string>("site", "}", "old"), "", 1, false, false, "");
    // Without a closing brace the read fails, yet the target keeps what was gathered up to the end
    // of input, still normalised for a plain key and verbatim for the next one.
    expect(run<std::string>("site", "\t}} x\r\n"), "} x", -2, true, false, "");
    expect(run<std::string>("comment*", "ab\r\n"), "ab\r\n", -2, true, false, "");
    // An empty key counts as a plain one, and a lone '*' is enough to ask for verbatim text.
    expect(run<std::string>("", " a  b }"), "a b", 1, false, false, "");
    expect(run<std::string>("*", " a  b }"), " a  b ", 1, false, false, "");
    expect(run<std::string>("site", "\xc2\xb5T}"), "\xc2\xb5T", 1, false, false, "");
}

// Unlike numbers, a date or duration that cannot be read sets badbit and resets the target: a date
// to unset, which prints as nothing, and a duration to 0s.
TEST(TypedValue, DatesAndDurations)
{
    expect(run<DT::date>("date", "01.01.2000 00:00:00}"), "01.01.2000 00:00:00.000000", 1, false,
           false, "");
    // A line break between date and time is accepted, as are single-digit days and months; the
    // output pads them and shows six decimals.
    expect(run<DT::date>("date", " 9.3.2020\n12:30:00.25 }"), "09.03.2020 12:30:00.250000", 1,
           false, false, "");
    expect(run<DT::date>("date", "}"), "", -2, true, true, "}");
    expect(run<DT::date>("date", "1.1.2000 0:0:0"), "", -2, true, true, ""); // no closing brace
    // Month 13 is refused after the text has been taken from the stream, so only the brace is
    // left.
    expect(run<DT::date>("date", "1.13.2000 0:0:0}"), "", -2, true, true, "}");
    expect(run<DT::time>("sampling", "1m 30s}"), "1m 30s", 1, false, false, "");
    // A tab or line break between the parts of a duration is refused, although a date may contain
    // a line break. The initial 5 microseconds do not survive the failure.
    expect(run<DT::time>("sampling", "1m\t30s}", DT::time{5}), "0s", -2, true, true, "}");
    expect(run<DT::time>("sampling", "1m\n30s}"), "0s", -2, true, true, "}");
    expect(run<DT::time>("sampling", "}"), "0s", -2, true, true, "}");

    // the input operators alone leave the '}' in the stream, and a stream that
    // failed before reads nothing and ends up bad
    std::istringstream is("1s}");
    DT::time t;
    is >> t;
    EXPECT_TRUE(is.good());
    EXPECT_EQ(t.us, 1000000);
    EXPECT_EQ(is.peek(), '}');
    std::istringstream failed("1s}");
    failed.setstate(std::ios::failbit);
    DT::date d;
    // A value other than -1, so that the -1 checked below must come from the operator, which marks
    // the date unset even when it reads nothing.
    d.us = 5;
    failed >> d;
    EXPECT_EQ(d.us, -1);
    EXPECT_TRUE(failed.bad());
    EXPECT_FALSE(failed.eof());
}

// get() returns text only while read_status is 1 and formats the target at the time of the call.
// One stream feeds several reads here: "7}" and "8x}" go to the int, "1e-05}" and "1}" to the
// double.
TEST(TypedValue, GetFormatsOnlyAfterARead)
{
    int n = 42;
    val<int> vi("n", &n);
    EXPECT_EQ(vi.get(), ""); // never read: empty, whatever the target holds
    std::istringstream is("7}8x}1e-05}1}");
    is >> static_cast<basic_val&>(vi); // the input operator uses '}'
    EXPECT_EQ(vi.read_status, 1);
    EXPECT_EQ(vi.get(), "7");
    n = 9;
    EXPECT_EQ(vi.get(), "9"); // rebuilt from the target
    // Reads the 8 and stops at the stray x. The stream itself stays usable, as with "12x}" above,
    // so the later reads can go on from it.
    vi.set(is, '}');
    EXPECT_EQ(vi.read_status, -2);
    EXPECT_EQ(vi.get(), "");
    is.get(); // the '}' left after the stray x
    double x = 0;
    val<double> vd("x", &x);
    vd.set(is, '}');
    EXPECT_EQ(vd.get(), "1e-05");
    vd.set(is, '}');
    EXPECT_EQ(vd.get(), "1");

    DT::date date;
    val<DT::date> vdate("date", &date);
    std::istringstream ds("15.03.2020 12:00:00.5}");
    vdate.set(ds, '}');
    EXPECT_EQ(vdate.get(), "15.03.2020 12:00:00.500000");
    DT::time time;
    val<DT::time> vtime("delay", &time);
    // A bare number is taken as seconds: 90 comes back as 1m 30s.
    std::istringstream ts("90}");
    vtime.set(ts, '}');
    EXPECT_EQ(vtime.get(), "1m 30s");
    std::string s;
    val<std::string> vs("name", &s);
    std::istringstream ss("a}}b}");
    vs.set(ss, '}');
    EXPECT_EQ(vs.get(), "a}b"); // unescaped

    // the table of base pointers the reader uses
    std::vector<basic_val*> table = {new val<int>("a", &n), new val<std::string>("b*", &s)};
    EXPECT_EQ(table[1]->key, "b*");
    // Deleting through the base pointer relies on basic_val having a virtual destructor. The
    // targets n and s are locals of this test and are not owned by the table.
    for (basic_val* b : table) delete b;
}

TEST(TypedValue, OutputOperators)
{
    // wrstr holds a pointer to the string, so the string has to outlive the output expression;
    // here s lives until the lambda returns.
    auto w = [](const std::string& s) {
        std::ostringstream os;
        os << wrstr{&s};
        return os.str();
    };
    // Each brace is doubled on its own: one becomes two and the closing pair becomes four. An
    // opening '{' needs no escape, as the case further down shows.
    EXPECT_EQ(w("a}b}}"), "a}}b}}}}");
    EXPECT_EQ(w(""), "");
    EXPECT_EQ(w("}"), "}}");
    EXPECT_EQ(w("{x}\n"), "{x}}\n");
    std::ostringstream os;
    DT::date unset;
    DT::date d;
    d.set("1 jan 2000 0:0:0");
    // 3600500000 microseconds are one hour and half a second. The zero minutes are left out and
    // the fraction has no leading zero, hence "1h .5s", while a zero duration still prints "0s".
    os << unset << "|" << d << "|" << DT::time{} << "|" << DT::time{3600500000};
    EXPECT_EQ(os.str(), "|01.01.2000 00:00:00.000000|0s|1h .5s");

    // escaping and verbatim reading give back any string
    const std::string nasty = "}}{ a }\n}\r\n\t";
    // The single brace added here ends the value. Those inside the string are doubled, so the
    // reader cannot stop early at one of them.
    std::istringstream is(w(nasty) + "}");
    std::string back;
    val<std::string> v("comment*", &back);
    EXPECT_TRUE(v.set(is, '}'));
    EXPECT_EQ(back, nasty);
}

// ---------------------------------------------------------------------------
// Paths and the header model

TEST(Paths, BaseNameAndFolder)
{
    // The split comes after the last '/' or '\\', whichever is further right. Without either, a
    // colon splits only as the second character, like a drive letter: "D:demo" is split, "ab:c" is
    // not. In each row folder and base joined give back the path.
    struct {
        const char *path, *base, *folder;
    } cases[] = {
        {"/data/out/stn1", "stn1", "/data/out/"},
        {"stn1", "stn1", ""},
        {"D:demo", "demo", "D:"},
        {"D:", "", "D:"},
        {"C:\\x\\y", "y", "C:\\x\\"},
        {"a\\b/c", "c", "a\\b/"},
        {"a/b\\c", "c", "a/b\\"},
        {"dir/", "", "dir/"},
        {"", "", ""},
        {":x/y", "y", ":x/"},
        {"ab:c", "ab:c", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bvx_basename(c.path), c.base) << c.path;
        EXPECT_EQ(bvx_folder(c.path), c.folder) << c.path;
    }
}

TEST(HeaderModel, DefaultsAndChannelList)
{
    // A new model has an unset date and a sampling of 0; the usable defaults come only with
    // init().
    ibvx h;
    EXPECT_EQ(h.status, 1);
    EXPECT_TRUE(h.chans.empty());
    EXPECT_LT(h.date.us, 0);
    EXPECT_EQ(h.sampling.us, 0);
    EXPECT_EQ(h.file, "");
    h.close();
    EXPECT_EQ(h.status, 1);

    h.file = "x/y";
    h.mode = 2;
    // The channels must come from new, because clear_chans() deletes them.
    h.chans.push_back(new chan("x/y", 1, 3, 0, 2));
    h.chans.push_back(nullptr); // skipped when deleting
    h.chans.push_back(new chan("x/y", 2, 3, 0, 2));
    h.length = 5;
    h.version = 3;
    h.comment = h.site = h.latitude = h.longitude = h.height = "s";
    // Resets the header fields to their defaults but keeps file, mode and the channel list, so old
    // channels have to be removed separately with clear_chans().
    h.init();
    EXPECT_EQ(h.status, 15);
    EXPECT_EQ(h.length, 0);
    EXPECT_EQ(h.version, 100);
    // Dates are held in microseconds: 730425 days of 86400 seconds, which puts day zero at 1 March
    // of year 0.
    EXPECT_EQ(h.date.us, 63108720000000000); // 1 January 2000
    EXPECT_EQ(h.sampling.us, 1000000);
    // The joined text is empty only if all five strings are.
    EXPECT_EQ(h.comment + h.site + h.latitude + h.longitude + h.height, "");
    EXPECT_EQ(h.file, "x/y");
    EXPECT_EQ(h.mode, 2);
    EXPECT_EQ(h.chans.size(), 3u);
    h.clear_chans();
    EXPECT_TRUE(h.chans.empty());
    EXPECT_EQ(h.status, 1);
}

// ---------------------------------------------------------------------------
// Header text

// The header the converter writes for one day of station stn.
const char* const golden_day = "#bvxTXT0\n"
                               "[info]\n"
                               " version{100}\n"
                               " date{09.03.2020 00:00:00.000000}\n"
                               " sampling{1s}\n"
                               " length{86400}\n"
                               " channels{3}\n"
                               " site{stn}\n"
                               " latitude{}\n"
                               " longitude{}\n"
                               " height{}\n"
                               " comment*{LEMI-025 }\n"
                               " file{stn_20200309}\n"
                               "[channel]\n"
                               " offset{0}\n"
                               " length{86400}\n"
                               " channel{1}\n"
                               " name{X}\n"
                               " unit{nT}\n"
                               " sensitivity{1}\n"
                               " scale{1}\n"
                               " base{0}\n"
                               " rotation{0}\n"
                               " delay{0s}\n"
                               " code{f4}\n"
                               " comment*{}\n"
                               " file{stn_20200309.1}\n"
                               "[channel]\n"
                               " offset{0}\n"
                               " length{86400}\n"
                               " channel{2}\n"
                               " name{Y}\n"
                               " unit{nT}\n"
                               " sensitivity{1}\n"
                               " scale{1}\n"
                               " base{0}\n"
                               " rotation{0}\n"
                               " delay{0s}\n"
                               " code{f4}\n"
                               " comment*{}\n"
                               " file{stn_20200309.2}\n"
                               "[channel]\n"
                               " offset{0}\n"
                               " length{86400}\n"
                               " channel{3}\n"
                               " name{Z}\n"
                               " unit{nT}\n"
                               " sensitivity{1}\n"
                               " scale{1}\n"
                               " base{0}\n"
                               " rotation{0}\n"
                               " delay{0s}\n"
                               " code{f4}\n"
                               " comment*{}\n"
                               " file{stn_20200309.3}\n"
                               "[]\n";

// Writes a full day of three channels and compares the header with golden_day character by
// character. A change in field order, spacing or number format shows up here.
TEST_F(tmpdir, GoldenDayHeader)
{
    const std::string path = (dir / "stn_20200309").string();
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        EXPECT_EQ(fs::file_size(path + ".bvx"), 0u); // created empty
        // fields set in another order than they are written
        d.comment = "LEMI-025 ";
        d.site = "stn";
        d.sampling.us = 1000000;
        ASSERT_TRUE(d.date.set("09.03.2020 00:00:00"));
        d.length = 86400;
        // The double that equals the float marker for missing values; it is stored as 0x7F167699,
        // low byte first, as the check of the first four bytes below shows.
        const std::vector<double> missing(86400, 1.9999999360571385e38);
        const char* names[3] = {"X", "Y", "Z"};
        for (int ch = 1; ch <= 3; ++ch) {
            // Sample code 3 appears in the header as "f4", four bytes a sample, which makes each
            // file 86400 * 4 = 345600 bytes long.
            chan* c = d.add(ch, 3, 0);
            ASSERT_NE(c, nullptr);
            c->unit = "nT";
            c->name = names[ch - 1];
            ASSERT_EQ(d.write(ch, 86400, missing.data()), 0);
        }
        const double v = 12.5;
        // Sample positions count from 0, so 86399 is the last one of the day: the value is
        // replaced in place and the file does not grow.
        ASSERT_EQ(d.rewrite(2, 1, &v, 86399), 0);
        // destroying the data set closes it
    }
    // Read only after the block above has ended, since the header file stays empty until the data
    // set is closed.
    EXPECT_EQ(read_file(path + ".bvx"), golden_day);
    int lines = 0;
    for (char ch : std::string(golden_day)) lines += ch == '\n';
    // One magic line, 12 for the info block, 14 for each of three channels and the closing "[]": 1
    // + 12 + 42 + 1 = 56.
    EXPECT_EQ(lines, 56);
    for (int ch = 1; ch <= 3; ++ch)
        EXPECT_EQ(fs::file_size(path + "." + std::to_string(ch)), 345600u);
    const std::string y = read_file(path + ".2");
    EXPECT_EQ(y.substr(0, 4), "\x99\x76\x16\x7f");
    // Sample 86399 starts at byte 4 * 86399 = 345596. The length 4 has to be given because the
    // expected text begins with zero bytes, which would otherwise end it at once.
    EXPECT_EQ(y.substr(345596), std::string("\x00\x00\x48\x41", 4)); // 12.5f
}

// Puts values at the edge of what the header can express and checks that the writer passes them on
// without refusing or correcting them. The same text is expected from wrs() and from the file that
// close() leaves.
TEST_F(tmpdir, AwkwardHeader)
{
    // The braces are part of the file name, so they get escaped in each file{} field derived from
    // it: "set{1}" is written as "set{1}}".
    const std::string path = (dir / "set{1}").string();
    bvx d;
    ASSERT_TRUE(d.create(path));
    d.version = 7;
    d.date = DT::date(); // unset: written empty
    d.sampling.us = 0;   // written, refused only on reading
    d.length = 12;       // written as held
    d.site = "Mt. {Big} }";
    d.latitude = "47.5\xc2\xb0 N";
    d.height = "  12 m  ";
    d.comment = "line1\nline2 }\r\n\tend}";
    chan* a = d.add(7, 4, 3);
    a->unit = "\xc2\xb5T";
    a->sensitivity = 0.5;
    a->scale = 1e-05;
    // Numbers are written with six significant digits, so -123456789 becomes -1.23457e+08 and the
    // exact value cannot be recovered from the header.
    a->base = -123456789;
    a->rotation = 1234567;
    a->delay.us = 90000000;
    // A negative channel number and an unknown sample code are both accepted. The number goes into
    // the file name as ".-3" and the code is written as "***".
    chan* b = d.add(-3, -1, 0);
    b->name = "a}b}}";
    b->scale = std::numeric_limits<double>::quiet_NaN();
    b->base = std::numeric_limits<double>::infinity();
    b->rotation = -0.0;
    ASSERT_TRUE(b->delay.set("1d 2h 3m 4.5s"));
    b->comment = "}";
    chan* c = d.add(2, 3, 0);
    // Changed after add(), which shows that the header takes code, length and file from the
    // channel's fields when it is written: code 5 has no name and gives "***", and length 4
    // appears although no sample was written.
    c->code = 5;
    c->length = 4;
    // Only the base name reaches the header, here "x.2"; the backslash counts as a folder
    // separator.
    c->file = "C:\\elsewhere\\x.2";
    const std::string want = "#bvxTXT0\n"
                             "[info]\n"
                             " version{7}\n"
                             " date{}\n"
                             " sampling{0s}\n"
                             " length{12}\n"
                             " channels{3}\n"
                             " site{Mt. {Big}} }}}\n"
                             " latitude{47.5\xc2\xb0 N}\n"
                             " longitude{}\n"
                             " height{  12 m  }\n"
                             " comment*{line1\nline2 }}\r\n\tend}}}\n"
                             " file{set{1}}}\n"
                             "[channel]\n"
                             " offset{3}\n"
                             " length{0}\n"
                             " channel{7}\n"
                             " name{}\n"
                             " unit{\xc2\xb5T}\n"
                             " sensitivity{0.5}\n"
                             " scale{1e-05}\n"
                             " base{-1.23457e+08}\n"
                             " rotation{1.23457e+06}\n"
                             " delay{1m 30s}\n"
                             " code{txt}\n"
                             " comment*{}\n"
                             " file{set{1}}.7}\n"
                             "[channel]\n"
                             " offset{0}\n"
                             " length{0}\n"
                             " channel{-3}\n"
                             " name{a}}b}}}}}\n"
                             " unit{}\n"
                             " sensitivity{1}\n"
                             " scale{nan}\n"
                             " base{inf}\n"
                             " rotation{-0}\n"
                             " delay{1d 2h 3m 4.5s}\n"
                             " code{***}\n"
                             " comment*{}}}\n"
                             " file{set{1}}.-3}\n"
                             "[channel]\n"
                             " offset{0}\n"
                             " length{4}\n"
                             " channel{2}\n"
                             " name{}\n"
                             " unit{}\n"
                             " sensitivity{1}\n"
                             " scale{1}\n"
                             " base{0}\n"
                             " rotation{0}\n"
                             " delay{0s}\n"
                             " code{***}\n"
                             " comment*{}\n"
                             " file{x.2}\n"
                             "[]\n";
    // the writer's output does not depend on the stream's settings
    std::ostringstream os;
    os.precision(2);
    // With these settings taken over, a length of 12 would come out as 0xc and the scales would be
    // cut to two digits.
    os << std::hex << std::showpoint;
    d.wrs(os, 0);
    EXPECT_EQ(os.str(), want);
    std::ostringstream bz;
    d.wrs(bz, 1);
    // The second argument of wrs() changes just the eight-character magic at the start; the text
    // after it is the same and is not compressed here.
    EXPECT_EQ(bz.str(), "#bvxBZ20" + want.substr(8));
    std::ostringstream one;
    c->wrs(one);
    const std::size_t last = want.rfind("[channel]");
    // A channel writes its own block without the end mark, so the three characters of "[]\n" are
    // taken off the expected text.
    EXPECT_EQ(one.str(), want.substr(last, want.size() - last - 3));
    EXPECT_TRUE(d.close(0));
    EXPECT_EQ(read_file(path + ".bvx"), want);
    EXPECT_EQ(d.status, 1);
    // close() empties the channel list, so a, b and c must not be used after it.
    EXPECT_TRUE(d.chans.empty());
}

// What one data set writes has to come back through the reader, apart from the white space that
// plain keys do not keep.
TEST_F(tmpdir, WrittenHeaderReadsBack)
{
    const std::string path = (dir / "rt").string();
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        d.site = "  two \n words ";
        d.comment = "keep  this }\nexactly\r\n";
        d.date.set("15.03.2020 12:00:00.5");
        d.sampling.us = 250000;
        chan* c = d.add(4, 1, 10);
        c->name = "{x}";
        // 0.125 is exact in binary and fits in six digits, so the round trip through text can be
        // compared for equality.
        c->scale = 0.125;
        c->delay.us = 1500000;
        const double v[3] = {1, 2, 3};
        ASSERT_EQ(d.write(4, 3, v), 0);
        ASSERT_TRUE(d.close(0));
    }
    ibvx r;
    // The reader takes the full name with ".bvx", whereas create() is given the path without it.
    ASSERT_TRUE(r.open(path + ".bvx"));
    // The header holds the site with its spaces and line break; they are reduced on reading. The
    // comment keeps them because its key ends in '*'.
    EXPECT_EQ(r.site, "two words");
    EXPECT_EQ(r.comment, "keep  this }\nexactly\r\n");
    EXPECT_EQ(r.date.getstr(6), "15.03.2020 12:00:00.500000");
    EXPECT_EQ(r.sampling.us, 250000);
    // The channel starts at offset 10 and has 3 samples, so the data set reaches to 13 although
    // the test never sets a length.
    EXPECT_EQ(r.length, 13);
    ASSERT_EQ(r.chans.size(), 1u);
    EXPECT_EQ(r.chans[0]->name, "{x}");
    EXPECT_EQ(r.chans[0]->code, 1);
    EXPECT_EQ(r.chans[0]->offset, 10);
    EXPECT_EQ(r.chans[0]->length, 3);
    EXPECT_EQ(r.chans[0]->scale, 0.125);
    // The header stores just "rt.4"; the reader puts the header's own folder in front, so a data
    // set can be moved as long as its files stay together.
    EXPECT_EQ(r.chans[0]->file, path + ".4");
    EXPECT_EQ(r.chans[0]->delay.us, 1500000);
}

} // namespace
