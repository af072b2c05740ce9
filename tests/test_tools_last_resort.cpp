// The last resort of every subcommand: an exception that nothing expects
// ends it with one line naming the subcommand, what it was doing and on which
// file, and status 1; the exception's own text never reaches the user.
// Running out of memory keeps its own line. An exception comes from every
// allocation in turn (allocation_fault.h): each step of each subcommand is
// seen failing once.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "allocation_fault.h"
#include "bvxtool_testing.h"
#include "tools/cmd_doing.h"

namespace {

// Runs a subcommand through the last resort with allocation k throwing;
// rc -1 when it made fewer than k allocations.
btt::result run_failing_at(long k, bool bad_alloc, const char* sub, int (*cmd)(const bvxtool_args&),
                           const bvxtool_args& args)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    fault_as_bad_alloc = bad_alloc;
    fault_countdown = k;
    int rc = bt::run_guarded(sub, cmd, args);
    if (fault_countdown > 0) rc = -1;
    fault_countdown = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    btt::result r;
    r.rc = rc;
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

struct sweep_case {
    const char* sub;
    int (*cmd)(const bvxtool_args&);
    bvxtool_args args;
    std::set<std::string> output; // what it writes
};

TEST(last_resort, EveryStepFailsWithOneLineNamingItsFile)
{
    btt::temp_dir dir;
    // A day at 1 minute of three field channels.
    std::vector<double> v(1440);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 20000 + static_cast<double>(i % 17);
    btt::write_dataset(dir / "ds", "01.06.2021 00:00:00", 60000000, "ABC",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, v},
                        {2, "Y", "nT", 0, 0, 0.5, 1, 0, v},
                        {3, "Z", "nT", 3, 0, 1, 1, 0, v}});
    const std::set<std::string> inputs = {dir / "ds", dir / "ds.1", dir / "ds.2", dir / "ds.3"};
    const sweep_case cases[] = {
        {"info", cmd_info, {dir / "ds"}, {"standard output"}},
        {"check", cmd_check, {dir / "ds"}, {}},
        {"check", cmd_check, {dir.path()}, {dir.path(), dir / "ds.bvx"}}, // a folder's data sets
        {"export",
         cmd_export,
         {dir / "ds", "--format", "csv", "--out", dir / "x.csv"},
         {dir / "x.csv"}},
        {"export",
         cmd_export,
         {dir / "ds", "--format", "iaga2002", "--out", dir.path()},
         {dir / "abc20210601vmin.min"}},
        {"export",
         cmd_export,
         {dir / "ds", "--format", "miniseed", "--out", dir / "x.mseed", "--code", "X=UFN", "--code",
          "Y=UFE", "--code", "Z=UFZ"},
         {dir / "x.mseed"}},
        {"plot", cmd_plot, {dir / "ds", "--out", dir / "x.svg"}, {dir / "x.svg"}},
    };
    const std::regex last_resort("bvxtool ([a-z0-9-]+): unexpected internal error while "
                                 "(reading the arguments|listing|reading|writing)( (.*))?\n");
    for (const sweep_case& c : cases) {
        SCOPED_TRACE(std::string(c.sub) + " " + (c.args.size() > 2 ? c.args[2] : c.args[0]));
        std::set<std::string> named;
        long named_at = 0;
        for (long k = 1;; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            const btt::result r = run_failing_at(k, false, c.sub, c.cmd, c.args);
            if (r.rc < 0) break;
            // A step that reads through a stream takes the exception for a
            // failure of its own (the stream sets its failure bit) and
            // reports that in its own line. Never the exception's text,
            // never more than one line.
            ASSERT_TRUE(r.rc == 0 || r.rc == 1) << r.rc << r.err;
            EXPECT_EQ(r.err.find(fault_text), std::string::npos) << r.err;
            if (r.rc == 0) continue;
            ASSERT_TRUE(r.err.starts_with("bvxtool " + std::string(c.sub) + ": ")) << r.err;
            ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            std::smatch m;
            if (!std::regex_match(r.err, m, last_resort) || m[2] == "reading the arguments")
                continue;
            EXPECT_TRUE(inputs.count(m[4]) + c.output.count(m[4]) == 1) << r.err;
            named.insert(m[4]);
            if (named_at == 0) named_at = k;
        }
        // The note follows the work: the data set as it is opened, then
        // what is written.
        if (c.args[0] == dir / "ds") {
            EXPECT_EQ(named.count(dir / "ds"), 1u);
        }
        for (const std::string& f : c.output) EXPECT_EQ(named.count(f), 1u) << f;
        // Running out of memory at such a step keeps its own line.
        ASSERT_GT(named_at, 0);
        const btt::result r = run_failing_at(named_at, true, c.sub, c.cmd, c.args);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, "bvxtool " + std::string(c.sub) + ": out of memory\n");
    }
}

// The import runs its reading on threads, which hand an exception to the
// main one: the line names the output folder. Each run gets a folder of its
// own, since a run that fails inside the work folder's setup leaves it
// behind (the next run into that folder removes it, once this process, which
// still holds its lock, has ended). Every 16th allocation: each run takes
// buffers of several MiB and writes a data set of ten channels.
TEST(last_resort, ImportNamesItsOutputFolder)
{
    btt::temp_dir dir;
    const std::string in = std::string(QUILLON_SOURCE_DIR) + "/tests/data/lemi424-native";
    int named = 0;
    for (long k = 1;; k += 16) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const std::string out = dir / std::to_string(k);
        ASSERT_TRUE(btt::fs::create_directory(out));
        const btt::result r = run_failing_at(k, false, "import-lemi424", cmd_import_lemi424,
                                             {in, "--out", out, "--station", "NM1", "--jobs", "2"});
        if (r.rc < 0) break;
        ASSERT_TRUE(r.rc == 0 || r.rc == 1) << r.rc << r.err;
        EXPECT_EQ(r.err.find(fault_text), std::string::npos) << r.err;
        if (r.rc == 0) continue;
        // The last line; lines of the summary come before it when the
        // exception comes while the summary is written.
        ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        if (last ==
            "bvxtool import-lemi424: unexpected internal error while importing into " + out + "\n")
            ++named;
        else
            EXPECT_EQ(last, "bvxtool import-lemi424: unexpected internal error while reading "
                            "the arguments\n");
    }
    EXPECT_GT(named, 15);
}

} // namespace
