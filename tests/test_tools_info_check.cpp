// bvxtool info and check: the numbers of a small data set worked out by hand,
// and sound and damaged data sets.
#include <gtest/gtest.h>

#include <string>

#include "bvxtool_testing.h"

using btt::lines;
using btt::run;

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Over the data set's four samples (see write_small): X misses index 1; Y
// lies at 1..3 and misses 3; Z, total covers 0..1 only.
TEST(info, NumbersOfTheSmallDataSet)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    const auto j = run(cmd_info, {"--json", dir / "ds.bvx"});
    ASSERT_EQ(j.rc, 0) << j.err;
    EXPECT_TRUE(has(j.out, "\"site\": \"stn\""));
    EXPECT_TRUE(has(j.out, "\"latitude\": \"45.125\""));
    EXPECT_TRUE(has(j.out, "\"start\": \"2020-03-09T23:59:58Z\""));
    EXPECT_TRUE(has(j.out, "\"end\": \"2020-03-10T00:00:01Z\""));
    EXPECT_TRUE(has(j.out, "\"sampling_seconds\": 1,"));
    EXPECT_TRUE(has(j.out, "\"length\": 4,"));
    // Mean of X: the three stored floats, summed in double.
    const double mean_x = (static_cast<double>(20778.96f) + -0.5 + static_cast<double>(0.001f)) / 3;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", mean_x);
    EXPECT_TRUE(has(j.out, "{\"channel\": 1, \"name\": \"X\", \"unit\": \"nT\", \"type\": \"f4\", "
                           "\"offset\": 0, \"length\": 4, \"missing\": 1, \"missing_share\": 0.25, "
                           "\"min\": -0.5, \"max\": 20778.96, \"mean\": "))
        << j.out;
    EXPECT_NEAR(std::stod(j.out.substr(j.out.find("\"mean\": ") + 8)), mean_x, 1e-9);
    EXPECT_TRUE(has(j.out, "{\"channel\": 2, \"name\": \"Y\", \"unit\": \"nT\", \"type\": \"u2\", "
                           "\"offset\": 1, \"length\": 3, \"missing\": 2, \"missing_share\": 0.5, "
                           "\"min\": 1000, \"max\": 1000.5, \"mean\": 1000.25}"))
        << j.out;
    EXPECT_TRUE(has(j.out, "{\"channel\": 3, \"name\": \"Z, total\", \"unit\": \"nT\", \"type\": "
                           "\"u3\", \"offset\": 0, \"length\": 2, \"missing\": 2, "
                           "\"missing_share\": 0.5, \"min\": -12.34, \"max\": 0.07, \"mean\": "
                           "-6.135"))
        << j.out;

    // The text form carries the same numbers in a table.
    const auto t = run(cmd_info, {dir / "ds"});
    ASSERT_EQ(t.rc, 0) << t.err;
    const auto l = lines(t.out);
    EXPECT_TRUE(has(t.out, "start      2020-03-09 23:59:58 UTC\n"));
    EXPECT_TRUE(has(t.out, "end        2020-03-10 00:00:01 UTC  (last sample)\n"));
    EXPECT_TRUE(has(t.out, "length     4 samples\n"));
    EXPECT_TRUE(has(t.out, "channels   3\n"));
    ASSERT_EQ(l.size(), 16u) << t.out;
    EXPECT_EQ(l[12], "channel  name      unit  type  offset  length  missing   share  minimum   "
                     "maximum         mean");
    EXPECT_EQ(l[14], "      2  Y         nT    u2         1       3        2  50.00%     1000    "
                     "1000.5      1000.25");
    EXPECT_EQ(l[15], "      3  Z, total  nT    u3         0       2        2  50.00%   -12.34      "
                     "0.07       -6.135");
}

TEST(info, EscapingAndEmptyDataSet)
{
    btt::temp_dir dir;
    btt::write_dataset(dir / "e", "01.01.2021 00:00:00", 1000000, "a \"quoted\" \\ site", {});
    const auto j = run(cmd_info, {dir / "e", "--json"});
    ASSERT_EQ(j.rc, 0) << j.err;
    EXPECT_TRUE(has(j.out, "\"site\": \"a \\\"quoted\\\" \\\\ site\""));
    EXPECT_TRUE(has(j.out, "\"end\": null"));
    EXPECT_TRUE(has(j.out, "\"channels\": []"));
}

