// Putting data sets in place: the replace killed at every step (and its
// recovery killed at every step), renames that fail, a folder in the way,
// concurrent writers, stale work folders and the signal clean-up. Faults are
// made in forked children (SIGKILL at a chosen step through the step hook) or
// in this process through the hook; after each, every data-set name must hold
// the complete old or the complete new data set, byte for byte, or be
// recoverable into one of them.
#include "datafile/bvx_place.h"
#include "datafile/bvx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using files = std::map<std::string, std::string>; // name -> bytes

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a data set at path (without ".bvx") with `channels` channels whose
// samples depend on seed.
bool build(const std::string& path, int seed, int channels)
{
    bvx d;
    if (!d.create(path)) return false;
    d.site = "S" + std::to_string(seed);
    d.length = 5;
    for (int c = 1; c <= channels; ++c) {
        if (d.add(c, 3, 0) == nullptr) return false;
        double v[5];
        for (int i = 0; i < 5; ++i) v[i] = seed * 100 + c * 10 + i;
        if (d.write(c, 5, v) != 0) return false;
    }
    return d.close(0);
}

// The entries of a folder with their bytes ("<dir>" for a folder); the work
// folders are left out unless asked for.
files snapshot(const fs::path& dir, bool with_work = false)
{
    files f;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (!with_work && n.rfind(".quillon-work-", 0) == 0) continue;
        f[n] = e.is_directory() ? "<dir>" : read_file(e.path());
    }
    return f;
}

std::vector<std::string> work_folders(const fs::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".quillon-work-", 0) == 0)
            v.push_back(e.path().string());
    return v;
}

// The files a data set built with `build` has, as a snapshot, in a scratch
// folder.
files expected(const std::string& name, int seed, int channels)
{
    temp_folder t("bvx-place-oracle");
    EXPECT_TRUE(build((t.path() / name).string(), seed, channels));
    return snapshot(t.path());
}

int kill_at = 0; // the hook call that kills the process (0: none)
int hook_calls = 0;
int kill_step = 0; // only calls of this step count (0: every step)
void killing_hook(int step, const char*)
{
    // A sync changes no name: a kill just after one leaves what a kill just
    // before it does.
    if (step == bvx_step_synced || step == bvx_step_folder) return;
    if (kill_step != 0 && step != kill_step) return;
    if (++hook_calls == kill_at) ::raise(SIGKILL);
}

// Runs f in a forked child; true when the child ended normally with status 0,
// false when it was killed (by its hook) or failed.
template <class F> bool in_child(F f)
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(f() ? 0 : 1);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

class place : public ::testing::Test {
protected:
    temp_folder tmp{"bvx-place-test"};
    fs::path out = tmp.path() / "out";
    std::string name = "ds";
    std::string set() const { return (out / name).string(); }
    void SetUp() override { fs::create_directory(out); }
};

TEST_F(place, PublishPutsTheBytesOfADataSetBuiltInPlace)
{
    bvxwork w;
    ASSERT_EQ(w.open(out.string()), 0);
    EXPECT_EQ(fs::path(w.path()).parent_path(), out);
    EXPECT_EQ(w.place(name), w.path() + "/" + name);
    // A new name, then a replace by a data set with fewer channels: the old
    // data file that the new header does not name goes too.
    ASSERT_TRUE(build(w.place(name), 1, 4));
    ASSERT_EQ(w.publish(name), 0);
    EXPECT_EQ(snapshot(out), expected(name, 1, 4));
    ASSERT_TRUE(build(w.place(name), 2, 3));
    ASSERT_EQ(w.publish(name), 0) << w.failed_path();
    EXPECT_EQ(snapshot(out), expected(name, 2, 3));
    EXPECT_TRUE(w.failed_path().empty());
    // Only the lock remains in the work folder; close() removes the folder.
    EXPECT_EQ(snapshot(w.path()).size(), 1u);
    w.close();
    EXPECT_TRUE(work_folders(out).empty());
}

