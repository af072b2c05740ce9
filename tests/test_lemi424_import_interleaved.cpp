// The logger-file import on files whose lines go back and forth between days: each
// input byte is read at most three times (counted by the progress observer
// and by the kernel's count of bytes read), the records kept aside give the
// data sets and summary of reading every run in place, byte for byte, for
// any --jobs and across every batch and extent boundary, memory stays
// bounded, and nothing kept aside outlives a failed or stopped run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

#include "datafile/bvx_place.h"
#include "lemi424/lemi424.h"
#include "lemi424/lemi424_spill.h"
#include "tests/child_process.h"
#include "tests/lemi424_import_testing.h"
#include "testsupport/lemi424_import_model.h"
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;
using import_model::file_spec;
using import_model::line_spec;

namespace {

// 2020-10-04 00:00:00 UTC.
constexpr std::int64_t oct4 = 18539LL * 86400;

// Second s of `days` days in turn, then second s + 1, and so on: a change of
// day on every line.
file_spec round_robin(const std::string& name, int days, int seconds)
{
    file_spec f{name, {}};
    for (int s = 0; s < seconds; ++s)
        for (int d = 0; d < days; ++d)
            f.lines.push_back({true, oct4 + d * 86400LL + s, (s + d) % 3});
    return f;
}

void write(const fs::path& dir, const std::vector<file_spec>& files)
{
    fs::create_directories(dir);
    for (const file_spec& f : files) {
        std::ofstream o(dir / f.name, std::ios::binary);
        for (const line_spec& l : f.lines) o << import_model::text_of(l);
    }
}

std::int64_t size_of(const fs::path& dir)
{
    std::int64_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += static_cast<std::int64_t>(e.file_size());
    return n;
}

// The bytes this process has read through read() and pread() so far, as the
// kernel counts them; -1 where it does not.
std::int64_t bytes_read_by_process()
{
    std::ifstream f("/proc/self/io");
    std::string key;
    std::int64_t v;
    while (f >> key >> v)
        if (key == "rchar:") return v;
    return -1;
}

// Adds up what the observer is told, pass by pass.
struct counter : lemi424::observer {
    std::int64_t announced = 0, reported = 0;             // the input; the first pass
    std::int64_t announced_again = 0, reported_again = 0; // the second pass
    std::int64_t days = -1, days_written = 0;
    void begin(std::size_t, std::int64_t bytes) override { announced = bytes; }
    void read(std::int64_t bytes) override { (days < 0 ? reported : reported_again) += bytes; }
    void file_indexed() override {}
    void writing(std::size_t d, std::int64_t bytes) override
    {
        days = static_cast<std::int64_t>(d);
        announced_again = bytes;
    }
    void day_written() override { ++days_written; }
};

lemi424::import_result import(const fs::path& in, const fs::path& out, int jobs,
                              lemi424::observer* progress = nullptr)
{
    lemi424::import_options opt = import_testing::options({in.string()}, out, false, jobs);
    opt.progress = progress;
    return lemi424::import_files(opt);
}

// The entries of a folder ("<dir>" for a folder).
std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
        v.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(v.begin(), v.end());
    return v;
}

// The spill limits of a test, and the defaults back at its end.
class limits_scope {
public:
    explicit limits_scope(const lemi424::spill_limits& l) { lemi424::set_spill_limits(l); }
    ~limits_scope() { lemi424::set_spill_limits({}); }
    limits_scope(const limits_scope&) = delete;
    limits_scope& operator=(const limits_scope&) = delete;
};

class Interleaved : public ::testing::Test {
protected:
    temp_folder tmp{"import-interleaved"};
    fs::path in = tmp.path() / "in", out = tmp.path() / "out";
    void SetUp() override
    {
        fs::create_directories(in);
        fs::create_directories(out);
        ::alarm(120); // a test that hangs is killed and fails
    }
    void TearDown() override { ::alarm(0); }
    void fresh_out() const
    {
        fs::remove_all(out);
        fs::create_directories(out);
    }
};

} // namespace

