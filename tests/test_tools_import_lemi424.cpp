// bvxtool import-lemi424's command line: its usage errors, options
// (--max-span, --jobs), the summary and error lines it prints and the
// statuses it ends with, --help on a full device, and the built program
// stopped by a signal in the middle of a replace. What the import does is
// held to in the test_lemi424_import*.cpp tests of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "datafile/bvx.h"
#include "tests/bvxtool_testing.h"
#include "tests/child_process.h"
#include "tests/logger_days.h"
#include "testsupport/lemi424_import_model.h"
#include "testsupport/temp_folder.h"
#include "tools/bvxtool.h"

namespace fs = std::filesystem;

namespace {

const std::string sample_dir = QUILLON_SOURCE_DIR "/tests/data/lemi424-native";
// What every line of the command begins with.
const std::string says = "bvxtool import-lemi424: ";

// 2020-10-04 and 2021-03-01 00:00:00 UTC: 18539 and 18687 days after
// 1970-01-01.
constexpr std::int64_t oct4 = 18539LL * 86400;
constexpr std::int64_t mar1 = 18687LL * 86400;

// A record line of the logger (16 fields) for time t, its values v + i / 1000.
std::string rec(std::int64_t t, int v)
{
    return import_model::text_of({true, t, v});
}

class ImportLemi424Command : public ::testing::Test {
protected:
    temp_folder tmp{"import-lemi424-command"};
    fs::path in = tmp.path() / "in", out = tmp.path() / "out";

