// The logger-file import replacing a data set: killed (SIGKILL) after each
// step of the replace, a rename that fails, the folders of earlier runs that
// were killed, FIFOs where lock files go and another user's lock file. Every
// state must hold the old or the new data set whole (byte for byte as a run
// without faults writes it) or be put right by the next run. (Signals in the
// middle of a replace: test_tools_import_lemi424.cpp, on the built program.)
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "datafile/bvx_place.h"
#include "lemi424/lemi424.h"
#include "tests/child_process.h"
#include "tests/lemi424_import_testing.h"
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using files = folder_files;

const std::string sample_file = QUILLON_SOURCE_DIR "/tests/data/lemi424-native/202010040000.TXT";

// The import of station STN on two threads.
lemi424::import_result import_station(const fs::path& input, const fs::path& out)
{
    return lemi424::import_files(import_testing::options({input.string()}, out, false, 2));
}

// The import's status as a program's: 0 when it succeeds, else 1; in a
// child, its errors go to standard error a line each.
int import(const fs::path& input, const fs::path& out)
{
    const lemi424::import_result r = import_station(input, out);
    for (const std::string& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
    return r.ok ? 0 : 1;
}

int kill_at = 0, calls = 0;

class import_replace : public ::testing::Test {
protected:
    temp_folder tmp{"import-replace-test"};
    fs::path old_in = tmp.path() / "old", new_in = tmp.path() / "new", out = tmp.path() / "out";
    files old_set, new_set;
    void SetUp() override
    {
        // The same day twice: the first 30 records, then all 58.
        fs::create_directories(old_in);
        fs::create_directories(new_in);
        std::istringstream all(slurp(sample_file));
        std::string text, l;
        for (int i = 0; i < 30 && std::getline(all, l); ++i) text += l + "\n";
        std::ofstream(old_in / "202010040000.TXT", std::ios::binary) << text;
        fs::copy_file(sample_file, new_in / "202010040000.TXT");
        old_set = oracle(old_in);
        new_set = oracle(new_in);
        ASSERT_NE(old_set, new_set);
        fs::create_directories(out);
    }
    files oracle(const fs::path& in)
    {
        temp_folder o("import-replace-oracle");
        EXPECT_EQ(import(in, o.path()), 0);
        return snapshot(o.path());
    }
    void put_old()
    {
        fs::remove_all(out);
        fs::create_directories(out);
        for (const auto& [n, b] : old_set) std::ofstream(out / n, std::ios::binary) << b;
    }
};

TEST_F(import_replace, KilledAtEachStepOfTheReplace)
{
    for (int k = 1;; ++k) {
        SCOPED_TRACE("killed at step " + std::to_string(k));
        put_old();
        const pid_t pid = ::fork();
        if (pid == 0) {
            kill_at = k;
            calls = 0;
            bvx_set_step_hook([](int step, const char*) {
                // A sync changes no name: a kill just after one leaves what
                // a kill just before it does.
                if (step == bvx_step_synced || step == bvx_step_folder) return;
                if (++calls == kill_at) ::raise(SIGKILL);
            });
            ::_exit(import(new_in, out));
        }
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        if (WIFEXITED(ws)) {
            EXPECT_EQ(WEXITSTATUS(ws), 0);
            EXPECT_EQ(snapshot(out), new_set);
            break;
        }
        files visible;
        bool interrupted = false;
        for (const auto& [n, b] : snapshot(out)) {
            if (n.ends_with(".bvx-replace")) interrupted = true;
            if (n[0] != '.') visible[n] = b;
        }
        if (!interrupted) {
            EXPECT_TRUE(visible == old_set || visible == new_set);
        } else {
            // What bvxtool check says of it.
            EXPECT_TRUE(bvx_interrupted((out / "STN_20201004").string()));
        }
        // The next run, with either input, puts everything right.
        EXPECT_EQ(import(k % 2 ? new_in : old_in, out), 0);
        EXPECT_EQ(snapshot(out), k % 2 ? new_set : old_set);
        ASSERT_LT(k, 100);
    }
}

// A data file of the new data set vanishes from the work folder just before
// its rename: the rename fails, the run fails with the reason, and the old
// data set is whole under its names.
TEST_F(import_replace, FailingRenameKeepsTheOldDataSet)
{
    put_old();
    bvx_set_step_hook([](int step, const char* path) {
        if (step != bvx_step_list) return;
        // path is OUT/.NAME.bvx-replace/.new; the work folder is a sibling.
        const fs::path o = fs::path(path).parent_path().parent_path();
        for (const auto& e : fs::directory_iterator(o))
            if (e.path().filename().string().rfind(".quillon-work-", 0) == 0)
                fs::remove(e.path() / "STN_20201004.3");
    });
    const lemi424::import_result r = import_station(new_in, out);
    bvx_set_step_hook(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors,
              std::vector<std::string>{"cannot put " + (out / "STN_20201004.bvx").string() +
                                       " in place: " + (out / "STN_20201004.3").string() +
                                       ": No such file or directory"});
    EXPECT_EQ(snapshot(out), old_set);
}

// Folders left by killed runs, whatever their process ids: the importer's
// folder of earlier versions named after this very process id (which used to
// stop every later run with "File exists"), and a work folder whose lock is
// free. Neither stops the run; the work folder goes.
TEST_F(import_replace, FoldersOfKilledRunsDoNotStopTheNextRun)
{
    fs::create_directory(out / (".import-lemi424-" + std::to_string(::getpid())));
    const fs::path stale = out / ".quillon-work-a1B2c3";
    fs::create_directory(stale);
    std::ofstream(stale / "lock");
    std::ofstream(stale / "STN_20201004.bvx") << "half";
    EXPECT_EQ(import(new_in, out), 0);
    files want = new_set;
    want[".import-lemi424-" + std::to_string(::getpid())] = "<dir>";
    EXPECT_EQ(snapshot(out), want);
}

// Whatever is not a regular file where the import opens a lock file or a
// list (a FIFO at the data set's lock file, at the lock of a stale work
// folder, at the list of a recovery folder) is refused at once, never waited
// on: one error "not a regular file: PATH", nothing changed. (An alarm ends
// a run that waits.)
TEST_F(import_replace, FifosWhereLockFilesAndListsGoAreRefusedAtOnce)
{
    for (const char* at : {".STN_20201004.bvx-lock", ".quillon-work-AbCdEf/lock",
                           ".STN_20201004.bvx-replace/.new"}) {
        SCOPED_TRACE(at);
        put_old();
        const fs::path fifo = out / at;
        fs::create_directories(fifo.parent_path());
        // The list is read only when the header is away in the recovery folder.
        if (fifo.parent_path().filename().string().ends_with("-replace"))
            fs::rename(out / "STN_20201004.bvx", fifo.parent_path() / "STN_20201004.bvx");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        const files before = snapshot(out);
        child::limits lim;
        lim.seconds = 10;
        const auto r = child::run(lim, [&] { return import(new_in, out); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "not a regular file: " + fifo.string() + "\n");
        EXPECT_EQ(snapshot(out), before);
    }
}

// A lock file of another user that this user may not even read: one error
// naming it, and nothing else happens. The import is made by a
// child that becomes user 65534.
TEST_F(import_replace, AnotherUsersLockFileThatCannotBeReadIsNamed)
{
    put_old();
    for (const fs::path& p : {tmp.path(), new_in, out}) fs::permissions(p, fs::perms::all);
    const fs::path lock = out / ".STN_20201004.bvx-lock";
    std::ofstream(lock).close();
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    const files before = snapshot(out);
    const auto r = child::run({}, [&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 125;
        return import(new_in, out);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot open the lock file " + lock.string() + ": Permission denied\n");
    EXPECT_EQ(snapshot(out), before);
}

} // namespace