TEST_F(place, SymbolicLinksAtFinalNamesAreReplacedNotWrittenThrough)
{
    const fs::path target = tmp.path() / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, out / "ds.bvx");
    fs::create_symlink(target, out / "ds.2");
    bvxwork w;
    ASSERT_EQ(w.open(out.string()), 0);
    ASSERT_TRUE(build(w.place(name), 1, 3));
    ASSERT_EQ(w.publish(name), 0);
    EXPECT_EQ(snapshot(out), expected(name, 1, 3));
    EXPECT_FALSE(fs::is_symlink(out / "ds.bvx"));
    EXPECT_EQ(read_file(target), "keep");
}

// Killed (SIGKILL) after every step of a replace of an old data set by a
// new one with another channel count, in both directions and with no old
// data set; then the recovery killed after each of its steps, the work folder
// of the killed run left behind. Every state seen must be whole.
TEST_F(place, KilledAtEveryStepLeavesOldOrNewOrRecoverable)
{
    struct variant {
        int old_channels, new_channels; // 0: no old data set
    };
    for (const variant v : {variant{3, 4}, variant{4, 3}, variant{0, 3}}) {
        const files old_files = v.old_channels ? expected(name, 1, v.old_channels) : files{};
        const files new_files = expected(name, 2, v.new_channels);
        for (int k = 1;; ++k) {
            SCOPED_TRACE("old " + std::to_string(v.old_channels) + " new " +
                         std::to_string(v.new_channels) + ", killed at hook call " +
                         std::to_string(k));
            fs::remove_all(out);
            fs::create_directory(out);
            if (v.old_channels) {
                ASSERT_TRUE(build(set(), 1, v.old_channels));
            }
            const bool finished = in_child([&] {
                kill_at = k;
                hook_calls = 0;
                kill_step = 0;
                bvx_set_step_hook(killing_hook);
                bvxwork w;
                return w.open(out.string()) == 0 && build(w.place(name), 2, v.new_channels) &&
                       w.publish(name) == 0;
            });
            files now = snapshot(out);
            now.erase(".ds.bvx-lock"); // a killed run's lock file stays (empty)
            if (finished) {
                EXPECT_EQ(now, new_files);
                break;
            }
            ASSERT_EQ(work_folders(out).size(), 1u);
            const bool interrupted = bvx_interrupted(set());
            if (!interrupted) {
                EXPECT_TRUE(now == old_files || now == new_files);
                continue;
            }
            // What the replace reached decides the outcome: the new header in
            // place means the new data set, else the old one comes back.
            const bool landed =
                fs::exists(out / "ds.bvx") && read_file(out / "ds.bvx") == new_files.at("ds.bvx");
            const files& want = landed ? new_files : old_files;
            // The recovery, killed after each of its own steps, then opening a
            // work folder there, which recovers and sweeps.
            for (int j = 1;; ++j) {
                SCOPED_TRACE("recovery killed at " + std::to_string(j));
                const bool done = in_child([&] {
                    kill_at = j;
                    hook_calls = 0;
                    kill_step = bvx_step_undo;
                    bvx_set_step_hook(killing_hook);
                    return bvx_recover(set()) == 0;
                });
                if (done) break;
                ASSERT_LT(j, 20);
            }
            bvxwork next;
            ASSERT_EQ(next.open(out.string()), 0);
            EXPECT_FALSE(bvx_interrupted(set()));
            EXPECT_EQ(snapshot(out), want);
            EXPECT_EQ(work_folders(out), std::vector<std::string>{next.path()});
        }
    }
}

// The same through the sweep alone: a run killed in the middle of a replace,
// and the next run opening a work folder finishes it.
TEST_F(place, NextRunFinishesAnInterruptedReplace)
{
    ASSERT_TRUE(build(set(), 1, 3));
    EXPECT_FALSE(in_child([&] {
        kill_at = 1;
        kill_step = bvx_step_new_data; // one new data file in place, one old moved
        bvx_set_step_hook(killing_hook);
        bvxwork w;
        return w.open(out.string()) == 0 && build(w.place(name), 2, 3) && w.publish(name) == 0;
    }));
    ASSERT_TRUE(bvx_interrupted(set()));
    EXPECT_FALSE(fs::exists(out / "ds.bvx"));
    bvxwork w;
    ASSERT_EQ(w.open(out.string()), 0);
    EXPECT_EQ(snapshot(out), expected(name, 1, 3));
}

