// The converter never destroys a data set it replaces and never leaves a mix:
// a full disk, links at the final names, a run killed (SIGKILL) after each
// step of the replace and at moments of the build, SIGTERM, work folders and
// interrupted replaces of killed runs, and concurrent runs into one folder;
// FIFOs where lock files go, another user's lock file, and the order in which
// a data set is made durable.
// After each fault every data-set name holds the complete old data set or the
// complete new one (byte for byte as a run without faults writes it), or is
// put right by the next run.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "converter/quillon.h"
#include "datafile/bvx_place.h"
#include "quillon_testing.h"
#include "tests/child_process.h"

namespace {

using files = std::map<std::string, std::string>;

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

// A rename that fails in the middle of the replace (a new data file gone from
// the work folder just before its rename): "Data writing error", the reason,
// status 1, and the earlier data set whole.
TEST_F(replace, FailingRenameKeepsTheEarlierDataSet)
{
    qt::write_file(in / "20200309.dat", day(30, 1));
    ASSERT_EQ(convert().status, 0);
    const files before = snapshot(out);
    qt::write_file(in / "20200309.dat", day(40, 2));
    static qt::fs::path o;
    o = out;
    bvx_set_step_hook([](int step, const char*) {
        if (step != bvx_step_list) return;
        for (const auto& e : qt::fs::directory_iterator(o))
            if (e.path().filename().string().rfind(".quillon-work-", 0) == 0)
                qt::fs::remove(e.path() / "S_20200309.2");
    });
    qt::capture cout_, cerr_;
    const std::string a = in.string(), b = out.string();
    const char* argv[] = {"quillon", a.c_str(), b.c_str(), "S"};
    const int status = quillon::run(4, argv, cout_.file(), cerr_.file());
    bvx_set_step_hook(nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(cerr_.text().ends_with("Data writing error\nNo such file or directory\n"))
        << cerr_.text();
    EXPECT_EQ(snapshot(out), before);
}

int kill_at = 0, calls = 0, kill_step = 0;
void kill_hook(int step, const char*)
{
    // A sync changes no name: a kill just after one leaves what a kill just
    // before it does.
    if (step == bvx_step_synced || step == bvx_step_folder) return;
    if (kill_step != 0 && step != kill_step) return;
    if (++calls == kill_at) ::raise(SIGKILL);
}

// The converter run in a forked child that the replace's k-th step (of those
// numbered `step`, or of all when 0) kills.
bool run_killed_at(int k, const qt::fs::path& in, const qt::fs::path& out, int step = 0)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        kill_at = k;
        calls = 0;
        kill_step = step;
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

// SIGTERM (and SIGINT) while the program runs: the work folder goes with it,
// and no lock file or recovery folder stays.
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
            EXPECT_FALSE(n.ends_with(".bvx-lock")) << n;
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
    // No old data set: killed after the list of new files.
    ASSERT_FALSE(run_killed_at(1, in, out, bvx_step_list));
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

// Whatever is not a regular file where the writer opens a lock file or a
// list (a FIFO at the data set's lock file, at the lock of a stale work
// folder, at the list of a recovery folder) is refused at once, never waited
// on: "not a regular file: PATH" ends the run with status 1 and nothing in
// the output folder changes. (An alarm ends a run that waits.)
TEST_F(replace, FifosWhereLockFilesAndListsGoAreRefusedAtOnce)
{
    qt::write_file(in / "20200309.dat", day(10, 1));
    for (const char* at :
         {".S_20200309.bvx-lock", ".quillon-work-AbCdEf/lock", ".S_20200309.bvx-replace/.new"}) {
        SCOPED_TRACE(at);
        qt::fs::remove_all(out);
        qt::fs::create_directory(out);
        const qt::fs::path fifo = out / at;
        qt::fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        const files before = snapshot(out);
        const auto r = qt::run_program({in.string(), out.string(), "S"}, d.path(), -1, 10);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("\nnot a regular file: " + fifo.string() + "\n")) << r.err;
        EXPECT_EQ(snapshot(out), before);
    }
}

// A lock file of another user that this user may not even read (left by an
// earlier version, or made so by hand): one line naming it, status 1, and
// nothing else happens. The run is made by a child that becomes user 65534.
TEST_F(replace, AnotherUsersLockFileThatCannotBeReadIsNamed)
{
    qt::write_file(in / "20200309.dat", day(10, 1));
    ASSERT_EQ(convert().status, 0);
    for (const qt::fs::path& p : {d.path(), in, out}) qt::fs::permissions(p, qt::fs::perms::all);
    const qt::fs::path lock = out / ".S_20200309.bvx-lock";
    qt::write_file(lock, "");
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    const files before = snapshot(out);
    qt::write_file(in / "20200309.dat", day(20, 2));
    const auto r = child::run({}, [&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 125;
        const std::string a = in.string(), b = out.string();
        const char* argv[] = {"quillon", a.c_str(), b.c_str(), "S"};
        return quillon::run(4, argv, stdout, stderr);
    });
    EXPECT_EQ(r.status, 1);
    const std::size_t times = r.err.find("--- End time");
    ASSERT_NE(times, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.find('\n', times) + 1),
              "Cannot open the lock file " + lock.string() + ": Permission denied\n");
    EXPECT_EQ(snapshot(out), before);
}

