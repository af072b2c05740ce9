// The built program refusing what it cannot turn into a sound data set:
// station names and dates a header would not give back, day files that are
// not regular files, and value tokens that are not numbers (stored as
// missing and counted, as are records left out).
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "converter/quillon.h"
#include "datafile/bvx.h"
#include "quillon_testing.h"

namespace {

// Runs the program, killed by SIGALRM after a few seconds should it block.
qt::run_result run_bounded(const std::vector<std::string>& args, const qt::fs::path& scratch)
{
    return qt::run_program(args, scratch, -1, 5);
}

const std::string two_records = "h\n00 00 00 1 2 3\n00 00 02 1 2 3\n";

} // namespace

// Refused before anything is read or written: status 2, one line naming the
// reason. Allowed names give a data set that the header reader opens again.
TEST(Refusals, StationNamesTheHeaderCannotGiveBack)
{
    const struct {
        std::string station;
        const char* reason; // nullptr: allowed
    } cases[] = {
        {" S", "it begins with a blank"},
        {"a  b", "it holds two blanks in a row"},
        {"a\tb", "it holds a tab"},
        {"a\nb", "it holds a line break"},
        {"sub/ S", "it begins with a blank"},
        {"a b", nullptr},
        {"S ", nullptr},
        {"", nullptr},
        {"sub/S", nullptr},
        {"a\\b", nullptr},
        {"\xc5\x81\xc3\xb3"
         "d\xc5\xba",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.station + "]");
        qt::temp_dir d;
        qt::fs::create_directories(d / "in");
        qt::fs::create_directories(d / "out" / "sub");
        qt::write_file(d / "in" / "20200309.dat", two_records);
        auto r = run_bounded({(d / "in").string(), (d / "out").string(), c.station}, d.path());
        const std::string base = (d / "out").string() + "/" + c.station + "_20200309";
        if (c.reason != nullptr) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("The station name cannot be used: ") + c.reason +
                                 " (a data set's header would not give it back)\n");
            EXPECT_EQ(std::distance(qt::fs::recursive_directory_iterator(d / "out"),
                                    qt::fs::recursive_directory_iterator()),
                      1); // only "sub"
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            ibvx h;
            EXPECT_TRUE(h.open(base + ".bvx")) << h.status;
            EXPECT_EQ(h.status, 0);
            EXPECT_EQ(h.chans.size(), 3u);
        }
    }
}

// A day file dated before the data sets' range (year 0, January): stopped
// before the data set is created, nothing written.
TEST(Refusals, DateOutsideTheRangeOfADataSet)
{
    qt::temp_dir d;
    qt::fs::create_directories(d / "in");
    qt::fs::create_directories(d / "out");
    qt::write_file(d / "in" / "00000115.dat", "h\n10 00 00 1 2 3\n10 00 05 1 2 3\n");
    auto r = run_bounded({(d / "in").string(), (d / "out").string(), "S"}, d.path());
    const std::string file = (d / "in/00000115.dat").string();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0% ..........\nReading: " + file +
                         "\n20% ..........\nReading done!\nSampling: 1s\nNumber of samples: 6\n");
    EXPECT_EQ(r.err, "--- Start time : \n--- End time: \nthe date of " + file +
                         " is outside the range of a data set\n");
    EXPECT_TRUE(qt::fs::is_empty(d / "out"));
}

// A FIFO or a device named like a day file is refused at once, without
// waiting for a writer and without reading; the run stops there.
TEST(Refusals, DayFileThatIsNotARegularFile)
{
    for (const char* kind : {"fifo", "/dev/zero", "/dev/null"}) {
        SCOPED_TRACE(kind);
        qt::temp_dir d;
        qt::fs::create_directories(d / "in");
        qt::fs::create_directories(d / "out");
        const auto day = d / "in" / "20200309.dat";
        if (std::string(kind) == "fifo")
            ASSERT_EQ(::mkfifo(day.c_str(), 0644), 0);
        else
            qt::fs::create_symlink(kind, day);
        auto r = run_bounded({(d / "in").string(), (d / "out").string(), "S"}, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "0% ..........\nReading: " + day.string() + "\n");
        EXPECT_EQ(r.err, "\n  Error opening LEMI-424 txt file \nnot a regular file: " +
                             day.string() + "\n");
        EXPECT_TRUE(qt::fs::is_empty(d / "out"));
        // The line reader of the library refuses it the same way.
        std::vector<std::string> lines{"stale"};
        EXPECT_FALSE(quillon::read(day.string(), lines));
        EXPECT_TRUE(lines.empty());
    }
}

