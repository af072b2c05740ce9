// The converter never destroys a data set it replaces and never leaves a mix:
// a full disk, links at the final names, a run killed (SIGKILL) after each
// step of the replace and at moments of the build, SIGTERM, work folders and
// interrupted replaces of killed runs, and concurrent runs into one folder.
// After each fault every data-set name holds the complete old data set or the
// complete new one (byte for byte as a run without faults writes it), or is
// put right by the next run.
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include <fcntl.h>
#include <sys/wait.h>

#include "converter/quillon.h"
#include "datafile/bvx_place.h"
#include "quillon_testing.h"

namespace {

using files = std::map<std::string, std::string>;

files snapshot(const qt::fs::path& dir)
{
    files f;
    for (const auto& e : qt::fs::directory_iterator(dir))
        f[e.path().filename()] = e.is_directory() ? "<dir>" : qt::read_file(e.path());
    return f;
}

// A day file of n records, values depending on v.
std::string day(int n, int v)
{
    std::string s = "header\n";
    for (int i = 0; i < n; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%02d %02d %02d %d %d %d\n", i / 3600, i / 60 % 60, i % 60,
                      v, v + 1, v + 2);
        s += line;
    }
    return s;
}

class replace : public ::testing::Test {
protected:
    qt::temp_dir d;
    qt::fs::path in = d / "in", out = d / "out";
    void SetUp() override
    {
        qt::fs::create_directory(in);
        qt::fs::create_directory(out);
    }
    qt::run_result convert(long long limit = -1)
    {
        return qt::run_program({in.string(), out.string(), "S"}, d.path(), limit);
    }
    // What a run without faults writes for the day files now in `in`.
    files oracle()
    {
        qt::temp_dir o;
        qt::run_program({in.string(), o.str(), "S"}, o.path());
        return snapshot(o.path());
    }
};

// A full disk while a data file or the header is written: the run fails, the
// earlier data set stays byte for byte, the work folder is gone.
TEST_F(replace, FullDiskKeepsTheEarlierDataSet)
{
    struct fault {
        const char* what;
        int records;
        long long limit; // bytes any file may hold
    };
    // 60 records: data files of 240 bytes, a header of some 800; 600 records:
    // data files of 2400 bytes.
    for (const fault f : {fault{"data files", 600, 1000}, fault{"header", 60, 500}}) {
        SCOPED_TRACE(f.what);
        qt::fs::remove_all(out);
        qt::fs::create_directory(out);
        qt::write_file(in / "20200309.dat", day(30, 1));
        ASSERT_EQ(convert().status, 0);
        const files before = snapshot(out);
        qt::write_file(in / "20200309.dat", day(f.records, 7));
        auto r = convert(f.limit);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with("Output: " + (out / "S_20200309").string() + "\n")) << r.out;
        EXPECT_TRUE(r.err.ends_with("Data writing error\n")) << r.err;
        EXPECT_EQ(snapshot(out), before);
    }
}

// Links at the final names are replaced, never written through: their
// targets (a file, /dev/full) are untouched.
TEST_F(replace, LinksAtFinalNamesAreReplaced)
{
    qt::write_file(in / "20200309.dat", day(10, 1));
    qt::write_file(d / "target", "keep");
    qt::fs::create_symlink(d / "target", out / "S_20200309.bvx");
    qt::fs::create_symlink(d / "target", out / "S_20200309.1");
    qt::fs::create_symlink("/dev/full", out / "S_20200309.2");
    auto r = convert();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(out), oracle());
    for (const char* n : {"S_20200309.bvx", "S_20200309.1", "S_20200309.2"})
        EXPECT_FALSE(qt::fs::is_symlink(out / n)) << n;
    EXPECT_EQ(qt::read_file(d / "target"), "keep");
}

int kill_at = 0, calls = 0;
void kill_hook(int, const char*)
{
    if (++calls == kill_at) ::raise(SIGKILL);
}