TEST(info, FailuresAndUsage)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    EXPECT_EQ(run(cmd_info, {}).rc, 2);
    // Two sources (here one data set twice) are read as a series.
    const auto twice = run(cmd_info, {dir / "ds", dir / "ds"});
    EXPECT_EQ(twice.rc, 0) << twice.err;
    EXPECT_TRUE(twice.out.starts_with("site       stn\nsampling   1s\n")) << twice.out;
    EXPECT_EQ(run(cmd_info, {dir / "ds", "--jsn"}).rc, 2);
    const auto h = run(cmd_info, {"--help"});
    EXPECT_EQ(h.rc, 0);
    EXPECT_EQ(h.out.rfind("usage: bvxtool info", 0), 0u);

    // A channel whose data file is gone: the header still shows, the channel's
    // numbers are unknown, and one error line names the file.
    btt::fs::remove(dir / "ds.3");
    const auto r = run(cmd_info, {dir / "ds"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(has(r.out, "Z, total")) << r.out;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(has(r.err, dir / "ds.3" + ": No such file")) << r.err;

    btt::spit(dir / "bad.bvx", "#bvxTXT0\n[info]\n version{abc}\n[]\n");
    const auto b = run(cmd_info, {dir / "bad"});
    EXPECT_EQ(b.rc, 1);
    EXPECT_EQ(b.err, "bvxtool info: " + dir / "bad.bvx" + ": malformed header text\n");
    EXPECT_EQ(b.out, "");
}

TEST(check, SoundAndDamagedDataSets)
{
    btt::temp_dir dir;
    btt::write_small(dir / "a");
    btt::write_small(dir / "b");
    auto r = run(cmd_check, {dir / "a", dir / "b.bvx"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, dir / "a.bvx" + ": ok\n" + dir / "b.bvx" + ": ok\n");
    EXPECT_EQ(r.err, "");

    // b: a data file one byte short, one missing, one a folder: three lines.
    btt::fs::resize_file(dir / "b.1", 15);
    btt::fs::remove(dir / "b.2");
    btt::fs::remove(dir / "b.3");
    btt::fs::create_directory(dir / "b.3");
    btt::spit(dir / "c.bvx", "not a header");
    r = run(cmd_check, {dir / "a", dir / "b", dir / "c", dir / "d"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, dir / "a.bvx" + ": ok\n");
    const auto l = lines(r.err);
    ASSERT_EQ(l.size(), 5u) << r.err;
    EXPECT_EQ(l[0], "bvxtool check: " + dir / "b.1" +
                        ": 15 bytes, the header says 4 samples of 4 bytes = 16 (channel 1)");
    EXPECT_EQ(l[1], "bvxtool check: " + dir / "b.2" + ": No such file or directory (channel 2)");
    EXPECT_EQ(l[2],
              "bvxtool check: " + dir / "b.3" + ": is a directory, not a data file (channel 3)");
    EXPECT_EQ(l[3], "bvxtool check: " + dir / "c.bvx" + ": not a BVX header (unknown type id)");
    EXPECT_EQ(l[4], "bvxtool check: " + dir / "d.bvx" + ": No such file or directory");

    // One data set alone decides the status.
    EXPECT_EQ(run(cmd_check, {dir / "b"}).rc, 1);
    EXPECT_EQ(run(cmd_check, {dir / "a"}).rc, 0);
    EXPECT_EQ(run(cmd_check, {}).rc, 2);
}

TEST(check, AChannelWithoutSamplesNeedsNoDataFile)
{
    // A channel written from no values has length 0 and no data file: sound,
    // as every reader takes it. A file that is there anyway is checked as
    // usual: empty, or a problem.
    btt::temp_dir dir;
    btt::spit(dir / "e.bvx", "#bvxTXT0[info] file{e} sampling{1s} [channel] code{f4} channel{1} "
                             "name{X} length{2} file{e.1} [channel] code{u2} channel{2} name{Y} "
                             "length{0} file{e.2} []");
    btt::spit(dir / "e.1", std::string(8, '\0'));
    auto r = run(cmd_check, {dir / "e"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, dir / "e.bvx" + ": ok\n");
    r = run(cmd_check, {dir.path().string()}); // and through its folder
    EXPECT_EQ(r.rc, 0) << r.err;

    btt::spit(dir / "e.2", "");
    EXPECT_EQ(run(cmd_check, {dir / "e"}).rc, 0);
    btt::spit(dir / "e.2", "xy");
    r = run(cmd_check, {dir / "e"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "bvxtool check: " + dir / "e.2" +
                         ": 2 bytes, the header says 0 samples of 2 bytes = 0 (channel 2)\n");
    btt::fs::remove(dir / "e.2");
    btt::fs::create_directory(dir / "e.2");
    r = run(cmd_check, {dir / "e"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err,
              "bvxtool check: " + dir / "e.2" + ": is a directory, not a data file (channel 2)\n");
}

} // namespace