    void SetUp() override
    {
        fs::create_directories(in);
        fs::create_directories(out);
    }
    void fresh_out() const
    {
        fs::remove_all(out);
        fs::create_directories(out);
    }
    void put(const std::string& name, const std::string& text) const
    {
        std::ofstream(in / name, std::ios::binary) << text;
    }
    btt::result run(const std::vector<std::string>& args) const
    {
        return btt::run(cmd_import_lemi424, args);
    }
    // The import of `inputs` into out as station STN, with more arguments.
    btt::result import(std::vector<std::string> inputs,
                       const std::vector<std::string>& extra = {}) const
    {
        for (const char* a : {"--out", "", "--station", "STN"})
            inputs.push_back(*a == '\0' ? out.string() : a);
        inputs.insert(inputs.end(), extra.begin(), extra.end());
        return run(inputs);
    }
    std::vector<std::string> out_names() const
    {
        std::vector<std::string> n;
        for (auto& e : fs::directory_iterator(out)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
};

} // namespace

// The lines the import prints: the files and lines read and why lines were
// skipped (each reason with its first place), the files without a record,
// records earlier than the line before, merged and conflicting records, a
// line a day (with the data set it went into, for day files), and what was
// written; singular and plural; and the lines of a run that fails.
TEST_F(ImportLemi424Command, SummaryLines)
{
    const std::string i = in.string(), o = out.string();
    const std::int64_t mar1_end = mar1 + 86400, mar3 = mar1 + 2 * 86400;
    const struct {
        const char* what;
        std::function<void()> setup;
        std::vector<std::string> inputs, extra;
        int status;
        std::string err;
    } cases[] = {
        {"the shipped recording, day files",
         [] {},
         {sample_dir},
         {},
         0,
         says + "1 file, 59 lines read, 0 skipped\n" + says +
             "2020-10-04: 59 records from 00:00:00 to 00:00:59, 1 second missing -> "
             "STN_20201004\n" +
             says + "1 data set written into " + o + "\n"},
        {"the shipped recording, a span",
         [] {},
         {sample_dir},
         {"--span"},
         0,
         says + "1 file, 59 lines read, 0 skipped\n" + says +
             "2020-10-04: 59 records from 00:00:00 to 00:00:59, 1 second missing\n" + says + o +
             "/STN_20201004.bvx written: 60 samples\n"},
        {"a line skipped for each reason",
         [&] {
             put("g.TXT", "hello world\n"
                          "2020 10 04 00 00 02 1 2 3.3.3 4 5 6 7 8 9 10\n"
                          "2020 13 04 00 00 02 1 2 3 4 5 6 7 8 9 10\n" +
                              std::string((1 << 20) + 5, 'x') + "\n" + rec(oct4 + 4, 1));
         },
         {i + "/g.TXT"},
         {},
         0,
         says +
             "1 file, 5 lines read, 4 skipped: 1 not 16 or 24 fields (first: g.TXT line 1); "
             "1 unreadable field (first: g.TXT line 2); 1 impossible date or time (first: g.TXT "
             "line 3); 1 line too long (first: g.TXT line 4)\n" +
             says + "2020-10-04: 1 record from 00:00:04 to 00:00:04, 0 seconds missing -> " +
             "STN_20201004\n" + says + "1 data set written into " + o + "\n"},
        {"one of each, from a folder and a file in it named again",
         [&] {
             put("202010040000.TXT", rec(oct4 + 1, 1) + rec(oct4, 0) + rec(oct4 + 2, 2));
             put("202010040001.TXT", rec(oct4 + 1, 1) + rec(oct4 + 2, 5));
             put("202010050000.TXT", "junk\n");
             put("notes.TXT", rec(oct4 + 3, 3));
         },
         {i, i + "/202010040000.TXT"},
         {},
         0,
         says + "3 files, 6 lines read, 1 skipped: 1 not 16 or 24 fields (first: " +
             "202010050000.TXT line 1)\n" + says + i + "/202010050000.TXT: no records\n" + says +
             "1 record earlier than the line before (first: 202010040000.TXT line 2); placed by "
             "their own time\n" +
             says + "1 identical record of a second already read merged\n" + says +
             "1 record with different values for a second already read, the later file's kept; "
             "first: 2020-10-04 00:00:02 (202010040000.TXT, 202010040001.TXT)\n" +
             says + "2020-10-04: 3 records from 00:00:00 to 00:00:02, 0 seconds missing -> " +
             "STN_20201004\n" + says + "1 data set written into " + o + "\n"},
        {"several of each, a span with a day without records",
         [&] {
             put("202103012359.TXT", rec(mar1_end - 2, 2) + rec(mar1_end - 4, 4) +
                                         rec(mar1_end - 1, 1) + rec(mar1_end - 3, 3));
             put("202103030000.TXT", rec(mar3, 0) + rec(mar3 + 1, 1));
             put("202103030001.TXT", rec(mar3, 0) + rec(mar3 + 1, 1));
             put("202103030002.TXT", rec(mar3, 7) + rec(mar3 + 1, 8));
         },
         {i},
         {"--span"},
         0,
         says + "4 files, 10 lines read, 0 skipped\n" + says +
             "2 records earlier than the line before (first: 202103012359.TXT line 2); placed by "
             "their own time\n" +
             says + "2 identical records of a second already read merged\n" + says +
             "2 records with different values for a second already read, the later file's kept; "
             "first: 2021-03-03 00:00:00 (202103030000.TXT, 202103030002.TXT), 2021-03-03 "
             "00:00:01 (202103030000.TXT, 202103030002.TXT)\n" +
             says + "2021-03-01: 4 records from 23:59:56 to 23:59:59, 0 seconds missing\n" + says +
             "2021-03-02: no records, 86400 seconds missing\n" + says +
             "2021-03-03: 2 records from 00:00:00 to 00:00:01, 0 seconds missing\n" + says + o +
             "/STN_20210301-20210303.bvx written: 86406 samples\n"},
        {"no records in the input",
         [&] { put("junk.TXT", "not a record\n2021 03 01\n"); },
         {i + "/junk.TXT"},
         {},
         1,
         says +
             "1 file, 2 lines read, 2 skipped: 2 not 16 or 24 fields (first: junk.TXT line 1)\n" +
             says + i + "/junk.TXT: no records\n" + says +
             "no records in the input: nothing written\n"},
        {"a data set that cannot be written after one that was",
         [&] {
             put("202103010000.TXT", rec(mar1, 1) + rec(mar1 + 86400, 2));
             fs::create_directories(out / "STN_20210302.bvx");
         },
         {i + "/202103010000.TXT"},
         {},
         1,
         says + "cannot replace " + o + "/STN_20210302.bvx: it is a folder\n" + says +
             "the 1 data set written before is complete\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(in);
        fs::create_directories(in);
        fresh_out();
        c.setup();
        const btt::result r = import(c.inputs, c.extra);
        EXPECT_EQ(r.rc, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Wrong usage (status 2, with the pointer to --help), and an output folder or
// input that cannot be used (status 1): one line says why, nothing is
// written.
TEST_F(ImportLemi424Command, BadInputsFailCleanly)
{
    const fs::path dir = tmp.path();
    put("ok.TXT", rec(mar1, 1));
    put("junk.TXT", "not a record\n2021 03 01\n");
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "withfolder" / "202103010000.TXT");
    std::ofstream(dir / "file") << "x";
    const std::string o = out.string(), ok = (in / "ok.TXT").string(),
                      junk = (in / "junk.TXT").string();
    struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{},
         2,
         "bvxtool import-lemi424: no input files or folders\n"
         "see 'bvxtool import-lemi424 --help'\n"},
        {{ok, "--out", o}, 2, "--station NAME is required"},
        {{ok, "--station", "S"}, 2, "--out DIR is required"},
        {{"--out", o, "--station", "S"}, 2, "no input"},
        {{ok, "--out", o, "--station", "S", "--bogus"}, 2, "unknown option --bogus"},
        {{ok, "--out", o, "--station", "a/b"}, 2, "station name"},
        {{ok, "--out", o, "--station", "S", "--span", "--day-files"}, 2, "exclude"},
        {{ok, "--out"}, 2, "--out needs a value"},
        {{(dir / "missing.TXT").string(), "--out", o, "--station", "S"},
         1,
         "missing.TXT: No such file or directory"},
        {{ok, "--out", (dir / "nowhere").string(), "--station", "S"},
         1,
         "nowhere: No such file or directory"},
        {{ok, "--out", (dir / "file").string(), "--station", "S"}, 1, "file: not a folder"},
        {{(dir / "empty").string(), "--out", o, "--station", "S"}, 1, "no LEMI-424 files"},
        {{(dir / "withfolder").string(), "--out", o, "--station", "S"},
         1,
         "202103010000.TXT: a folder where a LEMI-424 file is expected"},
        {{junk, "--out", o, "--station", "S"}, 1, "no records in the input"},
    };
    for (auto& c : cases) {
        std::string all;
        for (auto& a : c.args) all += a + " ";
        SCOPED_TRACE(all);
        const btt::result r = run(c.args);
        EXPECT_EQ(r.rc, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.status == 1 && c.args[0] != junk) { // one line says why
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_TRUE(out_names().empty());
    }
}

// --max-span DAYS (or --max-span=DAYS) with --span: a span over it is
// refused in one line naming both ends and their files, status 1, nothing
// written; day files are not limited by it. --max-span and --jobs take a
// whole number from 1 (--jobs at most 256), else a usage error; the data
// sets and every line printed are the same whatever --jobs.
TEST_F(ImportLemi424Command, MaxSpanAndJobs)
{
    put("202010040000.TXT", rec(oct4 + 5, 1));
    put("204010040000.TXT", rec(oct4 + 7305LL * 86400 + 7, 2));
    btt::result r = import({in.string()}, {"--span"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, says + "the span from 2020-10-04 00:00:05 (" +
                         (in / "202010040000.TXT").string() + ") to 2040-10-04 00:00:07 (" +
                         (in / "204010040000.TXT").string() +
                         ") is longer than 367 days (--max-span); nothing written\n");
    EXPECT_TRUE(out_names().empty());
    // Longer than a data set can hold at all (20 years).
    r = import({in.string()}, {"--span", "--max-span", "99999"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.starts_with(says + "the span from ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("is too long for one data set; import it without --span\n"))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(out_names().empty());

    // Two days and a second apart: over a limit of 2, within one of 3.
    fs::remove_all(in);
    fs::create_directories(in);
    put("202010040000.TXT", rec(oct4, 1) + rec(oct4 + 2 * 86400 + 1, 2));
    r = import({in.string()}, {"--span", "--max-span=2"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("is longer than 2 days (--max-span)"), std::string::npos) << r.err;
    EXPECT_TRUE(out_names().empty());
    r = import({in.string()}, {"--span", "--max-span", "3"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(out_names().size(), 11u);
    // Day files are not limited by it.
    fresh_out();
    r = import({in.string()}, {"--max-span", "1"});
    EXPECT_EQ(r.rc, 0) << r.err;

    for (const char* bad : {"0", "-1", "x", "", "1.5", "1e3"}) {
        r = import({in.string()}, {"--span", "--max-span", bad});
        EXPECT_EQ(r.rc, 2) << bad;
        EXPECT_NE(r.err.find("--max-span needs a whole number of days"), std::string::npos)
            << r.err;
    }
    for (const char* bad : {"0", "x", "", "257", "99999999999"}) {
        r = import({in.string()}, {"--jobs", bad});
        EXPECT_EQ(r.rc, 2) << bad;
        EXPECT_NE(r.err.find("--jobs needs a whole number from 1 to 256, not '"), std::string::npos)
            << r.err;
    }

    // The same output whatever --jobs, given either way.
    const auto run_with = [&](const std::vector<std::string>& jobs) {
        fresh_out();
        const btt::result j = import({in.string()}, jobs);
        std::string all = std::to_string(j.rc) + "\n" + j.err;
        for (const auto& [name, bytes] : snapshot(out)) all += "== " + name + "\n" + bytes;
        return all;
    };
    const std::string one = run_with({"--jobs", "1"});
    EXPECT_NE(one.find("2 data sets written"), std::string::npos) << one;
    EXPECT_EQ(run_with({"--jobs", "2"}), one);
    EXPECT_EQ(run_with({"--jobs=5"}), one);
}

// A station name that a data set's header would not give back is a usage
// error; other names, blanks, backslashes and UTF-8 among them, name the
// data sets.
TEST_F(ImportLemi424Command, StationNamesTheHeaderCannotGiveBack)
{
    put("202010040000.TXT", rec(oct4, 1) + rec(oct4 + 1, 2));
    const struct {
        std::string station;
        const char* reason;
    } refused[] = {{" S", "it begins with a blank"},
                   {"a  b", "it holds two blanks in a row"},
                   {"a\tb", "it holds a tab"},
                   {"a\nb", "it holds a line break"}};
    for (const auto& c : refused) {
        const btt::result r = run({in.string(), "--out", out.string(), "--station", c.station});
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.err, (std::string("bvxtool import-lemi424: the station name cannot "
                                      "be used: ") +
                          c.reason +
                          " (a data set's header would not give it back)\n"
                          "see 'bvxtool import-lemi424 --help'\n"))
            << r.err;
        EXPECT_TRUE(out_names().empty());
    }
    for (const std::string station : {"a b", "S ",
                                      "\xc5\x81\xc3\xb3"
                                      "d\xc5\xba",
                                      "a\\b"}) {
        fs::remove_all(out);
        fs::create_directories(out);
        const btt::result r = run({in.string(), "--out", out.string(), "--station", station});
        ASSERT_EQ(r.rc, 0) << r.err;
        ibvx h;
        EXPECT_TRUE(h.open((out / (station + "_20201004.bvx")).string())) << station;
        EXPECT_EQ(h.length, 2);
    }
}

TEST_F(ImportLemi424Command, HelpOnAFullDeviceFails)
{
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ::dup2(full, 1);
    ::close(full);
    const int status = cmd_import_lemi424({"--help"});
    std::clearerr(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(status, 1);
}

// SIGTERM (a batch system's time limit) or SIGINT sent to the built program
// while it replaces a data set, with its reading threads alive (--jobs 2) and
// every rename slowed so that the signal lands inside the replace: whichever
// thread the system hands it to, it takes effect after that replace. The
// program ends by the signal, leaving no recovery folder, lock file or work
// folder, and every data set there byte for byte as a run without signals
// writes it.
TEST_F(ImportLemi424Command, SignalsTakeEffectAfterTheReplaceOnEveryThread)
{
    const fs::path days = tmp.path() / "days";
    write_logger_days(days, 1, 4, 9, 600);
    const fs::path alone = tmp.path() / "alone"; // a run without signals
    fs::create_directories(alone);
    ASSERT_EQ(run({days.string(), "--out", alone.string(), "--station", "STN"}).rc, 0);
    const folder_files all = snapshot(alone);
    ASSERT_EQ(all.size(), 6u * 11);
    int signalled = 0;
    for (int sig : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        fs::remove_all(out);
        fs::create_directories(out);
        child::limits lim;
        lim.seconds = 20;
        child::started started =
            child::start_program(lim,
                                 {BVXTOOL_EXE, "import-lemi424", days.string(), "--out",
                                  out.string(), "--station", "STN", "--jobs", "2"},
                                 child::shim_env("", 20000));
        // The first replace begins when its recovery folder appears.
        bool replacing = false;
        for (int i = 0; i < 20000 && !replacing; ++i) {
            for (const auto& e : fs::directory_iterator(out))
                if (e.path().filename().string().ends_with(".bvx-replace")) replacing = true;
            if (!replacing) ::usleep(200);
        }
        ASSERT_TRUE(replacing);
        ::kill(started.pid, sig);
        const child::result r = child::finish(started);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        if (r.status == 128 + sig) ++signalled;
        const folder_files now = snapshot(out);
        for (const auto& [n, b] : now) {
            // No recovery folder, lock file or work folder; nothing but whole
            // data sets.
            EXPECT_TRUE(all.contains(n) && b == all.at(n)) << n;
        }
        // Each data set there is whole: its header and its ten data files.
        EXPECT_EQ(now.size() % 11, 0u);
    }
    EXPECT_EQ(signalled, 4);
}