// The converter run in a forked child that the replace's k-th step kills.
bool run_killed_at(int k, const qt::fs::path& in, const qt::fs::path& out)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        kill_at = k;
        calls = 0;
        bvx_set_step_hook(kill_hook);
        std::FILE* null = std::fopen("/dev/null", "w");
        const std::string a = in.string(), b = out.string();
        const char* argv[] = {"quillon", a.c_str(), b.c_str(), "S"};
        ::_exit(quillon::run(4, argv, null, null));
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// The files of one data set are the old ones or the new ones, whole, unless
// its replace was interrupted (then the next run puts it right, which the
// callers check).
void expect_whole(const files& now, const files& old_set, const files& new_set)
{
    // Only the names of the data sets (and this unit's side files) are there.
    bool interrupted = false;
    files visible;
    for (const auto& [n, bytes] : now) {
        if (n.rfind(".quillon-work-", 0) == 0 || n.ends_with(".bvx-lock")) continue;
        if (n.ends_with(".bvx-replace")) {
            interrupted = true;
            continue;
        }
        visible[n] = bytes;
    }
    if (!interrupted) {
        EXPECT_TRUE(visible == old_set || visible == new_set);
    }
}

// Killed after each step of the replace of three days' data sets, then the
// next run of the program: the state between is whole or interrupted, and
// the next run leaves exactly what a run without faults writes.
TEST_F(replace, KilledAtEachStepOfTheReplace)
{
    for (int dday = 9; dday <= 11; ++dday)
        qt::write_file(in / ("202003" + std::to_string(dday) + ".dat"), day(20, dday));
    const files old_set = oracle();
    for (int dday = 9; dday <= 11; ++dday)
        qt::write_file(in / ("202003" + std::to_string(dday) + ".dat"), day(25, 50 + dday));
    const files new_set = oracle();
    for (int k = 1;; ++k) {
        SCOPED_TRACE("killed at step " + std::to_string(k));
        qt::fs::remove_all(out);
        qt::fs::create_directory(out);
        for (const auto& [n, bytes] : old_set) qt::write_file(out / n, bytes);
        const bool finished = run_killed_at(k, in, out);
        if (finished) {
            EXPECT_EQ(snapshot(out), new_set);
            break;
        }
        // Each data set: expect_whole over all three at once is too strict (a
        // run replaces them one after another), so check per day.
        const files now = snapshot(out);
        for (int dday = 9; dday <= 11; ++dday) {
            const std::string stem = "S_202003" + std::to_string(dday);
            auto pick = [&](const files& f) {
                files p;
                for (const auto& [n, b] : f)
                    if (n.rfind(stem + ".", 0) == 0 || n.rfind("." + stem + ".", 0) == 0 ||
                        n.rfind(".quillon-work-", 0) == 0)
                        p[n] = b;
                return p;
            };
            expect_whole(pick(now), pick(old_set), pick(new_set));
        }
        auto r = convert();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(out), new_set);
        ASSERT_LT(k, 100);
    }
}

// Killed at moments of the build and of the replace alike (a timer, not a
// step): whatever the moment, the state is whole or interrupted, and the next
// run completes it.
TEST_F(replace, KilledAtAnyMoment)
{
    for (int dday = 10; dday <= 19; ++dday)
        qt::write_file(in / ("202003" + std::to_string(dday) + ".dat"), day(3000, dday));
    const files old_set = oracle();
    for (int dday = 10; dday <= 19; ++dday)
        qt::write_file(in / ("202003" + std::to_string(dday) + ".dat"), day(3600, 100 + dday));
    const files new_set = oracle();
    int killed = 0;
    for (int us : {0, 200, 500, 1000, 2000, 3000, 5000, 8000, 12000, 20000}) {
        SCOPED_TRACE("killed after " + std::to_string(us) + " us");
        qt::fs::remove_all(out);
        qt::fs::create_directory(out);
        for (const auto& [n, bytes] : old_set) qt::write_file(out / n, bytes);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string a = in.string(), b = out.string();
            ::execl(QUILLON_EXE, QUILLON_EXE, a.c_str(), b.c_str(), "S", nullptr);
            ::_exit(127);
        }
        ::usleep(static_cast<useconds_t>(us));
        ::kill(pid, SIGKILL);
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        if (WIFSIGNALED(ws)) ++killed;
        const files now = snapshot(out);
        for (int dday = 10; dday <= 19; ++dday) {
            const std::string stem = "S_202003" + std::to_string(dday);
            auto pick = [&](const files& f) {
                files p;
                for (const auto& [n, b] : f)
                    if (n.rfind(stem + ".", 0) == 0 || n.rfind("." + stem + ".", 0) == 0) p[n] = b;
                return p;
            };
            expect_whole(pick(now), pick(old_set), pick(new_set));
        }
        auto r = convert();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(out), new_set);
    }
    EXPECT_GT(killed, 0);
}

