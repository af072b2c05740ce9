// The logger-file import: records placed in their own day whatever the order
// of files and lines (against a plain model), the same result on any number
// of threads, the span judged before anything is written, and inputs that
// are not regular files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "lemi424/lemi424.h"
#include "tests/child_process.h"
#include "tests/lemi424_import_testing.h"
#include "testsupport/lemi424_import_model.h"
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;
using import_model::file_spec;
using import_model::line_spec;
using import_testing::describe;

namespace {

// 2020-10-04 00:00:00 UTC: 18539 days after 1970-01-01.
constexpr std::int64_t oct4 = 18539LL * 86400;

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
    void fresh_out() const
    {
        fs::remove_all(out);
        fs::create_directories(out);
    }

    void write(const std::vector<file_spec>& files) const
    {
        for (const file_spec& f : files) {
            std::ofstream o(in / f.name, std::ios::binary);
            for (const line_spec& l : f.lines) o << import_model::text_of(l);
        }
    }

    // Imports the input folder into out.
    lemi424::import_result import(bool span = false, int jobs = 1,
                                  std::int64_t max_span_days = lemi424::default_max_span_days) const
    {
        lemi424::import_options opt = import_testing::options({in.string()}, out, span, jobs);
        opt.max_span_days = max_span_days;
        return lemi424::import_files(opt);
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

// The day of a time, by the import's own count.
const lemi424::day_report& day_at(const lemi424::import_result& r, std::int64_t t)
{
    static const lemi424::day_report none;
    const auto it = r.days.find(import_model::day_of(t));
    return it != r.days.end() ? it->second : none;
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
        fresh_out();
        const lemi424::import_result r = import(span);
        ASSERT_TRUE(r.ok) << describe(r);
        EXPECT_TRUE(r.errors.empty()) << describe(r);
        EXPECT_EQ(r.files, 2u);
        EXPECT_EQ(r.st.lines, 10);
        EXPECT_EQ(r.st.skipped_total(), 0);
        EXPECT_EQ(r.st.backwards.count, 2);
        EXPECT_EQ(r.st.backwards.first, "202010042359.TXT line 4");
        // Each day: its records, the first and the last.
        const struct {
            std::int64_t first, last, records;
        } days[] = {{oct5 - 3, oct5 - 1, 3},
                    {oct5, oct5 + 2, 3},
                    {oct6 + 100, oct6 + 100, 1},
                    {oct7, oct7 + 2, 3}};
        ASSERT_EQ(r.days.size(), 4u) << describe(r);
        for (const auto& d : days) {
            SCOPED_TRACE(lemi424::time_text(d.first));
            const lemi424::day_report& got = day_at(r, d.first);
            EXPECT_EQ(got.first, d.first);
            EXPECT_EQ(got.last, d.last);
            EXPECT_EQ(got.records, d.records);
        }
        EXPECT_EQ(day_at(r, oct5 - 1).missing, 0);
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
            fresh_out();
            const lemi424::import_result r = import(span);
            if (e.value.empty()) {
                EXPECT_FALSE(r.ok) << describe(r);
                EXPECT_TRUE(r.no_records) << describe(r);
                continue;
            }
            ASSERT_TRUE(r.ok) << describe(r);
            ASSERT_EQ(import_model::check(out.string(), "STN", e, span), "") << describe(r);
            std::int64_t junk = 0;
            for (auto& f : files)
                for (auto& l : f.lines) junk += !l.record;
            ASSERT_EQ(r.st.lines, e.lines) << describe(r);
            ASSERT_EQ(r.st.skipped_total(), junk) << describe(r);
            ASSERT_EQ(r.st.merged, e.merged) << describe(r);
            ASSERT_EQ(r.st.conflicts, e.conflicts) << describe(r);
            for (const auto& [day, n] : e.per_day) {
                SCOPED_TRACE(import_model::stamp(day));
                ASSERT_EQ(r.days.count(day), 1u) << describe(r);
                ASSERT_EQ(r.days.at(day).records, n) << describe(r);
            }
            // Nothing but the data sets is left in the output folder.
            for (const std::string& n : out_names()) ASSERT_TRUE(n.starts_with("STN_")) << n;
        }
    }
}