// A file that changes day on every line (12 days, 7200 lines): every byte is
// read at most three times, by the observer's count and by the kernel's.
// Before, the file was read whole once for each of its days, 13 times over.
TEST_F(Interleaved, EachByteIsReadAtMostThreeTimes)
{
    const std::vector<file_spec> files = {round_robin("202010040000.TXT", 12, 600)};
    write(in, files);
    const std::int64_t size = size_of(in);
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        fresh_out();
        // In a child of its own, so that the kernel's count is the import's.
        const child::result k = child::run({}, [&] {
            counter c;
            const std::int64_t before = bytes_read_by_process();
            const bool ok = import(in, out, jobs, &c).ok;
            const std::int64_t after = bytes_read_by_process();
            std::printf("%lld %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(c.announced),
                        static_cast<long long>(c.reported),
                        before < 0 ? -1LL : static_cast<long long>(after - before),
                        static_cast<long long>(c.announced_again),
                        static_cast<long long>(c.reported_again), static_cast<long long>(c.days),
                        static_cast<long long>(c.days_written));
            return ok ? 0 : 1;
        });
        ASSERT_EQ(k.status, 0) << k.err;
        EXPECT_EQ(import_model::check(out.string(), "STN", import_model::expect(files), false), "");
        long long announced = 0, reported = 0, kernel = 0, again = 0, reported_again = 0, days = 0,
                  days_written = 0;
        ASSERT_EQ(std::sscanf(k.out.c_str(), "%lld %lld %lld %lld %lld %lld %lld", &announced,
                              &reported, &kernel, &again, &reported_again, &days, &days_written),
                  7);
        // The progress bar ends full: each pass through every byte once,
        // the input's size announced once, and every day written.
        EXPECT_EQ(announced, size);
        EXPECT_EQ(reported, announced);
        EXPECT_EQ(again, size);
        EXPECT_EQ(reported_again, again);
        EXPECT_EQ(days, 12);
        EXPECT_EQ(days_written, days);
        // What the kernel saw read: the input and the records kept aside.
        if (kernel >= 0) {
            EXPECT_GE(kernel, size);
            EXPECT_LE(kernel, 3 * size);
        }
    }
}

namespace {

// A record line; v = 0 gives the 16-field form, v >= 1 the 24-field form
// with a position, satellites, fix (v odd) and time difference that follow
// from v, so that two records are equal exactly when their v are.
std::string text_with_gps(const line_spec& l)
{
    std::string t = import_model::text_of(l);
    if (!l.record || l.v == 0) return t;
    char gps[160];
    std::snprintf(gps, sizeof gps, " %.1f %.5f N %.5f W %d %d %d\n", 2198.0 + l.v * 0.7,
                  3404.83963 + l.v * 0.00011, 10712.84474 - l.v * 0.00007, 5 + l.v, l.v % 2,
                  l.v % 3);
    t.pop_back(); // the line feed
    return t + gps;
}

// Files of three days whose lines jump between the days most of the time,
// on a few dozen seconds a day, so that records meet others of their second
// in the same file and in other files (equal or not); junk lines between.
std::vector<file_spec> jumping_files(std::mt19937_64& rng)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    std::vector<file_spec> files;
    const int nfiles = 1 + pick(3);
    for (int f = 0; f < nfiles; ++f) {
        file_spec s{"2020100" + std::to_string(4 + f) + "0000.TXT", {}};
        int day = pick(3);
        for (int n = 100 + pick(300); n > 0; --n) {
            if (pick(30) == 0) {
                s.lines.push_back({false, 0, pick(100)});
                continue;
            }
            if (pick(4) != 0) day = pick(3);
            s.lines.push_back({true, oct4 + day * 86400LL + 40000 + pick(40), pick(4)});
        }
        files.push_back(s);
    }
    return files;
}

} // namespace

// Random files whose lines jump between days, with equal and different
// records for one second in one file and across files, 16- and 24-field
// lines and junk: keeping records aside from the first, third or eighth run
// of a file on, in batches of one, three or 64 records and extents from one
// record up, gives the data sets and the summary (counts, "first:" places,
// conflict examples, positions) of reading every run in place, byte for
// byte, on 1, 2 and 5 threads; and those agree with the plain model.
TEST_F(Interleaved, KeptAsideGivesTheBytesOfReadingInPlace)
{
    const auto snapshot = [&](bool span, int jobs) {
        fresh_out();
        return import_testing::describe(
            lemi424::import_files(import_testing::options({in.string()}, out, span, jobs)), out);
    };
    const lemi424::spill_limits in_place{std::size_t{1} << 30, 16384, 16};
    const lemi424::spill_limits aside[] = {{1, 1, 1}, {3, 3, 1}, {8, 64, 4}};
    std::mt19937_64 rng(2024);
    for (int round = 0; round < (QUILLON_TEST_ASAN ? 2 : 6); ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(in);
        const std::vector<file_spec> files = jumping_files(rng);
        fs::create_directories(in);
        for (const file_spec& f : files) {
            std::ofstream o(in / f.name, std::ios::binary);
            for (const line_spec& l : f.lines) o << text_with_gps(l);
        }
        const bool span = round % 2 == 1;
        std::string want;
        {
            limits_scope scope(in_place);
            want = snapshot(span, 1);
        }
        ASSERT_EQ(import_model::check(out.string(), "STN", import_model::expect(files), span), "")
            << want.substr(0, want.find("\n=="));
        // Over six rounds, each limits meets each number of threads in each
        // mode.
        for (int k = 0; k < 3; ++k) {
            const int jobs = std::array{1, 2, 5}[static_cast<std::size_t>((round + k) % 3)];
            SCOPED_TRACE(std::to_string(k) + ", jobs " + std::to_string(jobs));
            limits_scope scope(aside[k]);
            ASSERT_EQ(snapshot(span, jobs), want);
        }
    }
}