// Faults made during publish() in this process: each leaves the old data set
// whole (or, where the fault also blocks the way back, recoverable once the
// obstacle is gone).
TEST_F(place, FailingStepsKeepTheOldDataSet)
{
    struct fault_case {
        const char* what;
        int step; // hook step that makes the fault, 0 before
        void (*make)(const fs::path& out, const fs::path& work);
        int error;
        bool blocked; // the way back is blocked too: recoverable after clean-up
    };
    static const fault_case cases[] = {
        {"folder at the header name", 0,
         [](const fs::path& o, const fs::path&) {
             fs::remove(o / "ds.bvx");
             fs::create_directories(o / "ds.bvx" / "x");
         },
         EISDIR, false},
        {"folder at a data file name", 0,
         [](const fs::path& o, const fs::path&) {
             fs::remove(o / "ds.2");
             fs::create_directory(o / "ds.2");
         },
         EISDIR, false},
        {"file at the recovery name", 0,
         [](const fs::path& o, const fs::path&) { std::ofstream(o / ".ds.bvx-replace") << "x"; },
         ENOTDIR, false},
        {"a new data file vanishes before its rename", bvx_step_list,
         [](const fs::path&, const fs::path& w) { fs::remove(w / "ds.2"); }, ENOENT, false},
        {"a folder takes the header name before its rename", bvx_step_new_data,
         [](const fs::path& o, const fs::path&) { fs::create_directories(o / "ds.bvx" / "x"); },
         EISDIR, true},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directory(out);
        ASSERT_TRUE(build(set(), 1, 3));
        bvxwork w;
        ASSERT_EQ(w.open(out.string()), 0);
        ASSERT_TRUE(build(w.place(name), 2, 3));
        static const fault_case* current;
        static fs::path o, wk;
        static bool made;
        current = &c;
        o = out;
        wk = w.path();
        made = false;
        if (c.step == 0)
            c.make(out, w.path());
        else
            bvx_set_step_hook([](int step, const char*) {
                if (step == current->step && !made) {
                    made = true;
                    current->make(o, wk);
                }
            });
        files before = expected(name, 1, 3);
        const files obstacle = snapshot(out);
        EXPECT_EQ(w.publish(name), c.error);
        bvx_set_step_hook(nullptr);
        EXPECT_FALSE(w.failed_path().empty());
        if (c.blocked) {
            EXPECT_TRUE(bvx_interrupted(set()));
            fs::remove_all(out / "ds.bvx");
            EXPECT_EQ(bvx_recover(set()), 0);
            EXPECT_EQ(snapshot(out), before);
        } else {
            files now = snapshot(out);
            EXPECT_EQ(now, c.step == 0 ? obstacle : before);
            for (const auto& [n, bytes] : before)
                if (now.count(n) != 0 && now[n] != "<dir>") {
                    EXPECT_EQ(now[n], bytes) << n;
                }
        }
        // The built data set stays in the work folder until discarded.
        w.discard(name);
        EXPECT_EQ(snapshot(w.path()).size(), 1u);
    }
}

TEST_F(place, ANameThatIsNotPlainIsRefused)
{
    bvxwork w;
    ASSERT_EQ(w.open(out.string()), 0);
    for (const char* n : {"", ".", "..", "a/b"}) EXPECT_EQ(w.publish(n), EINVAL) << n;
    EXPECT_EQ(w.publish("never-built"), EINVAL);
    bvxwork closed;
    EXPECT_EQ(closed.publish(name), EBADF);
    EXPECT_NE(closed.open((out / "missing").string()), 0);
    EXPECT_FALSE(closed.is_open());
}

