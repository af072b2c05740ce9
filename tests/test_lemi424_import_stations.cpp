// Many stations imported into one output folder, as a campaign does with one
// import per station run side by side (each in a process of its own, as
// bvxtool import-lemi424 runs): imports of different
// stations run at once and both write complete data sets, byte for byte as
// each writes them alone; and the lock of one station's data set (held here
// by the test) never stops another station's import, while it does stop an
// import of that very data set. Hangs end in SIGALRM, never in a stuck test.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "lemi424/lemi424.h"
#include "tests/child_process.h"
#include "tests/lemi424_import_testing.h"
#include "tests/logger_days.h"
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using files = folder_files;

// The names whose bytes differ between two snapshots (or that one lacks),
// "" when they are equal: short enough to read in a failure.
std::string differences(const files& got, const files& want)
{
    std::string d;
    for (const auto& [n, b] : got)
        if (auto it = want.find(n); it == want.end() || it->second != b) d += " " + n;
    for (const auto& [n, b] : want)
        if (!got.contains(n)) d += " (missing) " + n;
    return d;
}

files only(const files& all, const std::string& prefix)
{
    files f;
    for (const auto& [n, b] : all)
        if (n.starts_with(prefix)) f[n] = b;
    return f;
}

// A station's recording: days 2020-10-04 to 10-07, the first 1500 seconds of
// each; Bx differs by station.
void write_station(const fs::path& dir, int station)
{
    write_logger_days(dir, station, 4, 7, 1500);
}

// Starts the import of a station's recording in a child that SIGALRM ends
// after `seconds`, with its output thrown away.
child::started start(const fs::path& in, const fs::path& out, const std::string& station,
                     unsigned seconds)
{
    child::limits lim;
    lim.seconds = seconds;
    return child::start(lim, [&] {
        lemi424::import_options opt = import_testing::options({in.string()}, out, false, 2);
        opt.station = station;
        return lemi424::import_files(opt).ok ? 0 : 1;
    });
}

// How a child ended: its exit status, or 128 + the signal that ended it.
int finish(child::started s)
{
    return child::finish(s).status;
}

class import_stations : public ::testing::Test {
protected:
    temp_folder tmp{"import-stations-test"};
    fs::path in_a = tmp.path() / "campaign" / "A", in_b = tmp.path() / "campaign" / "B",
             out = tmp.path() / "out";
    files alone_a, alone_b; // what each import writes alone into an empty folder
    void SetUp() override
    {
        write_station(in_a, 1);
        write_station(in_b, 2);
        alone_a = alone(in_a, "A");
        alone_b = alone(in_b, "B");
        ASSERT_EQ(alone_a.size(), 4u * 11);
        ASSERT_EQ(alone_b.size(), 4u * 11);
        fs::create_directories(out);
    }
    files alone(const fs::path& in, const std::string& station)
    {
        const fs::path o = tmp.path() / ("alone-" + station);
        fs::create_directories(o);
        EXPECT_EQ(finish(start(in, o, station, 60)), 0);
        return snapshot(o);
    }
    files both() const
    {
        files f = alone_a;
        f.insert(alone_b.begin(), alone_b.end());
        return f;
    }
};

// Both imports forked before either is waited for; the second round
// replaces both stations' data sets at once.
TEST_F(import_stations, TwoStationsAtOnceIntoOneFolder)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const child::started a = start(in_a, out, "A", 60);
        const child::started b = start(in_b, out, "B", 60);
        EXPECT_EQ(finish(a), 0);
        EXPECT_EQ(finish(b), 0);
        EXPECT_EQ(differences(snapshot(out), both()), "");
    }
}

// The lock of station A's first data set is held (the exclusive flock of
// OUT/.A_20201004.bvx-lock, as every writer of that data set takes it):
// station B's import goes through; A's own import waits for the lock until
// its alarm ends it (so the lock taken is the one the import heeds); once the lock is free, A's
// next import puts everything right (the killed run's work folder goes).
TEST_F(import_stations, LockOfOneStationDoesNotStopAnother)
{
    const fs::path lock = out / ".A_20201004.bvx-lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    EXPECT_EQ(finish(start(in_b, out, "B", 60)), 0);
    EXPECT_EQ(differences(only(snapshot(out), "B_"), alone_b), "");

    EXPECT_EQ(finish(start(in_a, out, "A", 2)), 128 + SIGALRM);
    EXPECT_FALSE(fs::exists(out / "A_20201004.bvx"));

    ::unlink(lock.c_str());
    ::close(fd);
    EXPECT_EQ(finish(start(in_a, out, "A", 60)), 0);
    EXPECT_EQ(differences(snapshot(out), both()), "");
}

} // namespace
