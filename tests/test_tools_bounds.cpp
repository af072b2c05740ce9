// bvxtool's reading commands (info, info --gaps, export, plot, coverage) on
// headers from elsewhere: the work and the output follow the samples stored,
// never the offsets a header claims; many channel sections cost little
// memory; a FIFO or a device is not read; sample times a date cannot hold
// fail; running out of memory is one line and status 1. Commands whose fault
// would hang, abort or fill the disk run in a forked child with an alarm and
// limits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bvxtool_testing.h"
#include "child_process.h"

using btt::lines;
using btt::run;
using btt::slurp;
using btt::spit;

namespace {

// A header naming itself "ds", site "abc" (IAGA code ABC), then the sections.
std::string header(const std::string& sections, const std::string& date = "01.01.2020 00:00:00",
                   const std::string& sampling = "1s")
{
    return "#bvxTXT0\n[info]\n date{" + date + "}\n sampling{" + sampling +
           "}\n site{abc}\n file{ds}\n" + sections + "[]\n";
}

std::string section(int channel, const std::string& code, long long offset, long long length,
                    const std::string& file, const std::string& name)
{
    return "[channel]\n channel{" + std::to_string(channel) + "}\n code{" + code + "}\n offset{" +
           std::to_string(offset) + "}\n length{" + std::to_string(length) + "}\n file{" + file +
           "}\n name{" + name + "}\n";
}

// Little-endian "f4" samples; NaN stands for the missing-value code.
std::string f4(const std::vector<float>& v)
{
    std::string s;
    for (float x : v) {
        if (x != x) x = 2e38f;
        char b[4];
        std::memcpy(b, &x, 4);
        s.append(b, 4);
    }
    return s;
}

std::vector<std::string> day_files(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : btt::fs::directory_iterator(dir))
        if (e.path().extension() == ".sec") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const float nan = std::numeric_limits<float>::quiet_NaN();

const char* const date_range = "(0000-03-01T00:00:00Z to 4083-03-24T02:07:59Z)";

// A day file: 12 header lines, the column line and 86400 rows of one-second
// samples, 71 bytes each.
constexpr std::uintmax_t whole_day_file = (13 + 86400) * 71;

// ---------------------------------------------------------------------------
// Work and output in proportion to the samples stored

TEST(bounded_output, RowsAndDayFilesFollowTheStoredSamples)
{
    struct data_file {
        std::string name, bytes;
    };
    struct case_ {
        const char* what;
        std::string sections;
        std::vector<data_file> files;
        std::string csv;
        std::vector<std::string> days;
        // IAGA-2002 takes field elements by name: more sections on the same
        // data files, so that the stored indices stay those of the case.
        std::string iaga_sections, elements;
    };
    const case_ cases[] = {
        {"one sample two thousand million samples out",
         section(1, "f4", 2000000000, 1, "ds.1", "X"),
         {{"ds.1", f4({1.5f})}},
         "time,X\n2083-05-18T03:33:20Z,1.5\n",
         {"abc20830518vsec.sec"},
         section(8, "f4", 2000000000, 1, "ds.1", "BY") +
             section(9, "f4", 2000000000, 1, "ds.1", "BZ"),
         "X=X,Y=BY,Z=BZ"},
        {"two runs far apart, a missing sample inside one",
         section(1, "f4", 0, 1, "ds.1", "X") + section(2, "f4", 100000000, 3, "ds.2", "Y"),
         {{"ds.1", f4({1.5f})}, {"ds.2", f4({2, nan, -3})}},
         "time,X,Y\n2020-01-01T00:00:00Z,1.5,\n2023-03-03T09:46:40Z,,2\n"
         "2023-03-03T09:46:41Z,,\n2023-03-03T09:46:42Z,,-3\n",
         {"abc20200101vsec.sec", "abc20230303vsec.sec"},
         section(9, "f4", 0, 1, "ds.1", "BZ"),
         "X=X,Y=Y,Z=BZ"},
        {"overlapping runs merge",
         section(1, "f4", 10, 2, "ds.1", "X") + section(2, "f4", 11, 2, "ds.2", "Y"),
         {{"ds.1", f4({1, 2})}, {"ds.2", f4({3, 4})}},
         "time,X,Y\n2020-01-01T00:00:10Z,1,\n2020-01-01T00:00:11Z,2,3\n"
         "2020-01-01T00:00:12Z,,4\n",
         {"abc20200101vsec.sec"},
         section(9, "f4", 10, 2, "ds.1", "BZ"),
         "X=X,Y=Y,Z=BZ"},
        {"a txt channel's length is no stored sample",
         section(1, "txt", 0, 2147483647, "ds.1", "T") + section(2, "f4", 5, 1, "ds.2", "X"),
         {{"ds.2", f4({1.5f})}},
         "time,T,X\n2020-01-01T00:00:05Z,,1.5\n",
         {"abc20200101vsec.sec"},
         section(8, "f4", 5, 1, "ds.2", "BY") + section(9, "f4", 5, 1, "ds.2", "BZ"),
         "X=X,Y=BY,Z=BZ"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        btt::temp_dir dir;
        spit(dir / "ds.bvx", header(c.sections));
        for (const data_file& f : c.files) spit(dir / f.name, f.bytes);
        btt::fs::create_directory(dir / "iaga");
        btt::temp_dir field;
        spit(field / "ds.bvx", header(c.sections + c.iaga_sections));
        for (const data_file& f : c.files) spit(field / f.name, f.bytes);
        // Before, the first case wrote 2e9 rows: 8 MiB of file, then an alarm.
        const child::result r = child::run({0, 8 << 20, 0, 20}, [&] {
            const int a = cmd_export({dir / "ds", "--format", "csv", "--out", dir / "x.csv"});
            const int b = cmd_export({field / "ds", "--format", "iaga2002", "--elements",
                                      c.elements, "--out", dir / "iaga"});
            const int p = cmd_plot({dir / "ds", "--out", dir / "x.svg"});
            const int g = cmd_info({dir / "ds", "--gaps"});
            const int c = cmd_coverage({dir / "ds", "--json", "--out", dir / "c.json"});
            const int v = cmd_coverage({dir / "ds", "--out", dir / "c.svg"});
            return a * 100 + b * 10 + p + (g | c | v) * 4;
        });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LT(btt::fs::file_size(dir / "c.json"), 4u << 10);
        EXPECT_LT(btt::fs::file_size(dir / "c.svg"), 16u << 10);
        EXPECT_EQ(slurp(dir / "x.csv"), c.csv);
        EXPECT_EQ(day_files(dir / "iaga"), c.days);
        for (const std::string& d : day_files(dir / "iaga"))
            EXPECT_EQ(btt::fs::file_size(dir / ("iaga/" + d)), whole_day_file) << d;
        EXPECT_LT(btt::fs::file_size(dir / "x.svg"), 64u << 10);
        EXPECT_EQ(run(cmd_info, {dir / "ds"}).rc, 0);
    }
}

// A failed write ends an export at once: the data file's short end, which
// the export would reach if it went on, is never read.
TEST(bounded_output, FirstFailedWriteEndsTheExport)
{
    btt::temp_dir dir;
    spit(dir / "ds.bvx",
         header(section(1, "f4", 0, 86400, "ds.1", "X") + section(2, "f4", 0, 86400, "ds.1", "BY") +
                section(3, "f4", 0, 86400, "ds.1", "BZ")));
    spit(dir / "ds.1", std::string(80000 * 4, '\0')); // 80000 of the 86400 samples
    btt::fs::create_directory(dir / "iaga");
    const child::result r = child::run({0, 64 << 10, 0, 20}, [&] {
        return cmd_export({dir / "ds", "--format", "csv", "--out", dir / "x.csv"});
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bvxtool export: " + dir / "x.csv" + ": write error: File too large\n");
    const child::result i = child::run({0, 64 << 10, 0, 20}, [&] {
        return cmd_export({dir / "ds", "--format", "iaga2002", "--elements", "X=X,Y=BY,Z=BZ",
                           "--out", dir / "iaga"});
    });
    EXPECT_EQ(i.status, 1);
    EXPECT_EQ(i.err, "bvxtool export: " + dir / "iaga/abc20200101vsec.sec" +
                         ": write error: File too large\n");
}

// ---------------------------------------------------------------------------
// Memory per channel

std::string many_empty_channels(int n)
{
    std::string h = "#bvxTXT0\n[info]\n file{ds}\n";
    h.reserve(h.size() + 12 * static_cast<std::size_t>(n) + 3);
    for (int i = 0; i < n; ++i) h += "[c]code{f4}\n";
    return h + "[]\n";
}

// 100000 empty channel sections (a header of 1.2 MB) under an address-space
// limit of 512 MiB: before, export needed 6.4 GB and plot 4 GB.
TEST(bounded_memory, ManyEmptyChannelsInHalfAGigabyte)
{
    if (QUILLON_TEST_ASAN) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    btt::temp_dir dir;
    const int n = 100000;
    spit(dir / "ds.bvx", many_empty_channels(n));
    const child::limits lim{512u << 20, 0, 0, 120};
    auto in_child = [&](int (*cmd)(const bvxtool_args&), const bvxtool_args& args) {
        return child::run(lim, [&] { return cmd(args); });
    };
    const child::result e =
        in_child(cmd_export, {dir / "ds", "--format", "csv", "--out", dir / "x.csv"});
    EXPECT_EQ(e.status, 0) << e.err;
    std::string want = "time";
    for (int i = 0; i < n; ++i) want += ",channel -1";
    EXPECT_TRUE(slurp(dir / "x.csv") == want + "\n"); // (no megabyte of text on failure)
    // No channel holds a sample: nothing to draw, said in one line.
    const child::result p = in_child(cmd_plot, {dir / "ds", "--out", dir / "x.svg"});
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_EQ(p.err, "bvxtool plot: " + dir / "ds.bvx" + ": holds no sample to draw\n");
    EXPECT_FALSE(btt::fs::exists(dir / "x.svg"));
    for (const bvxtool_args& args :
         {bvxtool_args{dir / "ds", "--json"}, bvxtool_args{dir.path().string(), "--gaps"},
          bvxtool_args{dir / "ds", "--gaps", "--json"}}) {
        const child::result i = in_child(cmd_info, args);
        EXPECT_EQ(i.status, 0) << i.err;
    }
    const child::result c = in_child(cmd_coverage, {dir / "ds", "--json"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("\"samples\": 0, \"present\": 0"), std::string::npos) << c.out;
}

// 2500 channels with samples, all in one data file, with at most 64 files
// open: a CSV row longer than the output buffer, and files closed when read;
// a plot of all of them is refused, of 32 drawn.
TEST(bounded_memory, ManyChannelsWithSamplesAndFewFiles)
{
    btt::temp_dir dir;
    const int n = 2500;
    std::string sections;
    for (int i = 1; i <= n; ++i) sections += section(i, "f4", 0, 3, "ds.1", "c");
    spit(dir / "ds.bvx", header(sections));
    spit(dir / "ds.1", f4({1.5f, nan, -2}));
    // A picture holds at most 32 panels: 32 channels chosen by number,
    // from the first to the last.
    std::string list;
    std::vector<int> numbers;
    for (int k = 0; k < 32; ++k) {
        numbers.push_back(1 + k * (n - 1) / 31);
        list += (k ? "," : "") + std::to_string(numbers.back());
    }
    const child::result r = child::run({0, 0, 64, 60}, [&] {
        const int a = cmd_export({dir / "ds", "--format", "csv", "--out", dir / "x.csv"});
        const int p = cmd_plot({dir / "ds", "--channels", list, "--out", dir / "x.svg"});
        const int i = cmd_info({dir / "ds", "--json"});
        const int g = cmd_info({dir / "ds", "--gaps"});
        const int v = cmd_coverage({dir / "ds", "--json", "--channels", list});
        const int all = cmd_plot({dir / "ds", "--out", dir / "all.svg"});
        return (a != 0) | (p != 0) << 1 | (i != 0) << 2 | (g != 0) << 3 | (v != 0) << 4 |
               (all != 1) << 5;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("bvxtool plot: " + dir / "ds.bvx" +
                                ": 2500 channels to draw; a picture holds at most 32: choose "
                                "them with --channels\n"))
        << r.err;
    EXPECT_NE(r.out.find("coverage   66.666%  (2 of 3 samples)"), std::string::npos) << r.out;
    std::string head = "time", row0 = "2020-01-01T00:00:00Z", row1 = "2020-01-01T00:00:01Z",
                row2 = "2020-01-01T00:00:02Z";
    for (int i = 0; i < n; ++i) {
        head += ",c";
        row0 += ",1.5";
        row1 += ",";
        row2 += ",-2";
    }
    EXPECT_TRUE(slurp(dir / "x.csv") == head + "\n" + row0 + "\n" + row1 + "\n" + row2 + "\n");
    // Every panel chosen drawn.
    const std::string svg = slurp(dir / "x.svg");
    std::vector<std::string> paths;
    const std::string line = "stroke-linecap=\"round\"";
    for (std::size_t p = 0; (p = svg.find(line + " d=\"", p)) != std::string::npos; ++p)
        paths.push_back(
            svg.substr(p + line.size(), svg.find('"', p + line.size() + 4) - p - line.size()));
    ASSERT_EQ(paths.size(), numbers.size());
    EXPECT_FALSE(btt::fs::exists(dir / "all.svg"));
    // Two lone samples (a gap between them), each panel 206 pixels lower.
    double x0[2], y0[2];
    ASSERT_EQ(
        std::sscanf(paths[0].c_str(), " d=\"M%lf %lfh0M%lf %lfh0", &x0[0], &y0[0], &x0[1], &y0[1]),
        4)
        << paths[0];
    for (int k = 0; k < static_cast<int>(numbers.size()); ++k) {
        double x[2], y[2];
        ASSERT_EQ(std::sscanf(paths[static_cast<std::size_t>(k)].c_str(),
                              " d=\"M%lf %lfh0M%lf %lfh0", &x[0], &y[0], &x[1], &y[1]),
                  4)
            << k;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(x[i], x0[i]) << k;
            EXPECT_NEAR(y[i] - y0[i], 206.0 * k, 0.05) << k;
        }
    }
}

// Out of memory anywhere: one line naming the subcommand, status 1, no abort.
TEST(bounded_memory, OutOfMemoryIsOneLineAndStatusOne)
{
    if (QUILLON_TEST_ASAN) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    btt::temp_dir dir;
    spit(dir / "ds.bvx", many_empty_channels(300000)); // some 100 MB of channels
    const child::limits lim{48u << 20, 0, 0, 60};
    for (const char* sub : {"info", "export", "plot"}) {
        std::vector<std::string> argv = {BVXTOOL_EXE, sub, dir / "ds", "--out",
                                         dir / (sub[0] == 'p' ? "x.svg" : "x")};
        if (sub[0] == 'i') argv.resize(3);
        if (sub[0] == 'e') argv.insert(argv.end(), {"--format", "csv"});
        const child::result r = child::program(lim, argv);
        EXPECT_EQ(r.status, 1) << sub;
        EXPECT_EQ(r.err, std::string("bvxtool ") + sub + ": out of memory\n");
    }
}

// The import out of memory on its reading threads (a day being assembled
// or a file being indexed): one line and status 1 as on the main thread,
// never an abort, and no work folder left behind, under any limit; with
// enough room it completes.
TEST(bounded_memory, ImportOutOfMemoryOnAnyThreadIsOneLine)
{
    if (QUILLON_TEST_ASAN) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    btt::temp_dir dir;
    const std::string in = dir / "in", out = dir / "out";
    ASSERT_EQ(::mkdir(in.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    // Six days in three files, a record every ten minutes: every day takes
    // a buffer of its own whatever it holds.
    const std::string rest = " 23772.512   238.148 41845.187  33.88  25.87   142.134   -45.060"
                             "   213.787     8.224 12.78 2199.0 3404.83963 N 10712.84474 W 12 2 0 ";
    for (int f = 0; f < 3; ++f) {
        std::string text;
        for (int d = 2 * f; d < 2 * f + 2; ++d)
            for (int m = 0; m < 24 * 60; m += 10) {
                char t[32];
                std::snprintf(t, sizeof t, "2020 10 %02d %02d %02d 00", 4 + d, m / 60, m % 60);
                text += t + rest + "\n";
            }
        spit(dir / ("in/2020100" + std::to_string(4 + 2 * f) + "0000.TXT"), text);
    }
    int failed = 0;
    for (rlim_t mib : {16, 24, 32, 40, 48, 56, 64, 72, 80, 96, 128, 256}) {
        const child::limits lim{mib << 20, 0, 0, 60};
        const child::result r = child::program(lim, {BVXTOOL_EXE, "import-lemi424", in, "--out",
                                                     out, "--station", "M", "--jobs", "4"});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << mib << " MiB: " << r.status << r.err;
        if (r.status == 1) {
            ++failed;
            EXPECT_TRUE(r.err.ends_with("bvxtool import-lemi424: out of memory\n"))
                << mib << " MiB: " << r.err;
        }
        // Nothing but whole data sets in the output folder.
        bool any = false;
        for (const auto& e : std::filesystem::directory_iterator(out)) {
            EXPECT_TRUE(e.path().filename().string().starts_with("M_")) << mib << " MiB: " << e;
            any = true;
        }
        if (any) {
            EXPECT_EQ(run(cmd_check, {out}).rc, 0) << mib << " MiB";
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, 12);
}

// ---------------------------------------------------------------------------
// Neither FIFOs nor devices

TEST(not_regular, FifoOrDeviceInPlaceOfADataFileOrHeader)
{
    btt::temp_dir dir;
    spit(dir / "ds.bvx", header(section(1, "f4", 0, 2, "ds.1", "X")));
    // IAGA-2002 wants three field elements by name: the same file thrice.
    std::string field =
        header(section(1, "f4", 0, 2, "ds.1", "X") + section(2, "f4", 0, 2, "ds.1", "BY") +
               section(3, "f4", 0, 2, "ds.1", "BZ"));
    field.replace(field.find("file{ds}"), 8, "file{field}");
    spit(dir / "field.bvx", field);
    struct kind {
        const char* what;
        void (*make)(const std::string&);
    };
    const kind kinds[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"/dev/zero", [](const std::string& p) { btt::fs::create_symlink("/dev/zero", p); }},
        {"/dev/null", [](const std::string& p) { btt::fs::create_symlink("/dev/null", p); }},
    };
    struct command {
        const char* sub;
        int (*run)(const bvxtool_args&);
        bvxtool_args args;
    };
    const command commands[] = {
        {"info", cmd_info, {dir / "ds"}},
        {"export", cmd_export, {dir / "ds", "--format", "csv", "--out", dir / "x.csv"}},
        {"export", cmd_export, {dir / "field", "--format", "iaga2002", "--out", dir.path()}},
        {"plot", cmd_plot, {dir / "ds", "--out", dir / "x.svg"}},
        {"info", cmd_info, {dir / "ds", "--gaps"}},
        {"coverage", cmd_coverage, {dir / "ds", "--json"}},
    };
    for (const kind& k : kinds) {
        k.make(dir / "ds.1");
        for (const command& c : commands) {
            const child::result r = child::run({0, 0, 0, 10}, [&] { return c.run(c.args); });
            EXPECT_EQ(r.status, 1) << k.what << " " << c.sub;
            EXPECT_EQ(r.err, std::string("bvxtool ") + c.sub + ": " + dir / "ds.1" +
                                 ": not a regular file\n")
                << k.what;
        }
        btt::fs::remove(dir / "ds.1");
    }
    btt::fs::remove(dir / "ds.bvx");
    ASSERT_EQ(::mkfifo((dir / "ds.bvx").c_str(), 0600), 0);
    const child::result r = child::run({0, 0, 0, 10}, [&] { return cmd_info({dir / "ds"}); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bvxtool info: " + dir / "ds.bvx" + ": not a regular file\n");
}

// ---------------------------------------------------------------------------
// Sample times a date can hold

TEST(time_range, TimesOutsideTheDatesFailExportAndPlot)
{
    struct case_ {
        const char* what;
        const char* date;
        const char* sampling;
        int offset, length;
        long long bad;         // the index named in the failure, or -1 for none
        const char* first_row; // of the CSV when it works
    };
    const case_ cases[] = {
        {"first sample at the first date", "01.03.0001 00:00:00", "1d", -365, 2, -1,
         "0000-03-01T00:00:00Z,1.5"},
        {"a day before", "01.03.0001 00:00:00", "1d", -366, 2, -366, nullptr},
        {"last sample at the last date", "24.03.4083 02:07:59", "1s", 0, 1, -1,
         "4083-03-24T02:07:59Z,1.5"},
        {"a second after", "24.03.4083 02:07:59", "1s", 0, 2, 1, nullptr},
        {"a sampling of 100000000 days", "01.01.2020 00:00:00", "100000000d", 0, 2, 1, nullptr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        btt::temp_dir dir;
        spit(dir / "ds.bvx",
             header(section(1, "f4", c.offset, c.length, "ds.1", "X"), c.date, c.sampling));
        spit(dir / "ds.1", f4(std::vector<float>(static_cast<std::size_t>(c.length), 1.5f)));
        btt::fs::create_directory(dir / "iaga");
        const auto e = run(cmd_export, {dir / "ds", "--format", "csv", "--out", dir / "x.csv"});
        const auto i = run(cmd_export, {dir / "ds", "--format", "iaga2002", "--out", dir / "iaga"});
        const auto p = run(cmd_plot, {dir / "ds", "--out", dir / "x.svg"});
        if (c.bad == -1) {
            EXPECT_EQ(e.rc, 0) << e.err;
            EXPECT_EQ(p.rc, 0) << p.err;
            EXPECT_EQ(lines(slurp(dir / "x.csv")).at(1), c.first_row);
            continue;
        }
        const std::string why = dir / "ds.bvx" + ": sample index " + std::to_string(c.bad) +
                                " falls outside the dates a data set can hold " + date_range + "\n";
        EXPECT_EQ(e.rc, 1);
        EXPECT_EQ(e.err, "bvxtool export: " + why);
        EXPECT_EQ(i.rc, 1);
        EXPECT_EQ(i.err, "bvxtool export: " + why);
        EXPECT_EQ(p.rc, 1);
        EXPECT_EQ(p.err, "bvxtool plot: " + why);
        // Nothing written.
        EXPECT_FALSE(btt::fs::exists(dir / "x.csv"));
        EXPECT_FALSE(btt::fs::exists(dir / "x.svg"));
        EXPECT_TRUE(day_files(dir / "iaga").empty());
    }
}

} // namespace