// Values that are not numbers as a whole are stored as missing, never as 0
// or a truncated number; numbers beyond the double range stay numbers (and
// are missing in f4 as before). Records outside the span or whose time does
// not parse are left out. Both are counted after the data set is written.
TEST(Refusals, ValuesThatAreNotNumbersAndRecordsLeftOut)
{
    qt::temp_dir d;
    qt::fs::create_directories(d / "in");
    qt::fs::create_directories(d / "out");
    const std::string text = "LEMI-424\n"
                             "10 00 00 1.5 abc 2\n"         // line 2: one
                             "09 59 59 7 7 7\n"             // 3: before the start
                             "10 00 01 nan inf 1,5\n"       // 4: three
                             "xx 00 01 1 2 3\n"             // 5: time does not parse
                             "10 00 02 12abc 1.5e 1e5.3\n"  // 6: three
                             "10 00 03 0x1A -.5e+1 1e400\n" // 7: one; -5; beyond the range
                             "10 00 04 + 5. -\n"            // 8: two; 5
                             "10 00 09 9 9 9";
    qt::write_file(d / "in" / "20200309.dat", text);
    auto r = run_bounded({(d / "in").string(), (d / "out").string(), "S"}, d.path());
    const std::string file = (d / "in/20200309.dat").string();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0% ..........\nReading: " + file +
                         "\n20% ..........\nReading done!\nSampling: 1s\nNumber of samples: 10\n"
                         "Output: " +
                         (d / "out").string() + "/S_20200309\nDone!\n");
    EXPECT_EQ(r.err, "--- Start time : 09.03.2020 10:00:00.000\n"
                     "--- End time: 09.03.2020 10:00:09.000\n"
                     "10 values that are not numbers stored as missing in " +
                         file +
                         " (first: line 2)\n"
                         "2 records left out of " +
                         file + ": time outside the span or not readable (first: line 3)\n");
    const std::string M = qt::f4_missing;
    const std::string base = (d / "out/S_20200309").string();
    const std::string gap = M + M + M + M, nine = qt::f4(9.0f);
    EXPECT_EQ(qt::read_file(base + ".1"), qt::f4(1.5f) + M + M + M + M + gap + nine);
    EXPECT_EQ(qt::read_file(base + ".2"), M + M + M + qt::f4(-5.0f) + qt::f4(5.0f) + gap + nine);
    EXPECT_EQ(qt::read_file(base + ".3"), qt::f4(2.0f) + M + M + M + M + gap + nine);
}

// Nothing to report, nothing printed: a clean file keeps today's messages.
TEST(Refusals, CleanFileAddsNoLines)
{
    qt::temp_dir d;
    qt::fs::create_directories(d / "in");
    qt::fs::create_directories(d / "out");
    qt::write_file(d / "in" / "20200309.dat", "h\n00 00 00 1 2 3\n00 00 01 -1.5e2 1e-400 .5\n");
    auto r = run_bounded({(d / "in").string(), (d / "out").string(), "S"}, d.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "--- Start time : 09.03.2020 00:00:00.000\n"
                     "--- End time: 09.03.2020 00:00:01.000\n");
    EXPECT_EQ(qt::read_file(d / "out/S_20200309.1"), qt::f4(1) + qt::f4(-150));
    EXPECT_EQ(qt::read_file(d / "out/S_20200309.2"), qt::f4(2) + qt::f4(0)); // below the range
    EXPECT_EQ(qt::read_file(d / "out/S_20200309.3"), qt::f4(3) + qt::f4(0.5f));
}
