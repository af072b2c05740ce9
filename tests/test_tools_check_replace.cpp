// bvxtool check and a replace that was killed: the data set is reported as
// not sound, with what to do, until a writer finishes or undoes the replace.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/wait.h>

#include "datafile/bvx_place.h"
#include "tests/bvxtool_testing.h"

namespace fs = std::filesystem;

namespace {

int kill_step = 0;

// Replaces data set `name` in folder by one with other samples, in a child
// that the first call of the step hook for kill_step kills.
void killed_replace(const std::string& folder, const std::string& name)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        bvx_set_step_hook([](int step, const char*) {
            if (step == kill_step) ::raise(SIGKILL);
        });
        bvxwork w;
        if (w.open(folder) != 0) ::_exit(1);
        btt::write_dataset(w.place(name), "01.01.2020 00:00:00", 1000000, "stn",
                           {{1, "X", "nT", 3, 0, 1, 1, 0, {4, 5, 6}}});
        w.publish(name);
        ::_exit(0);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFSIGNALED(ws));
}

TEST(check_replace, InterruptedReplaceIsNotSound)
{
    btt::temp_dir dir;
    const std::string ds = dir / "ds";
    const std::string says = dir / "ds.bvx" +
                             ": a replace was interrupted (the earlier files are in " +
                             dir / ".ds.bvx-replace" + "); run quillon or bvxtool import-lemi424 " +
                             "into this folder again to finish or undo it\n";
    // Killed before the new header landed (the header is away), then after.
    for (int step : {bvx_step_new_data, bvx_step_new_header}) {
        SCOPED_TRACE(step);
        btt::write_dataset(ds, "01.01.2020 00:00:00", 1000000, "stn",
                           {{1, "X", "nT", 3, 0, 1, 1, 0, {1, 2, 3}}});
        kill_step = step;
        killed_replace(dir.path().string(), "ds");
        for (const std::string& arg : {ds, ds + ".bvx"}) {
            const auto r = btt::run(cmd_check, {arg});
            EXPECT_EQ(r.rc, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("bvxtool check: " + says, 0), 0u) << r.err;
            // Before: also the missing header. After: nothing else.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
                      step == bvx_step_new_data ? 2 : 1)
                << r.err;
        }
        ASSERT_EQ(bvx_recover(ds), 0);
        const auto r = btt::run(cmd_check, {ds});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, ds + ".bvx: ok\n");
    }
}

// Checking a folder sees every interrupted replace in it, also those whose
// header is away in the recovery folder (no NAME.bvx to list), and those of
// names too long for ".NAME.bvx-replace": their hashed recovery folder tells
// the name by what it holds, or is named by its own path when it holds
// nothing. Each is reported as checking it by name reports it; the sound
// data set beside them is ok; the status is 1. A writer into the folder
// then puts every one of them right.
TEST(check_replace, CheckingAFolderSeesEveryInterruptedReplace)
{
    btt::temp_dir dir;
    const std::string folder = dir.path().string();
    const std::string long_name(245, 'L');
    btt::write_dataset(dir / "a", "01.01.2020 00:00:00", 1000000, "stn",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {1, 2, 3}}});
    // b and the long name: killed with the new data files in place, the
    // headers away; each made in a folder of its own (a writer there would
    // put the other right) and then moved in.
    kill_step = bvx_step_new_data;
    for (const std::string& n : {std::string("b"), long_name}) {
        btt::temp_dir own;
        btt::write_dataset(own / n, "01.01.2020 00:00:00", 1000000, "stn",
                           {{1, "X", "nT", 3, 0, 1, 1, 0, {1, 2, 3}}});
        killed_replace(own.path().string(), n);
        for (const auto& e : fs::directory_iterator(own.path()))
            if (!e.path().filename().string().starts_with(".quillon-work-"))
                fs::rename(e.path(), dir.path() / e.path().filename());
    }
    const std::string hashed = bvx_recovery_path(dir / long_name);
    ASSERT_NE(hashed, dir / ("." + long_name + ".bvx-replace"));
    ASSERT_TRUE(fs::is_directory(hashed));
    // A hashed recovery folder that holds nothing (killed just after making it).
    const std::string empty = dir / ".quillon-0123456789abcdef.bvx-replace";
    fs::create_directory(empty);

    auto by_name = [](const std::string& ds) { return btt::run(cmd_check, {ds}).err; };
    const std::string says_b = by_name(dir / "b");
    const std::string says_long = by_name(dir / long_name);
    ASSERT_NE(says_b.find("a replace was interrupted"), std::string::npos) << says_b;
    ASSERT_NE(says_long.find("a replace was interrupted"), std::string::npos) << says_long;
    const std::string says_empty =
        "bvxtool check: " + empty +
        ": a replace was interrupted (the data set's name is not known); run quillon or "
        "bvxtool import-lemi424 into this folder again to finish or undo it\n";

    const auto r = btt::run(cmd_check, {folder});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, dir / "a.bvx" + ": ok\n");
    // Each as checking it by name says it, and nothing else.
    EXPECT_NE(r.err.find(says_b), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(says_long), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(says_empty), std::string::npos) << r.err;
    EXPECT_EQ(r.err.size(), says_b.size() + says_long.size() + says_empty.size()) << r.err;

    // The next writer into the folder finishes or undoes them all.
    {
        bvxwork w;
        ASSERT_EQ(w.open(folder), 0);
    }
    const auto after = btt::run(cmd_check, {folder});
    EXPECT_EQ(after.rc, 0) << after.err;
    // Byte order: "L" before "a".
    EXPECT_EQ(after.out, dir / (long_name + ".bvx") + ": ok\n" + dir / "a.bvx" + ": ok\n" +
                             dir / "b.bvx" + ": ok\n");
}

} // namespace
