// bvxtool export's output file: a run that fails part way (a data file
// shorter than its header says, a full disk through RLIMIT_FSIZE) leaves no
// partial file under the final name and keeps the file that was there; a
// successful run replaces it (through a link, the link stays); FIFOs are
// written directly.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/bvxtool_testing.h"

namespace {

std::set<std::string> names(const std::string& dir)
{
    std::set<std::string> s;
    for (const auto& e : btt::fs::directory_iterator(dir)) s.insert(e.path().filename());
    return s;
}

class export_file : public ::testing::Test {
protected:
    btt::temp_dir dir;
    std::string ds = dir / "ds";
    std::string out = dir / "out.csv";
    void SetUp() override
    {
        // 20000 samples: far more CSV than one output buffer.
        std::vector<double> v(20000);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i) / 8;
        btt::write_dataset(ds, "01.01.2020 00:00:00", 1000000, "stn",
                           {{1, "X", "nT", 3, 0, 1, 1, 0, v}});
        btt::spit(out, "old");
    }
};

TEST_F(export_file, FailurePartWayKeepsTheOldFile)
{
    // The data file ends half way through: rows are written, then it fails.
    btt::fs::resize_file(ds + ".1", 40000);
    const std::set<std::string> before = names(dir.path());
    const auto r = btt::run(cmd_export, {ds, "--format", "csv", "--out", out});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(btt::slurp(out), "old");
    EXPECT_EQ(names(dir.path()), before);
    // A new name is not created at all.
    const auto n = btt::run(cmd_export, {ds, "--format", "csv", "--out", dir / "new.csv"});
    EXPECT_EQ(n.rc, 1);
    EXPECT_EQ(names(dir.path()), before);
}

TEST_F(export_file, FullDiskKeepsTheOldFile)
{
    const std::set<std::string> before = names(dir.path());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(cmd_export({ds, "--format", "csv", "--out", out}));
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1);
    EXPECT_EQ(btt::slurp(out), "old");
    EXPECT_EQ(names(dir.path()), before);
}

TEST_F(export_file, SuccessReplacesTheFileAndKeepsALink)
{
    const auto r = btt::run(cmd_export, {ds, "--format", "csv"});
    ASSERT_EQ(r.rc, 0);
    const std::string csv = r.out;
    ::chmod(out.c_str(), 0640);
    ASSERT_EQ(btt::run(cmd_export, {ds, "--format", "csv", "--out", out}).rc, 0);
    EXPECT_EQ(btt::slurp(out), csv);
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the replaced file's mode
    // Through a link: the target gets the text, the link stays.
    btt::spit(dir / "target.csv", "old");
    btt::fs::create_symlink(dir / "target.csv", dir / "link.csv");
    ASSERT_EQ(btt::run(cmd_export, {ds, "--format", "csv", "--out", dir / "link.csv"}).rc, 0);
    EXPECT_TRUE(btt::fs::is_symlink(dir / "link.csv"));
    EXPECT_EQ(btt::slurp(dir / "target.csv"), csv);
    // A new name: the mode a new file gets.
    ASSERT_EQ(btt::run(cmd_export, {ds, "--format", "csv", "--out", dir / "new.csv"}).rc, 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::stat((dir / "new.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"ds.bvx", "ds.1", "out.csv", "target.csv",
                                                        "link.csv", "new.csv"}));
}

TEST_F(export_file, FifoIsWrittenDirectly)
{
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = btt::slurp(fifo); });
    const auto r = btt::run(cmd_export, {ds, "--format", "csv", "--out", fifo});
    reader.join();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(got, btt::run(cmd_export, {ds, "--format", "csv"}).out);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"ds.bvx", "ds.1", "out.csv", "pipe"}));
}

} // namespace