// The number of threads changes nothing: the data sets (every byte of
// every file) and every figure of the result are those of a single-threaded
// run, on random files with conflicts and on a file that keeps records aside.
TEST_F(ImportOrder, ThreadsGiveTheSameBytes)
{
    auto snapshot = [&](bool span, int jobs) {
        fresh_out();
        return describe(import(span, jobs), out);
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
        for (const bool span : {false, true}) {
            SCOPED_TRACE(span ? "span" : "day files");
            const std::string one = snapshot(span, 1);
            EXPECT_EQ(snapshot(span, 2), one);
            EXPECT_EQ(snapshot(span, 5), one);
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
        fresh_out();
        const lemi424::import_result r = import(span);
        ASSERT_TRUE(r.ok) << describe(r);
        EXPECT_EQ(import_model::check(out.string(), "STN", e, span), "");
        EXPECT_EQ(r.files, 2u);
        EXPECT_EQ(r.st.lines, e.lines);
        EXPECT_EQ(r.st.skipped_total(), 9000 / 7 + 1);
        EXPECT_EQ(r.st.conflicts, e.conflicts);
    }
}

// A span is judged before writing: over max_span_days (default 367) it
// stops with both ends and their files, and nothing is written.
TEST_F(ImportOrder, SpanOverTheLimitIsRefusedBeforeWriting)
{
    write({{"202010040000.TXT", {rec(oct4 + 5, 1)}},
           {"204010040000.TXT", {rec(oct4 + 7305LL * 86400 + 7, 2)}}});
    lemi424::import_result r = import(true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors,
              std::vector<std::string>{
                  "the span from 2020-10-04 00:00:05 (" + (in / "202010040000.TXT").string() +
                  ") to 2040-10-04 00:00:07 (" + (in / "204010040000.TXT").string() +
                  ") is longer than 367 days (--max-span); nothing written"});
    EXPECT_TRUE(out_names().empty());

    // Longer than a data set can hold at all (20 years): refused before
    // writing too.
    r = import(true, 1, 99999);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u) << describe(r);
    EXPECT_TRUE(r.errors[0].ends_with("is too long for one data set; import it without --span"))
        << r.errors[0];
    EXPECT_TRUE(out_names().empty());

    // Two days and a second apart: over a limit of 2, within one of 3.
    for (auto& e : fs::directory_iterator(in)) fs::remove(e.path());
    write({{"202010040000.TXT", {rec(oct4, 1), rec(oct4 + 2 * 86400 + 1, 2)}}});
    r = import(true, 1, 2);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u) << describe(r);
    EXPECT_TRUE(has(r.errors[0], "is longer than 2 days (--max-span)")) << r.errors[0];
    EXPECT_TRUE(out_names().empty());
    r = import(true, 1, 3);
    EXPECT_TRUE(r.ok) << describe(r);
    EXPECT_EQ(out_names().size(), 11u);
    // Day files are not limited by it.
    fresh_out();
    r = import(false, 1, 1);
    EXPECT_TRUE(r.ok) << describe(r);
}

// A FIFO or a device where a LEMI-424 file is expected, given or in a
// folder: refused at once with one error, never waited on.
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
        const lemi424::import_result r = lemi424::import_files(
            import_testing::options({(in / "202010040000.TXT").string(), input}, out));
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.errors.size(), 1u) << describe(r);
        const std::string& e = r.errors[0];
        EXPECT_TRUE(has(e, "not a file") || has(e, "neither a file nor a folder") ||
                    has(e, "not a regular file"))
            << e;
        EXPECT_TRUE(out_names().empty());
    }
}
