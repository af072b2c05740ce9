// import-lemi424: records placed in their own day whatever the order of
// files and lines (against a plain model), the span judged before anything
// is written, inputs that are not regular files, station names a header
// would not give back, and --help on a full device.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/bvxtool_testing.h"
#include "tests/child_process.h"
#include "testsupport/lemi424_import_model.h"
#include "testsupport/temp_folder.h"
#include "tools/bvxtool.h"

namespace fs = std::filesystem;
using import_model::file_spec;
using import_model::line_spec;

namespace {

// 2020-10-04 00:00:00 UTC: 18539 days after 1970-01-01.
constexpr std::int64_t oct4 = 18539LL * 86400;

struct result {
    int status;
    std::string err;
};

class ImportOrder : public ::testing::Test {
protected:
    temp_folder tmp{"import-order"};
    fs::path in = tmp.path() / "in", out = tmp.path() / "out";

    void SetUp() override
    {
        fs::create_directories(in);
        fs::create_directories(out);
        // Nothing here may block: a test that hangs is killed and fails.
        ::alarm(60);
    }
    void TearDown() override { ::alarm(0); }

    void write(const std::vector<file_spec>& files) const
    {
        for (const file_spec& f : files) {
            std::ofstream o(in / f.name, std::ios::binary);
            for (const line_spec& l : f.lines) o << import_model::text_of(l);
        }
    }

