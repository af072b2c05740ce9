// The logger-file import on files whose lines go back and forth between
// days: files whose days come in order are read once, and otherwise each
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
#include <utility>
#include <vector>

#include <sys/resource.h>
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

namespace {

// Seconds [from, to) of a day's worth of time, every `step` seconds, value v.
std::vector<line_spec> seconds(std::int64_t from, std::int64_t to, int step, int v)
{
    std::vector<line_spec> l;
    for (std::int64_t t = from; t < to; t += step) l.push_back({true, t, v});
    return l;
}

file_spec file_of(const std::string& name, std::vector<std::vector<line_spec>> parts)
{
    file_spec f{name, {}};
    for (auto& p : parts) f.lines.insert(f.lines.end(), p.begin(), p.end());
    return f;
}

} // namespace

// How often each byte is read, by the observer's count and by the kernel's,
// with 1, 2 and 3 threads:
// - files whose days come in order (a restart in the middle of a day, a
//   file across midnight, junk lines, a file without records) are read
//   once: no second reading, each day written once;
// - a file that steps back into a day already written has that day alone
//   built again, from the runs of that day;
// - a file that changes day on every line (12 days, 7200 lines) is read
//   once and again from its records kept aside: 11 days are written as the
//   reading passes them, and all 12 are built again, since the file keeps
//   its records aside from its 4097th change of day on. Before, such a file
//   was read whole once for each of its days, 13 times over.
TEST_F(Interleaved, EachByteIsReadOnceWhenTheDaysComeInOrder)
{
    const std::int64_t d0 = oct4, d1 = oct4 + 86400, d2 = oct4 + 2 * 86400;
    const file_spec junk_only{"202010030000.TXT", {{false, 0, 1}, {false, 0, 2}}};
    const std::vector<file_spec> in_order = {
        junk_only,
        file_of("202010040000.TXT", {{{false, 0, 7}}, seconds(d0, d0 + 40000, 7, 1)}),
        file_of("202010041100.TXT", {seconds(d0 + 40000, d1 + 3000, 5, 2), {{false, 0, 3}}}),
        file_of("202010050100.TXT", {seconds(d1 + 3000, d2 + 500, 11, 3)}),
    };
    // The third file steps back from the second day into the first.
    std::vector<file_spec> back = in_order;
    back[3].lines.insert(back[3].lines.begin() + 100, {true, d0 + 70001, 4});
    const struct {
        const char* what;
        std::vector<file_spec> files;
        long long days_again, written;
    } cases[] = {
        {"in order", in_order, -1, 3},
        {"a step back", back, 1, 4},
        {"every line another day", {round_robin("202010040000.TXT", 12, 600)}, 12, 23},
    };
    for (const auto& c : cases) {
        fs::remove_all(in);
        write(in, c.files);
        const std::int64_t size = size_of(in);
        for (int jobs : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", jobs " + std::to_string(jobs));
            fresh_out();
            // In a child of its own, so that the kernel's count is the import's.
            const child::result k = child::run({}, [&] {
                counter cn;
                const std::int64_t before = bytes_read_by_process();
                const bool ok = import(in, out, jobs, &cn).ok;
                const std::int64_t after = bytes_read_by_process();
                std::printf(
                    "%lld %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(cn.announced),
                    static_cast<long long>(cn.reported),
                    before < 0 ? -1LL : static_cast<long long>(after - before),
                    static_cast<long long>(cn.announced_again),
                    static_cast<long long>(cn.reported_again), static_cast<long long>(cn.days),
                    static_cast<long long>(cn.days_written));
                return ok ? 0 : 1;
            });
            ASSERT_EQ(k.status, 0) << k.err;
            EXPECT_EQ(
                import_model::check(out.string(), "STN", import_model::expect(c.files), false), "");
            long long announced = 0, reported = 0, kernel = 0, again = 0, reported_again = 0,
                      days = 0, days_written = 0;
            ASSERT_EQ(std::sscanf(k.out.c_str(), "%lld %lld %lld %lld %lld %lld %lld", &announced,
                                  &reported, &kernel, &again, &reported_again, &days,
                                  &days_written),
                      7);
            // The progress bar ends full: the input's size announced once,
            // each reading through its bytes once.
            EXPECT_EQ(announced, size);
            EXPECT_EQ(reported, announced);
            EXPECT_EQ(reported_again, again);
            EXPECT_EQ(days, c.days_again);
            EXPECT_EQ(days_written, c.written);
            if (c.days_again < 0) {
                EXPECT_EQ(again, 0);
            }
            EXPECT_LE(again, size);
            if (kernel < 0) continue;
            EXPECT_GE(kernel, size);
            if (c.days_again < 0) {
                // Once, but for the few lines of each file's head, read
                // again with its first record (a 16 KiB buffer at most).
                EXPECT_LE(kernel, size + static_cast<std::int64_t>(c.files.size()) * (16 << 10));
            } else {
                EXPECT_LE(kernel, 3 * size); // the input and the records kept aside
            }
        }
    }
}