TEST_F(place, LongNamesUseHashedSideNames)
{
    name = std::string(245, 'n');
    const std::string r = bvx_recovery_path(set());
    EXPECT_LE(fs::path(r).filename().string().size(), 255u);
    EXPECT_EQ(fs::path(r).filename().string().rfind(".quillon-", 0), 0u);
    EXPECT_EQ(fs::path(bvx_recovery_path((out / "short").string())).filename(),
              ".short.bvx-replace");
    ASSERT_TRUE(build(set(), 1, 3));
    EXPECT_FALSE(in_child([&] {
        kill_at = 1;
        kill_step = bvx_step_old_data;
        bvx_set_step_hook(killing_hook);
        bvxwork w;
        return w.open(out.string()) == 0 && build(w.place(name), 2, 3) && w.publish(name) == 0;
    }));
    EXPECT_TRUE(bvx_interrupted(set()));
    bvxwork w;
    ASSERT_EQ(w.open(out.string()), 0);
    ASSERT_TRUE(build(w.place(name), 2, 3));
    ASSERT_EQ(w.publish(name), 0);
    files want = expected(name, 2, 3);
    files now = snapshot(out);
    EXPECT_EQ(now, want);
}

// Work folders of killed runs go; a live run's folder stays, whoever made it.
TEST_F(place, StaleWorkFoldersAreRemovedLiveOnesKept)
{
    // A killed run's folder: its lock is free.
    const fs::path stale = out / ".quillon-work-abc123";
    fs::create_directory(stale);
    std::ofstream(stale / "lock");
    std::ofstream(stale / "ds.bvx") << "half";
    std::ofstream(stale / "ds.1") << "half";
    // Without a lock file at all (killed between making the folder and its lock).
    fs::create_directory(out / ".quillon-work-def456");
    // A link named like a work folder: what it leads to is not touched.
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "keep") << "keep";
    fs::create_directory_symlink(elsewhere, out / ".quillon-work-link00");
    // A live run in another process holds its folder's lock.
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        bvxwork w;
        const bool ok = w.open(out.string()) == 0;
        char c = ok ? 'y' : 'n';
        if (::write(from_child[1], &c, 1) != 1) ::_exit(1);
        if (::read(to_child[0], &c, 1) != 1) ::_exit(1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(from_child[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The child's sweep took both stale folders and left the link.
    ASSERT_EQ(work_folders(out).size(), 2u);
    EXPECT_EQ(read_file(elsewhere / "keep"), "keep");
    fs::remove(out / ".quillon-work-link00");
    const std::string live = work_folders(out)[0];

    bvxwork w;
    ASSERT_EQ(w.open(out.string()), 0);
    EXPECT_TRUE(fs::exists(live));
    EXPECT_NE(w.path(), live);
    // Two work folders of one process are distinct and both usable.
    bvxwork w2;
    ASSERT_EQ(w2.open(out.string()), 0);
    EXPECT_NE(w2.path(), w.path());
    EXPECT_TRUE(fs::exists(w.path()));
    ASSERT_TRUE(build(w2.place(name), 1, 3));
    EXPECT_EQ(w2.publish(name), 0);

    // The live run is killed: the next run removes its folder.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    bvxwork w3;
    ASSERT_EQ(w3.open(out.string()), 0);
    EXPECT_FALSE(fs::exists(live));
    EXPECT_TRUE(fs::exists(w.path()));
    EXPECT_TRUE(fs::exists(w2.path()));
    ::close(to_child[0]);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::close(from_child[1]);
}

// Writers of one data set wait for each other's replace; a writer of another
// data set in the same folder does not wait.
TEST_F(place, TheLockIsPerDataSet)
{
    // This process holds ds's lock as a writer in its replace would.
    const std::string lock = (out / ".ds.bvx-lock").string();
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    bvxwork w;
    ASSERT_EQ(w.open(out.string()), 0);
    ASSERT_TRUE(build(w.place("other"), 1, 3));
    EXPECT_EQ(w.publish("other"), 0); // does not wait

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fd); // the parent's lock is the parent's alone
        bvxwork c;
        ::_exit(c.open(out.string()) == 0 && build(c.place(name), 2, 3) && c.publish(name) == 0
                    ? 0
                    : 1);
    }
    ::usleep(300000);
    int ws = 0;
    EXPECT_EQ(::waitpid(pid, &ws, WNOHANG), 0); // still waiting for the lock
    EXPECT_FALSE(fs::exists(out / "ds.bvx"));
    ::unlink(lock.c_str()); // as a holder does when done
    ::close(fd);
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    files want = expected(name, 2, 3);
    files other = expected("other", 1, 3);
    want.insert(other.begin(), other.end());
    EXPECT_EQ(snapshot(out), want);
}