// SIGTERM (and SIGINT) while the program runs: the work folder goes with it.
TEST_F(replace, SignalsRemoveTheWorkFolder)
{
    for (int dday = 10; dday <= 29; ++dday)
        qt::write_file(in / ("202003" + std::to_string(dday) + ".dat"), day(20000, dday));
    int signalled = 0;
    for (int sig : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
        qt::fs::remove_all(out);
        qt::fs::create_directory(out);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::signal(SIGINT, SIG_DFL);
            const std::string a = in.string(), b = out.string();
            ::execl(QUILLON_EXE, QUILLON_EXE, a.c_str(), b.c_str(), "S", nullptr);
            ::_exit(127);
        }
        // Wait until the work folder is there, then signal.
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            for (const auto& e : qt::fs::directory_iterator(out))
                if (e.path().filename().string().rfind(".quillon-work-", 0) == 0) seen = true;
            if (!seen) ::usleep(50);
        }
        ::kill(pid, sig);
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        if (!WIFSIGNALED(ws)) continue; // it ended first
        ++signalled;
        EXPECT_EQ(WTERMSIG(ws), sig);
        for (const auto& e : qt::fs::directory_iterator(out)) {
            const std::string n = e.path().filename();
            EXPECT_EQ(n.rfind(".quillon-work-", 0), std::string::npos) << n;
            EXPECT_FALSE(n.ends_with(".bvx-replace")) << n;
        }
    }
    EXPECT_GT(signalled, 0);
}

// The work folder of a killed run (its lock free, whatever process id it
// had) and a data set whose replace was interrupted: the next run removes
// the one and puts right the other.
TEST_F(replace, LeftoversOfKilledRunsDoNotStopTheNextRun)
{
    qt::write_file(in / "20200309.dat", day(10, 1));
    const qt::fs::path stale = out / ".quillon-work-Ab12Cd";
    qt::fs::create_directory(stale);
    qt::write_file(stale / "lock", "");
    qt::write_file(stale / "S_20200309.bvx", "half");
    qt::write_file(stale / "S_20200309.1", "half");
    // The importer's folder of earlier versions is not this unit's: kept.
    qt::fs::create_directory(out / ".import-lemi424-1");
    ASSERT_FALSE(run_killed_at(3, in, out)); // no old data set: after the list of new files
    ASSERT_TRUE(bvx_interrupted((out / "S_20200309").string()));
    auto r = convert();
    EXPECT_EQ(r.status, 0) << r.err;
    files want = oracle();
    want[".import-lemi424-1"] = "<dir>";
    EXPECT_EQ(snapshot(out), want);
}

// Two runs writing the same data sets at once both succeed, and the data sets
// are whole; two stations into one folder do not wait for each other.
TEST_F(replace, ConcurrentRuns)
{
    for (int dday = 10; dday <= 19; ++dday)
        qt::write_file(in / ("202003" + std::to_string(dday) + ".dat"), day(500, dday));
    const files one = oracle();
    std::vector<pid_t> pids;
    for (const char* station : {"S", "S", "S", "T"}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string a = in.string(), b = out.string();
            ::execl(QUILLON_EXE, QUILLON_EXE, a.c_str(), b.c_str(), station, nullptr);
            ::_exit(127);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int ws = 0;
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    }
    files s, t;
    for (const auto& [n, b] : snapshot(out)) (n.rfind("S_", 0) == 0 ? s : t)[n] = b;
    EXPECT_EQ(s, one);
    EXPECT_EQ(t.size(), one.size()); // the other station's, nothing else
    for (const auto& [n, b] : t) EXPECT_EQ(n.rfind("T_", 0), 0u) << n;
}

} // namespace
