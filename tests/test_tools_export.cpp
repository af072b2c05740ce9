// bvxtool export: CSV and IAGA-2002 output of a small data set worked out by
// hand, exact digits for every sample type, option placement, and failures.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bvxtool_testing.h"

using btt::lines;
using btt::run;
using btt::slurp;

namespace {

// Pins the whole CSV text, so a changed digit, comma or line end fails. A missing sample is an
// empty cell, never a number or a word, and a row stays even where two of its three channels are
// missing.
TEST(export_csv, SmallDataSetByHand)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    // The title with a comma in it is quoted so that it stays one column. The row at 00:00:00 ends
    // in a bare comma because its last channel is missing there.
    const char* const want = "time,X,Y,\"Z, total\"\n"
                             "2020-03-09T23:59:58Z,20778.96,,0.07\n"
                             "2020-03-09T23:59:59Z,,1000,-12.34\n"
                             "2020-03-10T00:00:00Z,-0.5,1000.5,\n"
                             "2020-03-10T00:00:01Z,0.001,,\n";
    // To standard output, and with the options before the data set into a file.
    const auto r = run(cmd_export, {dir / "ds", "--format", "csv"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    // Also covers the other spellings: the value joined with "=", and the data set named by its
    // .bvx header instead of the bare name. Both must give the same bytes as the first run.
    const auto r2 = run(cmd_export, {"--out", dir / "x.csv", "--format=csv", dir / "ds.bvx"});
    EXPECT_EQ(r2.rc, 0) << r2.err;
    EXPECT_EQ(slurp(dir / "x.csv"), want);
    // --out naming a folder: NAME.csv inside it.
    btt::fs::create_directory(dir / "sub");
    EXPECT_EQ(run(cmd_export, {dir / "ds", "--format", "csv", "--out", dir / "sub"}).rc, 0);
    EXPECT_EQ(slurp(dir / "sub/ds.csv"), want);
}

TEST(export_csv, SubSecondTimes)
{
    btt::temp_dir dir;
    // The sampling is in microseconds: 500000 from a start at .25 gives .250, .750 and 1.250, so
    // the second rolls over in the last row. The channel has no name, so its title is made from
    // its number.
    btt::write_dataset(dir / "ds", "01.01.2021 00:00:00.25", 500000, "s",
                       {{1, "", "", 0, 0, 1, 1, 0, {1, 2, 3}}});
    const auto r = run(cmd_export, {dir / "ds", "--format", "csv"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "time,channel 1\n"
                     "2021-01-01T00:00:00.250Z,1\n"
                     "2021-01-01T00:00:00.750Z,2\n"
                     "2021-01-01T00:00:01.250Z,3\n");
}

// Every CSV value, written back through the writer, gives the same stored
// bytes: random values over each type with awkward mappings (of six
// significant digits, as the header keeps them).
TEST(export_csv, ValuesGiveBackTheStoredSamples)
{
    btt::temp_dir dir;
    // The fixed seed repeats the same values on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 2000;
    std::vector<btt::channel_spec> chans = {{1, "a", "", 0, 0, 0.1, 3, 7.3, {}},
                                            {2, "b", "", 1, 0, 0.001, 1, -5, {}},
                                            {3, "c", "", 2, 0, 1e-7, 0.3, 12345.6, {}},
                                            {4, "d", "", 3, 0, 1, 1, 0, {}},
                                            {5, "e", "", 3, 0, 0.37, 1.1, 45000.5, {}}};
    // Matched to chans by index: channel k gets values within spread[k] of its base, for example
    // -8992.7 to 9007.3 for "a". A channel added above needs an entry here too.
    const double spread[] = {9000, 8000, 60, 1e6, 3e4};
    // Adding btt::missing makes the whole sum missing, so each channel has 21 gaps (i = 0, 97, ...
    // 1940). They fall in the same rows for all channels, so the first row has no value at all.
    for (std::size_t k = 0; k < chans.size(); ++k)
        for (int i = 0; i < n; ++i)
            chans[k].values.push_back(chans[k].base + u(rng) * spread[k] +
                                      (i % 97 == 0 ? btt::missing : 0.0));
    btt::write_dataset(dir / "a", "01.01.2021 00:00:00", 1000000, "s", chans);

    const auto r = run(cmd_export, {dir / "a", "--format", "csv"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto rows = lines(r.out);
    // One title line, then a row per sample, so sample i is rows[i + 1]. This must stop the test
    // on failure, since the loop below indexes that far.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n + 1));
    std::vector<btt::channel_spec> back = chans;
    // The copies keep number, type and mapping and lose only their values, so the second data set
    // is stored under exactly the same rules as the first.
    for (auto& c : back) c.values.clear();
    std::size_t longest = 0;
    for (int i = 0; i < n; ++i) {
        const std::string& row = rows[static_cast<std::size_t>(i + 1)];
        // Starts at the comma after the time, which skips the time column. Plain comma splitting
        // is enough here because no quoted text occurs below the title line.
        std::size_t p = row.find(',');
        for (auto& c : back) {
            // The last cell has no comma after it: find gives npos, the largest size, and min
            // turns that into the end of the row. In "t,5,,7" p goes 1, 3, 4 and the cells are
            // "5", "" and "7".
            const std::size_t q = std::min(row.find(',', p + 1), row.size());
            const std::string cell = row.substr(p + 1, q - p - 1);
            longest = std::max(longest, cell.size());
            // Stays missing when the cell is empty, so gaps take part in the round trip as well.
            double v = btt::missing;
            if (!cell.empty()) {
                // from_chars ignores the locale and stops at the first character it can't use, so
                // the end pointer is checked too: "1.5x" would parse as 1.5 and still has to fail.
                const auto res = std::from_chars(cell.data(), cell.data() + cell.size(), v);
                ASSERT_TRUE(res.ec == std::errc() && res.ptr == cell.data() + cell.size()) << cell;
            }
            c.values.push_back(v);
            p = q;
        }
    }
    btt::write_dataset(dir / "b", "01.01.2021 00:00:00", 1000000, "s", back);
    // Compares the data files, one per channel number, and not the headers.
    for (int k = 1; k <= 5; ++k) {
        const std::string a = slurp(dir / ("a." + std::to_string(k)));
        const std::string b = slurp(dir / ("b." + std::to_string(k)));
        // The sizes have to match before the mismatch call, which takes no end for b and would
        // read past it if b were shorter.
        ASSERT_EQ(a.size(), b.size());
        const auto m = std::mismatch(a.begin(), a.end(), b.begin());
        EXPECT_TRUE(m.first == a.end()) << "channel " << k << " byte " << (m.first - a.begin());
    }
    EXPECT_LE(longest, 24u); // shortest texts, not 17 digits everywhere
}

// The IAGA-2002 header lines as the layout rule gives them (value from
// column 25, bar in column 70).
const std::vector<std::string> iaga_header = {
    " Format                 IAGA-2002                                    |",
    " Source of Data                                                      |",
    " Station Name           Stn                                          |",
    " IAGA Code              STN                                          |",
    " Geodetic Latitude      45.125                                       |",
    " Geodetic Longitude     -3.5                                         |",
    " Elevation              120                                          |",
    " Reported               XYZF                                         |",
    " Sensor Orientation     XYZ                                          |",
    " Digital Sampling       1 second                                     |",
    " Data Interval Type     1-second instantaneous                       |",
    " Data Type              Variation                                    |",
    "DATE       TIME         DOY     STNX      STNY      STNZ      STNF   |",
};

// The four samples straddle midnight, so they land in two files, and each file covers its full day
// at the sampling step with missing values around the samples.
TEST(export_iaga, SmallDataSetByHandTwoDayFiles)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    // "Z, total" is no element name: Z is chosen explicitly (by channel number).
    const auto r = run(cmd_export, {"--format", "iaga2002", dir / "ds", "--out", dir.path(),
                                    "--elements", "X=X,Y=Y,Z=3"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const auto day1 = lines(slurp(dir / "stn20200309vsec.sec"));
    const auto day2 = lines(slurp(dir / "stn20200310vsec.sec"));
    // 13 header lines and one row for each second of the day, so the row for second s of the day
    // is at index 13 + s.
    ASSERT_EQ(day1.size(), 13u + 86400u);
    ASSERT_EQ(day2.size(), 13u + 86400u);
    // The layout is fixed width, so header and data lines alike must be 70 characters long.
    for (const auto* f : {&day1, &day2})
        for (const std::string& l : *f) ASSERT_EQ(l.size(), 70u) << l;
    for (std::size_t i = 0; i < iaga_header.size(); ++i) {
        EXPECT_EQ(day1[i], iaga_header[i]);
        EXPECT_EQ(day2[i], iaga_header[i]);
    }
    // X, Y and Z have channels and show 99999.00 where a sample is missing. F has no channel, so
    // it shows 88888.00 in every row although the header still reports XYZF. Day 069 is 31 + 29 +
    // 9, in a leap year.
    EXPECT_EQ(day1[13], "2020-03-09 00:00:00.000 069     99999.00  99999.00  99999.00  88888.00");
    EXPECT_EQ(day1[13 + 43200],
              "2020-03-09 12:00:00.000 069     99999.00  99999.00  99999.00  88888.00");
    EXPECT_EQ(day1[13 + 86398],
              "2020-03-09 23:59:58.000 069     20778.96  99999.00      0.07  88888.00");
    EXPECT_EQ(day1[13 + 86399],
              "2020-03-09 23:59:59.000 069     99999.00   1000.00    -12.34  88888.00");
    EXPECT_EQ(day2[13], "2020-03-10 00:00:00.000 070        -0.50   1000.50  99999.00  88888.00");
    // Two decimals are all the layout holds: the stored 0.001, which CSV gives in full, becomes
    // 0.00 here and is still a value, not a missing one.
    EXPECT_EQ(day2[14], "2020-03-10 00:00:01.000 070         0.00  99999.00  99999.00  88888.00");
    EXPECT_EQ(day2[15], "2020-03-10 00:00:02.000 070     99999.00  99999.00  99999.00  88888.00");
    EXPECT_EQ(day2.back(),
              "2020-03-10 23:59:59.000 070     99999.00  99999.00  99999.00  88888.00");
    // No sample falls on 11 March, so filling up the 10th must not spill into a third file.
    EXPECT_FALSE(btt::fs::exists(dir / "stn20200311vsec.sec"));
}

TEST(export_iaga, CodeTypeAndMinuteSampling)
{
    btt::temp_dir dir;
    // 60000000 microseconds is one minute, so the two samples are the last two rows of day 366 of
    // a leap year, and the day has 24 * 60 = 1440 rows.
    btt::write_dataset(dir / "m", "31.12.2020 23:58:00", 60000000, "9 Tihany",
                       {{1, "H", "nT", 3, 0, 1, 1, 0, {1, 2}},
                        {2, "D", "min", 3, 0, 1, 1, 0, {3, 4}},
                        {3, "Z", "nT", 3, 0, 1, 1, 0, {5, 6}},
                        {4, "F", "nT", 3, 0, 1, 1, 0, {7, 12345678}}});
    // Default code: the first three letters or digits of the site.
    const auto r0 = run(cmd_export, {dir / "m", "--format", "iaga2002", "--out", dir.path()});
    ASSERT_EQ(r0.rc, 0);
    // The code skips the space in "9 Tihany" and is lower case in the file name, upper case in the
    // header and the column titles.
    const auto d = lines(slurp(dir / "9ti20201231vmin.min"));
    ASSERT_EQ(d.size(), 13u + 1440u);
    EXPECT_EQ(d[2], " Station Name           9 Tihany                                     |");
    EXPECT_EQ(d[3], " IAGA Code              9TI                                          |");
    EXPECT_EQ(d[7], " Reported               HDZF                                         |");
    EXPECT_EQ(d[8], " Sensor Orientation     HDZ                                          |");
    EXPECT_EQ(d[9], " Digital Sampling       1 minute                                     |");
    EXPECT_EQ(d[10], " Data Interval Type     1-minute instantaneous                       |");
    EXPECT_EQ(d[12], "DATE       TIME         DOY     9TIH      9TID      9TIZ      9TIF   |");
    // A value too wide for its ten characters is written as missing, and counted.
    EXPECT_EQ(d.back(), "2020-12-31 23:59:00.000 366         2.00      4.00      6.00  99999.00");
    // 12345678.00 takes eleven characters. Only that sample is counted, as the 7 before it fits,
    // and the loss is a message on standard error that leaves the exit status at 0.
    EXPECT_NE(r0.err.find(": 1 values that IAGA-2002 cannot hold written as 99999.00\n"),
              std::string::npos)
        << r0.err;

    const auto r = run(cmd_export, {dir / "m", "--format", "iaga2002", "--out", dir.path(),
                                    "--iaga-code", "abc", "--data-type", "Definitive"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // A code given in lower case is still raised in the header, and the data type changes the
    // letter after the date: d here, v for the default Variation.
    const auto e = lines(slurp(dir / "abc20201231dmin.min"));
    ASSERT_EQ(e.size(), 13u + 1440u);
    EXPECT_EQ(e[3], " IAGA Code              ABC                                          |");
    EXPECT_EQ(e[11], " Data Type              Definitive                                   |");
}

// A sampling longer than a day: a file for each day that holds a sample, none
// for the days between.
TEST(export_iaga, SamplingLongerThanADay)
{
    btt::temp_dir dir;
    // The LL suffix matters: the step is 172800000000 microseconds, too large for a 32-bit int.
    // The samples fall at noon on 1, 3 and 5 January.
    btt::write_dataset(dir / "s", "01.01.2021 12:00:00", 2 * 86400 * 1000000LL, "Slow",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {1, 2, 3}},
                        {2, "Y", "nT", 3, 0, 1, 1, 0, {4, 5, 6}},
                        {3, "Z", "nT", 3, 0, 1, 1, 0, {7, 8, 9}}});
    ASSERT_EQ(run(cmd_export, {dir / "s", "--format", "iaga2002", "--out", dir.path()}).rc, 0);
    std::vector<std::string> names;
    // The data set lives in the same folder as the output, so only the .sec files are kept.
    // Directory order is unspecified, hence the sort before comparing.
    for (const auto& e : btt::fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".sec") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"slo20210101vsec.sec", "slo20210103vsec.sec",
                                               "slo20210105vsec.sec"}));
    const auto d = lines(slurp(dir / "slo20210105vsec.sec"));
    // The header and a single row: rows follow the sampling step, so a day isn't filled up with
    // seconds.
    ASSERT_EQ(d.size(), 14u);
    EXPECT_EQ(d[9], " Digital Sampling       2 days                                       |");
    EXPECT_EQ(d[10], " Data Interval Type     2-day instantaneous                          |");
    EXPECT_EQ(d[13], "2021-01-05 12:00:00.000 005         3.00      6.00      9.00  88888.00");
}

// Separates the two kinds of error: a wrong command line exits with 2 and points to the help,
// while a failure on a file exits with 1 and a single line.
TEST(export_errors, UsageAndFailures)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    btt::write_dataset(dir / "other", "10.03.2020 00:00:02", 1000000, "stn",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {1}}});
    struct usage_case {
        bvxtool_args args;
        const char* says;
    };
    // Each entry pairs a command line with a piece of the message it must cause. Two data sets
    // can't share standard output, and --data-type is refused for CSV even with a valid value.
    const usage_case cases[] = {
        {{dir / "ds"}, "--format is required"},
        {{dir / "ds", "--format", "xml"}, "unknown format xml"},
        {{dir / "ds", "--format"}, "needs a value"},
        {{dir / "ds", "--format", "csv", "--bogus"}, "unknown option --bogus"},
        {{"--format", "csv"}, "no data set"},
        {{dir / "ds", dir / "other", "--format", "csv"}, "say where the output goes with --out"},
        {{dir / "ds", "--format", "iaga2002", "--iaga-code", "ABCD"}, "three letters"},
        {{dir / "ds", "--format", "iaga2002", "--data-type", "raw"}, "unknown data type"},
        {{dir / "ds", "--format", "csv", "--data-type", "definitive"}, "belong to iaga2002"},
    };
    for (const auto& c : cases) {
        const auto r = run(cmd_export, c.args);
        EXPECT_EQ(r.rc, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One line, then where the help is: no usage text to scroll it away.
        EXPECT_EQ(lines(r.err).size(), 2u) << r.err;
        EXPECT_TRUE(r.err.ends_with("\nsee 'bvxtool export --help'\n")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const auto h = run(cmd_export, {"--help"});
    EXPECT_EQ(h.rc, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(h.out.rfind("usage: bvxtool export", 0), 0u);

    // Failures: one line naming the file and the reason, exit 1.
    auto one_line = [](const btt::result& r, const std::string& file, const char* reason) {
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(file + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    };
    // The name is given without an extension, and the message must name the header file that was
    // looked for.
    one_line(run(cmd_export, {dir / "none", "--format", "csv"}), dir / "none.bvx", "No such file");
    // On Linux /dev/full opens normally and fails each write as if the disk were full, so this
    // reaches the error on writing, not on opening.
    one_line(run(cmd_export, {dir / "ds", "--format", "csv", "--out", "/dev/full"}), "/dev/full",
             "write error");
    one_line(run(cmd_export, {dir / "ds", "--format", "csv", "--out", dir / "no/such/x.csv"}),
             dir / "no/such/x.csv", "No such file");
    one_line(run(cmd_export, {dir / "ds", "--format", "iaga2002", "--out", dir / "nope"}),
             dir / "nope", "not a directory");
    // From here on the cases damage channel 2's data file step by step, and each relies on the
    // state the one before left: cut to 3 bytes, then replaced by a folder, then gone.
    btt::fs::resize_file(dir / "ds.2", 3);
    one_line(run(cmd_export, {dir / "ds", "--format", "csv", "--out", dir / "y.csv"}), dir / "ds.2",
             "shorter");
    btt::fs::remove(dir / "ds.2");
    btt::fs::create_directory(dir / "ds.2");
    one_line(run(cmd_export, {dir / "ds", "--format", "iaga2002", "--out", dir.path(), "--elements",
                              "X=1,Y=2,Z=3"}),
             dir / "ds.2", "directory");
    btt::fs::remove(dir / "ds.2");
    // The header is still there and readable, so the message has to name the missing data file
    // instead of ds.bvx.
    one_line(run(cmd_export, {dir / "ds", "--format", "csv", "--out", dir / "y.csv"}), dir / "ds.2",
             "No such file");
}

} // namespace