// Several processes replace the same data set over and over: at the end it
// is whole and the last writer's, and nothing is left beside it.
TEST_F(place, ConcurrentWritersOfOneDataSet)
{
    constexpr int writers = 4, rounds = 25;
    std::vector<pid_t> pids;
    for (int p = 0; p < writers; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int status = 0;
            {
                bvxwork w; // closed (its folder removed) before the child ends
                if (w.open(out.string()) != 0) status = 1;
                for (int r = 0; r < rounds && status == 0; ++r)
                    if (!build(w.place(name), 1 + p, 2 + p) || w.publish(name) != 0) status = 1;
            }
            ::_exit(status);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int ws = 0;
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    }
    const files now = snapshot(out);
    bool whole = false;
    for (int p = 0; p < writers; ++p) whole = whole || now == expected(name, 1 + p, 2 + p);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(work_folders(out).empty());
}

// A scratch file takes no name in the work folder: it reads back what was
// written, the folder lists only the lock, and closing the work folder
// removes the folder while the file still reads; without an open folder
// there is none. A signal that ends the run leaves nothing of it.
TEST_F(place, ScratchFilesHaveNoName)
{
    bvxwork closed;
    EXPECT_EQ(closed.scratch(), -EBADF);

    bvxwork w;
    ASSERT_EQ(w.open(out.string()), 0);
    const int fd = w.scratch();
    ASSERT_GE(fd, 0);
    const std::string text(100000, 'q');
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 4096), static_cast<ssize_t>(text.size()));
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    std::vector<std::string> in_work;
    for (const auto& e : fs::directory_iterator(w.path()))
        in_work.push_back(e.path().filename().string());
    EXPECT_EQ(in_work, std::vector<std::string>{"lock"});
    const std::string path = w.path();
    w.close();
    EXPECT_FALSE(fs::exists(path));
    std::string back(text.size(), '\0');
    EXPECT_EQ(::pread(fd, back.data(), back.size(), 4096), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, text);
    ::close(fd);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGTERM, SIG_DFL);
        bvx_cleanup_on_signals();
        bvxwork c;
        if (c.open(out.string()) != 0 || c.scratch() < 0) ::_exit(1);
        ::raise(SIGTERM);
        ::_exit(2);
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM);
    EXPECT_TRUE(fs::is_empty(out));
}

// SIGTERM and SIGINT with the clean-up handlers installed: during the build
// they remove the work folder (a second data set half built in it too), and
// the earlier data set stays; during the replace, whether the replacing
// thread takes the signal itself or another thread does (a program's own
// threads do not hold signals back), it takes effect once the replace is
// done: the new data set and nothing else, no lock file either. Where another
// thread takes it, the replacing thread sends it itself and then dawdles,
// long enough for a handler that ended the process at once to cut the
// replace in two.
TEST_F(place, SignalsTakeEffectBeforeOrAfterTheReplace)
{
    enum when { building, replacing, replacing_elsewhere };
    for (int sig : {SIGTERM, SIGINT}) {
        for (const when w : {building, replacing, replacing_elsewhere}) {
            SCOPED_TRACE(std::to_string(sig) + " at " + std::to_string(w));
            fs::remove_all(out);
            fs::create_directory(out);
            ASSERT_TRUE(build(set(), 1, 3));
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::signal(sig, SIG_DFL);
                bvx_cleanup_on_signals();
                static int which;
                static when now;
                static bool sent;
                which = sig;
                now = w;
                sent = false;
                bvx_set_step_hook([](int step, const char*) {
                    if (now == building || step != bvx_step_old_data || sent) return;
                    sent = true;
                    if (now == replacing) {
                        ::raise(which); // held back by this thread
                        return;
                    }
                    ::kill(::getpid(), which); // this thread holds it back: another takes it
                    ::usleep(150000);
                });
                bvxwork work;
                if (work.open(out.string()) != 0 || !build(work.place(name), 2, 3)) ::_exit(1);
                if (w == building) {
                    bvx d; // a second data set half built
                    d.create(work.place("half"));
                    d.add(1, 3, 0);
                    const double v[2] = {1, 2};
                    d.write(1, 2, v);
                    ::raise(sig);
                } else if (w == replacing) {
                    work.publish(name);
                } else {
                    std::thread replacer([&] { work.publish(name); });
                    replacer.join(); // this thread takes the signal
                }
                ::_exit(3);
            }
            int ws = 0;
            ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << ws;
            EXPECT_EQ(snapshot(out, true), expected(name, w == building ? 1 : 2, 3));
        }
    }
}