namespace {

// The address space this process holds, in bytes (0 where unknown).
std::int64_t address_space()
{
    std::ifstream f("/proc/self/status");
    for (std::string l; std::getline(f, l);)
        if (l.starts_with("VmSize:")) return std::stoll(l.substr(7)) << 10;
    return 0;
}

} // namespace

// Two whole days whose lines go back and forth (172800 lines, 14 MB, 15 MB
// of records kept aside) import within 29 MiB of address space more than
// the process held before on one thread and 61 MiB on two (as bvxtool,
// which starts in 7 MiB, within 36 and 68 MiB), some 10 MiB more than a
// file of a few lines needs: what is kept aside waits on disk, not in
// memory.
TEST_F(Interleaved, MemoryStaysBoundedWhateverTheFileHolds)
{
    if (QUILLON_TEST_ASAN) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    {
        // The lines of import_model::text_of with v = 0, the time patched in.
        std::string text = import_model::text_of({true, oct4, 0});
        std::string all;
        all.reserve(2 * 86400 * text.size());
        for (int s = 0; s < 86400; ++s) {
            for (int d = 0; d < 2; ++d) {
                text[9] = static_cast<char>('4' + d); // 2020 10 04 and 05
                const int f[3] = {s / 3600, s / 60 % 60, s % 60};
                for (int k = 0; k < 3; ++k) {
                    text[11 + 3 * k] = static_cast<char>('0' + f[k] / 10);
                    text[12 + 3 * k] = static_cast<char>('0' + f[k] % 10);
                }
                all += text;
            }
        }
        std::ofstream(in / "202010040000.TXT", std::ios::binary) << all;
    }
    ASSERT_GT(size_of(in), 13 << 20);
    for (const auto& [jobs, mib] : {std::pair{1, 29}, std::pair{2, 61}}) {
        SCOPED_TRACE(jobs);
        fresh_out();
        const child::result r = child::run({0, 0, 0, 120}, [&] {
            const std::int64_t held = address_space();
            if (held == 0) return 125;
            const auto most = static_cast<rlim_t>(held + (std::int64_t{mib} << 20));
            const rlimit rl{most, most};
            if (::setrlimit(RLIMIT_AS, &rl) != 0) return 125;
            const lemi424::import_result r = import(in, out, jobs);
            for (const std::string& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
            return r.ok ? 0 : 1;
        });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(entries(out).size(), 2u * 11);
    }
}

// Records kept aside go with the run, however it ends: a write that fails
// (the file-size limit) stops the run with one line and leaves the output
// folder as it was; SIGTERM and SIGINT remove the work folders; a run killed
// outright leaves no records behind (the file they are kept in has no
// name), only its work folders with their lock, which the next run removes.
TEST_F(Interleaved, NothingKeptAsideOutlivesTheRun)
{
    const std::vector<file_spec> files = {round_robin("202010040000.TXT", 12, 600)};
    write(in, files);
    const std::int64_t size = size_of(in);

    // The errors come back a line each.
    const child::result full = child::run({0, 64 << 10, 0, 60}, [&] {
        const lemi424::import_result r = import(in, out, 2);
        for (const std::string& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
        return r.ok ? 0 : 1;
    });
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(
        full.err.starts_with("cannot keep records aside in " + (out / ".quillon-work-").string()))
        << full.err;
    EXPECT_TRUE(full.err.ends_with(": File too large\n")) << full.err;
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
    EXPECT_EQ(entries(out), std::vector<std::string>{});

    // Stopped in the second pass, as the first day is assembled from what
    // was kept aside.
    struct stopper : lemi424::observer {
        std::int64_t at, seen = 0;
        int sig;
        stopper(std::int64_t a, int s) : at(a), sig(s) {}
        void begin(std::size_t, std::int64_t) override {}
        void read(std::int64_t bytes) override
        {
            // To the process, as a user's or a batch system's signal comes:
            // the reading threads hold signals back, the main thread takes it.
            if ((seen += bytes) > at) ::kill(::getpid(), sig);
        }
        void file_indexed() override {}
    };
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(sig);
        fresh_out();
        const child::result r = child::run({0, 0, 0, 60}, [&] {
            ::signal(sig, SIG_DFL);
            bvx_cleanup_on_signals(); // as the programs do
            stopper s(size + 1, sig);
            import(in, out, 2, &s);
            return 0;
        });
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        for (const std::string& e : entries(out)) {
            if (sig != SIGKILL) {
                ADD_FAILURE() << "left: " << e;
            } else {
                ASSERT_TRUE(e.starts_with(".quillon-work-")) << e;
                EXPECT_EQ(entries(out / e.substr(0, e.size() - 1)),
                          std::vector<std::string>{"lock"});
            }
        }
    }
    // The next run clears up after the killed one.
    const lemi424::import_result r = import(in, out, 2);
    ASSERT_TRUE(r.ok);
    for (const std::string& e : entries(out)) EXPECT_TRUE(e.starts_with("STN_")) << e;
}