// Durable once done, seen from outside: the calls of the built program as a
// preloaded library logs them, for two days whose data sets replace earlier
// ones. For each data set, in this order:
//   - the write-back of each new file is started once, then waited for once;
//   - the old files move into the recovery folder and its list is synced;
//   - the recovery folder and the output folder are synced;
//   - the new data files move into place, the output folder is synced;
//   - the new header moves into place, the output folder is synced;
//   - only then do the old files go;
// and the second day's files are synced only after the first day is done.
TEST_F(replace, ADataSetIsOnTheDiskBeforeTheOldOneGoes)
{
    for (const char* n : {"20200309.dat", "20200310.dat"}) qt::write_file(in / n, day(30, 1));
    ASSERT_EQ(convert().status, 0);
    for (const char* n : {"20200309.dat", "20200310.dat"}) qt::write_file(in / n, day(40, 2));
    const qt::fs::path log = d / "calls.log";
    const std::string o = qt::fs::canonical(out).string();
    const auto r = child::program({}, {QUILLON_EXE, in.string(), o, "S"}, child::shim_env(log));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> calls; // (call, rest)
    {
        std::istringstream text(qt::read_file(log));
        for (std::string l; std::getline(text, l);) {
            const std::size_t sp = l.find(' ');
            calls.emplace_back(l.substr(0, sp), l.substr(sp + 1));
        }
    }
    ASSERT_FALSE(calls.empty());
    // The first call at or after `from` that matches; calls.size() when none.
    auto find = [&](std::size_t from, const std::string& call, const std::string& rest) {
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].first == call && calls[i].second == rest) return i;
        return calls.size();
    };
    auto count = [&](const std::string& call, const std::string& rest) {
        return std::count(calls.begin(), calls.end(), std::make_pair(call, rest));
    };
    std::size_t previous_done = 0;
    for (const std::string stem : {"S_20200309", "S_20200310"}) {
        SCOPED_TRACE(stem);
        const std::string r_dir = o + "/." + stem + ".bvx-replace";
        const std::size_t made = find(0, "mkdir", r_dir);
        ASSERT_LT(made, calls.size());
        // The work folder: where the new header comes from.
        std::string work;
        for (std::size_t i = made; i < calls.size() && work.empty(); ++i)
            if (calls[i].first == "rename" &&
                calls[i].second.ends_with(" " + o + "/" + stem + ".bvx"))
                work = calls[i].second.substr(
                    0, calls[i].second.rfind('/', calls[i].second.find(' ')));
        ASSERT_FALSE(work.empty());
        std::size_t last_start = 0, first_wait = calls.size(), last_sync = 0;
        for (const char* ext : {".bvx", ".1", ".2", ".3"}) {
            const std::string f = work + "/" + stem + ext;
            EXPECT_EQ(count("sync_file_range", f), 1) << f;
            EXPECT_EQ(count("fdatasync", f) + count("fsync", f), 1) << f;
            const std::size_t started = find(previous_done, "sync_file_range", f);
            const std::size_t waited =
                std::min(find(previous_done, "fdatasync", f), find(previous_done, "fsync", f));
            last_start = std::max(last_start, started);
            first_wait = std::min(first_wait, waited);
            last_sync = std::max(last_sync, waited);
        }
        // Every write-back started before the first wait.
        EXPECT_LT(last_start, first_wait);
        EXPECT_LT(last_sync, made); // all written out before the replace begins
        const std::size_t listed = find(made, "rename", r_dir + "/.new.part " + r_dir + "/.new");
        EXPECT_LT(find(made, "fdatasync", r_dir + "/.new.part"), listed);
        std::size_t old_moved = made;
        for (const char* ext : {".bvx", ".1", ".2", ".3"})
            old_moved =
                std::max(old_moved, find(made, "rename",
                                         o + "/" + stem + ext + " " + r_dir + "/" + stem + ext));
        ASSERT_LT(old_moved, listed);
        const std::size_t r_synced = find(listed, "fsync", r_dir);
        const std::size_t out_synced = find(listed, "fsync", o);
        std::size_t new_data = 0, first_new = calls.size();
        for (const char* ext : {".1", ".2", ".3"}) {
            const std::size_t i =
                find(listed, "rename", work + "/" + stem + ext + " " + o + "/" + stem + ext);
            new_data = std::max(new_data, i);
            first_new = std::min(first_new, i);
        }
        ASSERT_LT(new_data, calls.size());
        EXPECT_LT(r_synced, first_new);
        EXPECT_LT(out_synced, first_new);
        const std::size_t header =
            find(new_data, "rename", work + "/" + stem + ".bvx " + o + "/" + stem + ".bvx");
        ASSERT_LT(header, calls.size());
        EXPECT_LT(find(new_data, "fsync", o), header);
        const std::size_t done = find(header, "rmdir", r_dir);
        ASSERT_LT(done, calls.size());
        const std::size_t header_synced = find(header, "fsync", o);
        EXPECT_LT(header_synced, done);
        EXPECT_LT(header_synced, find(header, "unlink", r_dir + "/" + stem + ".1"));
        previous_done = done;
    }
}

} // namespace
