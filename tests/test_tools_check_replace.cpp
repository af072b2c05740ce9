// bvxtool check and a replace that was killed: the data set is reported as
// not sound, with what to do, until a writer finishes or undoes the replace.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>

#include "datafile/bvx_place.h"
#include "tests/bvxtool_testing.h"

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

} // namespace