    // Runs the subcommand with standard error caught.
    result run(std::vector<std::string> args) const
    {
        const btt::result r = btt::run(cmd_import_lemi424, args);
        return {r.rc, r.err};
    }
    result import(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args = {in.string(), "--out", out.string(), "--station", "STN"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    std::vector<std::string> out_names() const
    {
        std::vector<std::string> n;
        for (auto& e : fs::directory_iterator(out)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
};

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

line_spec rec(std::int64_t t, int v)
{
    return {true, t, v};
}

// Random files over three days, lines in runs with steps back and forth,
// duplicates and conflicts across files, junk lines.
std::vector<file_spec> random_files(std::mt19937_64& rng)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    std::vector<file_spec> files;
    const int nfiles = 1 + pick(4);
    for (int f = 0; f < nfiles; ++f) {
        file_spec s;
        s.name = "2020100" + std::to_string(f) + "0000.TXT";
        std::int64_t t = oct4 + 86400 - 40 + pick(86400 * 2);
        for (int n = pick(30); n > 0; --n) {
            const int what = pick(20);
            if (what == 0) {
                s.lines.push_back({false, 0, pick(100)});
                continue;
            }
            if (what == 1)
                t -= 1 + pick(60); // a step back
            else if (what == 2)
                t += 86400 - 30 + pick(60); // about a day on
            else if (what == 3)
                t -= 86400; // a day back
            else
                t += pick(3);
            t = std::clamp<std::int64_t>(t, oct4, oct4 + 3 * 86400 - 1);
            s.lines.push_back(rec(t, pick(3)));
        }
        files.push_back(s);
    }
    return files;
}

} // namespace

// A clock resync from 10-05 00:00:01 back to 10-04 23:59:58, and a file that
// starts on 10-07 and steps back into 10-06: every record lands in its own
// day, and the summary says so.
TEST_F(ImportOrder, RecordsSteppingBackAcrossMidnightLandInTheirDay)
{
    const std::int64_t oct5 = oct4 + 86400, oct6 = oct5 + 86400, oct7 = oct6 + 86400;
    const std::vector<file_spec> files = {
        {"202010042359.TXT",
         {rec(oct5 - 3, 1), rec(oct5, 2), rec(oct5 + 1, 3), rec(oct5 - 2, 4), rec(oct5 - 1, 5),
          rec(oct5 + 2, 6)}},
        {"202010070000.TXT",
         {rec(oct7, 7), rec(oct7 + 1, 8), rec(oct6 + 100, 9), rec(oct7 + 2, 10)}},
    };
    write(files);
    for (bool span : {false, true}) {
        SCOPED_TRACE(span ? "--span" : "--day-files");
        fs::remove_all(out);
        fs::create_directories(out);
        const result r =
            import(span ? std::vector<std::string>{"--span"} : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "2 files, 10 lines read, 0 skipped\n")) << r.err;
        EXPECT_TRUE(has(r.err, "2 records earlier than the line before (first: "
                               "202010042359.TXT line 4)"))
            << r.err;
        EXPECT_TRUE(
            has(r.err, "2020-10-04: 3 records from 23:59:57 to 23:59:59, 0 seconds missing"))
            << r.err;
        EXPECT_TRUE(has(r.err, "2020-10-05: 3 records from 00:00:00 to 00:00:02")) << r.err;
        EXPECT_TRUE(has(r.err, "2020-10-06: 1 record from 00:01:40 to 00:01:40")) << r.err;
        EXPECT_TRUE(has(r.err, "2020-10-07: 3 records from 00:00:00 to 00:00:02")) << r.err;
        EXPECT_FALSE(has(r.err, "already written")) << r.err;
        EXPECT_EQ(import_model::check(out.string(), "STN", import_model::expect(files), span), "");
    }
}

// Random files over three days, lines in runs with steps back and forth,
// duplicates and conflicts across files, junk lines: the data sets and the
// summary's counts agree with the model, in both modes.
TEST_F(ImportOrder, RandomFilesAgreeWithTheModel)
{
    std::mt19937_64 rng(424);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        for (auto& e : fs::directory_iterator(in)) fs::remove(e.path());
        const std::vector<file_spec> files = random_files(rng);
        write(files);
        const import_model::expectation e = import_model::expect(files);
        for (bool span : {false, true}) {
            fs::remove_all(out);
            fs::create_directories(out);
            const result r =
                import(span ? std::vector<std::string>{"--span"} : std::vector<std::string>{});
            if (e.value.empty()) {
                EXPECT_EQ(r.status, 1) << r.err;
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(import_model::check(out.string(), "STN", e, span), "") << r.err;
            std::int64_t junk = 0;
            for (auto& f : files)
                for (auto& l : f.lines) junk += !l.record;
            ASSERT_TRUE(has(r.err, std::to_string(e.lines) + (e.lines == 1 ? " line" : " lines") +
                                       " read, " + std::to_string(junk) + " skipped"))
                << r.err;
            ASSERT_EQ(has(r.err, " of a second already read merged"), e.merged > 0) << r.err;
            if (e.merged > 0) {
                ASSERT_TRUE(
                    has(r.err, std::to_string(e.merged) +
                                   (e.merged == 1 ? " identical record " : " identical records ")))
                    << r.err;
            }
            if (e.conflicts > 0) {
                ASSERT_TRUE(has(r.err, std::to_string(e.conflicts) +
                                           (e.conflicts == 1 ? " record with different values"
                                                             : " records with different values")))
                    << r.err;
            }
            for (const auto& [day, n] : e.per_day) {
                const std::string d = import_model::stamp(day);
                const std::string date =
                    d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
                ASSERT_TRUE(has(r.err, date + ": " + std::to_string(n) +
                                           (n == 1 ? " record " : " records ")))
                    << r.err;
            }
            // Nothing but the data sets is left in the output folder.
            for (const std::string& n : out_names()) ASSERT_TRUE(n.starts_with("STN_")) << n;
        }
    }
}

// The number of threads changes nothing: the data sets (every byte of
// every file) and the summary are those of a single-threaded run, on random
// files with conflicts and on a file that keeps records aside.
TEST_F(ImportOrder, ThreadsGiveTheSameBytes)
{
    auto snapshot = [&](const std::vector<std::string>& extra) {
        fs::remove_all(out);
        fs::create_directories(out);
        const result r = import(extra);
        std::string all = "status " + std::to_string(r.status) + "\n" + r.err;
        for (const std::string& n : out_names())
            all += "\n== " + n + "\n" + btt::slurp((out / n).string());
        return all;
    };
    std::mt19937_64 rng(4242);
    // Fewer rounds under the sanitizers, where every day buffer costs much
    // more to set up.
    for (int round = 0; round < (QUILLON_TEST_ASAN ? 8 : 24); ++round) {
        SCOPED_TRACE(round);
        for (auto& e : fs::directory_iterator(in)) fs::remove(e.path());
        std::vector<file_spec> files = random_files(rng);
        if (round == 0) { // more runs of one day than a file's index holds
            file_spec busy{"202010050000.TXT", {}};
            for (int k = 0; k < 5000; ++k)
                busy.lines.push_back(rec(oct4 + (k % 2) * 86400 + k, k % 3));
            files.push_back(busy);
        }
        write(files);
        for (const char* mode : {"--day-files", "--span"}) {
            SCOPED_TRACE(mode);
            const std::string one = snapshot({mode, "--jobs", "1"});
            EXPECT_EQ(snapshot({mode, "--jobs", "2"}), one);
            EXPECT_EQ(snapshot({mode, "--jobs=5"}), one);
        }
    }
}

// A file that changes day on almost every line (more runs than are indexed
// one by one) keeps the rest of its records aside: the same result, beside a
// second file that conflicts with it.
TEST_F(ImportOrder, FileChangingDayOnEveryLine)
{
    file_spec a{"202010040000.TXT", {}}, b{"202010050000.TXT", {}};
    for (int i = 0; i < 9000; ++i) {
        a.lines.push_back(rec(oct4 + (i % 3) * 86400 + i / 3, i % 5));
        if (i % 7 == 0) a.lines.push_back({false, 0, 0});
    }
    for (int i = 0; i < 300; ++i) b.lines.push_back(rec(oct4 + 86400 + 2 * i, 1));
    const std::vector<file_spec> files = {a, b};
    write(files);
    const import_model::expectation e = import_model::expect(files);
    for (bool span : {false, true}) {
        fs::remove_all(out);
        fs::create_directories(out);
        const result r =
            import(span ? std::vector<std::string>{"--span"} : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(import_model::check(out.string(), "STN", e, span), "");
        EXPECT_TRUE(has(r.err, "2 files, " + std::to_string(e.lines) + " lines read, " +
                                   std::to_string(9000 / 7 + 1) + " skipped"))
            << r.err;
        EXPECT_TRUE(has(r.err, std::to_string(e.conflicts) + " records with different values"))
            << r.err;
    }
}

// --span judges the span before writing: over --max-span DAYS (default 367)
// it stops with both ends and their files, and nothing is written.
TEST_F(ImportOrder, SpanOverTheLimitIsRefusedBeforeWriting)
{
    write({{"202010040000.TXT", {rec(oct4 + 5, 1)}},
           {"204010040000.TXT", {rec(oct4 + 7305LL * 86400 + 7, 2)}}});
    result r = import({"--span"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bvxtool import-lemi424: the span from 2020-10-04 00:00:05 (" +
                         (in / "202010040000.TXT").string() + ") to 2040-10-04 00:00:07 (" +
                         (in / "204010040000.TXT").string() +
                         ") is longer than 367 days (--max-span); nothing written\n");
    EXPECT_TRUE(out_names().empty());

    // Longer than a data set can hold at all (20 years): refused before
    // writing too.
    r = import({"--span", "--max-span", "99999"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "is too long for one data set; import it without --span")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(out_names().empty());

    // Two days and a second apart: over a limit of 2, within one of 3.
    for (auto& e : fs::directory_iterator(in)) fs::remove(e.path());
    write({{"202010040000.TXT", {rec(oct4, 1), rec(oct4 + 2 * 86400 + 1, 2)}}});
    r = import({"--span", "--max-span=2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "is longer than 2 days (--max-span)")) << r.err;
    EXPECT_TRUE(out_names().empty());
    r = import({"--span", "--max-span", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(out_names().size(), 11u);
    // Day files are not limited by it.
    fs::remove_all(out);
    fs::create_directories(out);
    r = import({"--max-span", "1"});
    EXPECT_EQ(r.status, 0) << r.err;

    for (const char* bad : {"0", "-1", "x", "", "1.5", "1e3"}) {
        r = import({"--span", "--max-span", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(has(r.err, "--max-span needs a whole number of days")) << r.err;
    }
    for (const char* bad : {"0", "x", "", "257", "99999999999"}) {
        r = import({"--jobs", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(has(r.err, "--jobs needs a whole number from 1 to 256, not '")) << r.err;
    }
}

// A FIFO or a device where a LEMI-424 file is expected, given or in a
// folder: refused at once with one line and status 1, never waited on.
TEST_F(ImportOrder, InputsThatAreNotRegularFiles)
{
    const fs::path fifo_dir = tmp.path() / "fifo", dev_dir = tmp.path() / "dev";
    fs::create_directories(fifo_dir);
    fs::create_directories(dev_dir);
    ASSERT_EQ(::mkfifo((fifo_dir / "202010040000.TXT").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dev_dir / "202010040000.TXT");
    write({{"202010040000.TXT", {rec(oct4, 1)}}});
    const std::vector<std::string> inputs = {fifo_dir.string(), dev_dir.string(),
                                             (fifo_dir / "202010040000.TXT").string(),
                                             (dev_dir / "202010040000.TXT").string(), "/dev/null"};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const result r = run(
            {(in / "202010040000.TXT").string(), input, "--out", out.string(), "--station", "S"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(has(r.err, "not a file") || has(r.err, "neither a file nor a folder") ||
                    has(r.err, "not a regular file"))
            << r.err;
        EXPECT_TRUE(out_names().empty());
    }
}

TEST_F(ImportOrder, StationNamesTheHeaderCannotGiveBack)
{
    write({{"202010040000.TXT", {rec(oct4, 1), rec(oct4 + 1, 2)}}});
    const struct {
        std::string station;
        const char* reason;
    } refused[] = {{" S", "it begins with a blank"},
                   {"a  b", "it holds two blanks in a row"},
                   {"a\tb", "it holds a tab"},
                   {"a\nb", "it holds a line break"}};
    for (const auto& c : refused) {
        const result r = run({in.string(), "--out", out.string(), "--station", c.station});
        EXPECT_EQ(r.status, 2);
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
        const result r = run({in.string(), "--out", out.string(), "--station", station});
        ASSERT_EQ(r.status, 0) << r.err;
        ibvx h;
        EXPECT_TRUE(h.open((out / (station + "_20201004.bvx")).string())) << station;
        EXPECT_EQ(h.length, 2);
    }
}

TEST_F(ImportOrder, HelpOnAFullDeviceFails)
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