// Threads started while a bvx_signals_held lives never take the process's
// signals. A child starts a thread under one, then holds SIGTERM back on its
// own thread: a SIGTERM sent to the process stays pending (no thread takes
// it: the child lives on) until the child's own thread lets it in.
TEST(signals_held, ThreadsStartedUnderItNeverTakeTheProcesssSignals)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGTERM, SIG_DFL);
        std::atomic<bool> stop{false};
        std::thread worker;
        {
            const bvx_signals_held held;
            worker = std::thread([&] {
                while (!stop) ::usleep(1000);
            });
        }
        // Only now does this thread hold SIGTERM back (a thread inherits the
        // mask of the thread that starts it).
        sigset_t term, old;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, &old);
        ::kill(::getpid(), SIGTERM);
        ::usleep(100000); // the worker would have taken it by now
        const char c = 'y';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        stop = true;
        worker.join();
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr); // now it ends this process
        ::_exit(3);
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1); // the child lived on after the signal
    ::close(ready[0]);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
}

// Makes the calling process (a forked child) another user: uid and gid 65534.
bool become_other_user()
{
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Lock files never lock out others. Runs of root under umask 077 leave lock
// files only when killed outright; such a file, like every lock file, can be
// opened by everyone, so another user's run into the shared folder puts its
// data set in place. A lock file that user may read but not write is taken
// through a read-only descriptor; one the user cannot read at all stops the
// replace at once, naming it, with nothing else changed.
TEST_F(place, LockFilesNeverLockOutAnotherUser)
{
    fs::permissions(tmp.path(), fs::perms::all);
    fs::permissions(out, fs::perms::all);
    const std::string lock = (out / ".ds.bvx-lock").string();
    ASSERT_TRUE(build(set(), 1, 3));
    // Killed outright while holding the lock, under umask 077.
    EXPECT_FALSE(in_child([&] {
        ::umask(077);
        kill_at = 1;
        hook_calls = 0;
        kill_step = bvx_step_locked;
        bvx_set_step_hook(killing_hook);
        bvxwork w;
        return w.open(out.string()) == 0 && build(w.place(name), 2, 3) && w.publish(name) == 0;
    }));
    struct stat st;
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    files left = snapshot(out);
    EXPECT_EQ(left.erase(".ds.bvx-lock"), 1u);
    EXPECT_EQ(left, expected(name, 1, 3));

    struct lock_case {
        const char* what;
        mode_t mode; // of the lock file, owned by root
        int error;   // of the other user's publish
    };
    for (const lock_case c :
         {lock_case{"left by the killed run", 0, 0}, lock_case{"readable, not writable", 0444, 0},
          lock_case{"not readable", 0600, EACCES}}) {
        SCOPED_TRACE(c.what);
        if (c.mode != 0) {
            std::ofstream(lock).close();
            ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
        }
        // (The killed run's work folder is root's: the other user cannot
        // remove it, so folders are compared without work folders.)
        const files before = snapshot(out);
        const bool as_expected = in_child([&] {
            if (!become_other_user()) return false;
            ::umask(077);
            bvxwork w;
            if (w.open(out.string()) != 0 || !build(w.place(name), 3, 2)) return false;
            const int e = w.publish(name);
            return e == c.error && (e == 0 || w.failed_path() == lock);
        });
        EXPECT_TRUE(as_expected);
        EXPECT_EQ(snapshot(out), c.error == 0 ? expected(name, 3, 2) : before);
        // Back to the old data set for the next case.
        fs::remove_all(out);
        fs::create_directory(out);
        fs::permissions(out, fs::perms::all);
        ASSERT_TRUE(build(set(), 1, 3));
    }
}

} // namespace