// A file that cannot be read when its turn comes (here a FIFO put in its
// place once the first day is written) stops the run part way: the days
// written before stay in place, whole, and the failure says so, without
// calling them complete; nothing else is left in the output folder.
TEST_F(Interleaved, AFileFailingPartWayLeavesTheDaysBefore)
{
    const std::int64_t d0 = oct4, d1 = oct4 + 86400, d2 = oct4 + 2 * 86400;
    write(in, {file_of("202010040000.TXT", {seconds(d0, d0 + 600, 3, 1)}),
               file_of("202010050000.TXT", {seconds(d1, d1 + 600, 3, 2)}),
               file_of("202010060000.TXT", {seconds(d2, d2 + 600, 3, 3)})});
    const fs::path last = in / "202010060000.TXT";
    struct swapper : lemi424::observer {
        fs::path path;
        explicit swapper(fs::path p) : path(std::move(p)) {}
        void begin(std::size_t, std::int64_t) override {}
        void read(std::int64_t) override {}
        void file_indexed() override {}
        void day_written() override
        {
            if (!fs::is_regular_file(path)) return;
            fs::remove(path);
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
    } s(last);
    const lemi424::import_result r = import(in, out, 1, &s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                            last.string() + ": not a regular file",
                            "the 1 data set written before is whole, but may not hold all the "
                            "records of its day"}));
    EXPECT_EQ(r.written, std::vector<std::string>{"STN_20201004"});
    std::vector<std::string> want;
    for (const char* e : {"1", "10", "2", "3", "4", "5", "6", "7", "8", "9", "bvx"})
        want.push_back(std::string("STN_20201004.") + e);
    EXPECT_EQ(entries(out), want);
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
// byte, on 1, 2 and 5 threads; so does holding one or two days in hand and
// letting the others go; and those agree with the plain model.
TEST_F(Interleaved, KeptAsideGivesTheBytesOfReadingInPlace)
{
    const auto snapshot = [&](bool span, int jobs) {
        fresh_out();
        return import_testing::describe(
            lemi424::import_files(import_testing::options({in.string()}, out, span, jobs)), out);
    };
    // All days in hand and every run read in place, against records kept
    // aside, days let go and readers waiting on the assembly.
    const lemi424::spill_limits in_place{std::size_t{1} << 30, 16384, 16, 1 << 20, 1 << 20};
    const lemi424::spill_limits aside[] = {{1, 1, 1, 1, 1}, {3, 3, 1, 2, 7}, {8, 64, 4}};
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

// Many files in order, read on two threads, keep a few batches of records
// in memory, not one for each file: 120 files of 4200 records each (a
// logger restarting every 70 minutes, 41 MB) import with a peak resident
// size under 64 MiB (48 MiB here). Before, each file left one more batch
// (384 KiB) behind until the run ended: these files took 74 MiB, a year of
// day files 185 MiB.
TEST_F(Interleaved, ManyFilesInOrderStayWithinBoundedMemory)
{
    if (QUILLON_TEST_ASAN) GTEST_SKIP() << "the sanitizer's own memory would be measured";
    std::vector<file_spec> files;
    for (int i = 0; i < 120; ++i) {
        const std::int64_t t = oct4 + i * 4200LL;
        const std::int64_t d = t / 86400, s = t % 86400;
        files.push_back(file_of(import_model::stamp(d) + (s / 3600 < 10 ? "0" : "") +
                                    std::to_string(s / 3600) + (s / 60 % 60 < 10 ? "0" : "") +
                                    std::to_string(s / 60 % 60) + ".TXT",
                                {seconds(t, t + 4200, 1, i % 7)}));
    }
    write(in, files);
    // In a child of its own, so that the peak is the import's.
    const child::result k = child::run({}, [&] {
        const bool ok = import(in, out, 2).ok;
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        std::printf("%ld\n", ru.ru_maxrss); // KiB
        return ok ? 0 : 1;
    });
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_LT(std::stol(k.out), 64L << 10) << "KiB";
    EXPECT_EQ(import_model::check(out.string(), "STN", import_model::expect(files), false), "");
}

// Records kept aside go with the run, however it ends: a write that fails
// (the file-size limit) stops the run, saying so and that the days written
// before are whole (nothing else is left in the output folder); SIGTERM and
// SIGINT remove the work folders; a run killed outright leaves no records
// behind (the file they are kept in has no name), only its work folders
// with their lock, which the next run removes.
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
    // The days passed before the file came back to them were written (a
    // record each): whole, but short of their records, and said so.
    EXPECT_NE(full.err.find(": File too large\nthe 11 data sets written before are whole, but "
                            "may not hold all the records of their days\n"),
              std::string::npos)
        << full.err;
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 2) << full.err;
    for (const std::string& e : entries(out)) EXPECT_TRUE(e.starts_with("STN_20201")) << e;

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
            if (e.starts_with("STN_")) continue; // a day written whole before the stop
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
