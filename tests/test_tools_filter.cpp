// bvxtool filter end to end: data sets made from the public observatory files
// (read here with a small reader of their text) and small synthetic ones,
// filtered, and the data sets written read back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "datafile/bvx_series.h"
#include "tests/bvxtool_testing.h"
#include "tests/iaga_text_testing.h"
#include "tools/cmd_filter_core.h"
#include "tools/cmd_iaga_header.h"

namespace {

using rows_t = std::map<std::int64_t, std::array<double, 4>>;
// NaN stands for a missing value throughout. It compares unequal even to itself, so the tests ask
// std::isnan and do not compare with this constant.
const double nan = std::numeric_limits<double>::quiet_NaN();

// A data set of rows (seconds since 1970) on a grid of `step` seconds from
// the first row to the last, four channels named by `names`, u4 in
// hundredths as an import stores IAGA-2002 values.
void write_rows(const std::string& path, const rows_t& rows, int step, const std::string& site,
                const std::vector<std::string>& names, const std::string& comment = "")
{
    // The map is ordered by time, so its first and last keys bound the grid. rows must hold at
    // least one entry, since both ends are dereferenced.
    const std::int64_t t0 = rows.begin()->first, t1 = rows.rbegin()->first;
    std::vector<btt::channel_spec> chans;
    for (int k = 0; k < 4; ++k) {
        // The + 1 counts both ends: rows at 1583798400 and 1583798460 with a step of 60 give 60 /
        // 60 + 1 = 2 samples. Grid times without a row stay NaN, which is how a gap gets stored as
        // missing.
        std::vector<double> v(static_cast<std::size_t>((t1 - t0) / step + 1), nan);
        // The division is exact only for times on the grid counted from t0. A time between two
        // steps would be cut down to the earlier slot.
        for (const auto& [t, x] : rows) v[static_cast<std::size_t>((t - t0) / step)] = x[k];
        // Channels are numbered from 1 while the columns count from 0. The 2 and the 0.01 are the
        // code and scale that read_product returns, and the minute product is expected to show the
        // same pair.
        chans.push_back({k + 1, names[static_cast<std::size_t>(k)], "nT", 2, 0, 0.01, 1, 0, v});
    }
    // The step goes in as microseconds. The LL makes the multiplication 64 bits wide: 60 s would
    // still fit an int, but 3600 s gives 3600000000, which does not.
    btt::write_dataset(path, itt::dt_text(t0), step * 1000000LL, site, chans, "40.137", "254.763",
                       "1682");
    // The comment is added by opening the finished data set again. ASSERT returns from this
    // function only, so after a failure here the calling test still goes on.
    if (!comment.empty()) {
        bvx d;
        ASSERT_TRUE(d.open(path));
        d.comment = comment;
        ASSERT_TRUE(d.close());
    }
}

// The comment an import gives a data set of an IAGA-2002 file: its header
// records, written out here as the carried layout has them.
std::string carried(const itt::iaga_file& f)
{
    // Every later line puts its own newline in front, so the text ends without one.
    std::string r = "IAGA-2002 header records:";
    for (const auto& [label, value] : f.records) {
        std::string l = label;
        // Values start in column 24, after a label padded with blanks to 23 characters. resize
        // would also cut a longer label to that width.
        l.resize(23, ' ');
        r += "\n" + l + value;
    }
    for (const std::string& c : f.comments) r += "\n# " + c;
    return r;
}

// The defaults are what a test sees when nothing could be read: no values, code -1 and scale 0.
// Tests therefore assert on values.size() before they index into it.
struct product {
    std::string comment;
    std::int64_t date_us = 0, sampling_us = 0;
    std::vector<std::string> names;
    std::vector<std::vector<double>> values; // by channel, from the date on
    int code = -1;
    double scale = 0;
};

// EXPECT is used because ASSERT cannot leave a function that returns a value. When the catalogue
// does not hold exactly one data set, the empty product goes back to the caller.
product read_product(const std::string& path)
{
    product p;
    bvx_catalog cat;
    EXPECT_TRUE(cat.add(path)) << cat.error();
    if (cat.size() != 1) return p;
    const ibvx& h = cat.header(0);
    p.comment = h.comment;
    p.date_us = h.date.us;
    p.sampling_us = h.sampling.us;
    // Only the first channel's code and scale are kept, guarded against a data set without
    // channels.
    p.code = h.chans.empty() ? -1 : h.chans[0]->code;
    p.scale = h.chans.empty() ? 0 : h.chans[0]->scale;
    bvx_series s;
    s.open(cat, 0);
    for (std::size_t k = 0; k < s.channels().size(); ++k) {
        p.names.push_back(s.channels()[k].name);
        std::vector<double> v(static_cast<std::size_t>(h.length));
        EXPECT_TRUE(s.read(k, 0, h.length, v.data())) << s.error();
        p.values.push_back(v);
    }
    return p;
}

// The DT time of seconds since 1970.
std::int64_t dt_us(std::int64_t t)
{
    // The time goes through the same text form that write_rows hands to write_dataset, so expected
    // and stored dates are converted alike.
    DT::date d;
    EXPECT_TRUE(d.set(itt::dt_text(t)));
    return d.us;
}

// Plain computation of one minute (seconds since 1970) from rows.
double minute_of(const rows_t& rows, std::int64_t t, int col)
{
    // The weights are left unscaled here and divided by sum in the second loop, which therefore
    // has to wait until the first has run over all 91 taps.
    double w[91], sum = 0, s = 0, v = 0;
    for (int k = 0; k < 91; ++k)
        sum += w[k] = std::exp(-(k - 45.0) * (k - 45.0) / (2 * 15.9 * 15.9));
    for (int k = 0; k < 91; ++k) {
        const auto it = rows.find(t - 45 + k);
        // The test for end() must come first, as the iterator may not be dereferenced then. An
        // absent row and a stored NaN count the same: neither adds weight.
        if (it == rows.end() || std::isnan(it->second[col])) continue;
        s += w[k] / sum;
        v += w[k] / sum * it->second[col];
    }
    // Dividing by the weight present renormalises the mean. With only the centre second missing, s
    // is about 0.975 and the value stands. The 1e-9 keeps rounding in the sum from deciding a case
    // right at 0.9, and s = 0 gives NaN without a division.
    return s >= 0.9 - 1e-9 ? v / s : nan;
}

// The stored value is rounded to 0.01 and want is not, so they may differ by half a hundredth:
// 20815.904 is held as 20815.90. The extra 1e-7 absorbs floating-point error.
void expect_hundredths(double got, double want, const std::string& what)
{
    // A comparison by distance fails as soon as one side is NaN, so a missing value needs its own
    // check.
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
    else
        EXPECT_NEAR(got, want, 0.005 + 1e-7) << what;
}

std::vector<std::string> folder(const btt::temp_dir& d, const std::string& sub)
{
    std::vector<std::string> r;
    for (const auto& e : btt::fs::directory_iterator(d / sub)) r.push_back(e.path().filename());
    // Directory iteration has no specified order; sorting lets the tests compare against a fixed
    // list.
    std::sort(r.begin(), r.end());
    return r;
}

TEST(Filter, OneSecondFileToMinutesWithItsRecords)
{
    btt::temp_dir d;
    btt::fs::create_directories(d / "in");
    btt::fs::create_directories(d / "out");
    // Both inputs use the same data set name and the same folders, so the second pass overwrites
    // the first one's input and product. The exact folder listing below must hold both times.
    for (const char* input : {"g1-gaps-sec", "m2-bou-sec"}) {
        SCOPED_TRACE(input);
        const itt::iaga_file f = itt::read_case(input).front();
        write_rows(d / "in/BOU_20181010_sec", f.rows, 1, "BOU", {"H", "E", "Z", "F"}, carried(f));
        const btt::result r =
            btt::run(cmd_filter, {d / "in", "--interval", "minute", "--out", d / "out"});
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, "bvxtool filter: 1 data set written into " + (d / "out") + "\n");
        EXPECT_EQ(folder(d, "out"),
                  std::vector<std::string>({"BOU_20181010_min.1", "BOU_20181010_min.2",
                                            "BOU_20181010_min.3", "BOU_20181010_min.4",
                                            "BOU_20181010_min.bvx"}));
        const product p = read_product(d / "out/BOU_20181010_min");
        // The input runs from 21:59:15 to 23:59:45: minutes 22:00 to 23:59.
        EXPECT_EQ(p.date_us, dt_us(itt::unix_time("2018-10-10 22:00:00")));
        EXPECT_EQ(p.sampling_us, 60000000);
        EXPECT_EQ(p.names, std::vector<std::string>({"H", "E", "Z", "F"}));
        EXPECT_EQ(p.code, 2);
        EXPECT_EQ(p.scale, 0.01);
        ASSERT_EQ(p.values.size(), 4u);
        // 120 minutes fit exactly: the window of 22:00 starts 45 s earlier at 21:59:15, and that
        // of 23:59 ends 45 s later at 23:59:45, which are the two ends of the input.
        ASSERT_EQ(p.values[0].size(), 120u);
        for (int k = 0; k < 4; ++k)
            for (std::size_t m = 0; m < 120; ++m) {
                const std::int64_t t = itt::unix_time("2018-10-10 22:00:00") + 60 * m;
                expect_hundredths(p.values[k][m], minute_of(f.rows, t, k),
                                  "column " + std::to_string(k) + " minute " + std::to_string(m));
            }
        // These fixed numbers do not depend on minute_of, so an error shared by the filter and
        // that function would still show. Index 10 is 22:10, index 15 is 22:15.
        if (std::string(input) == "m2-bou-sec")
            EXPECT_NEAR(p.values[0][0], 20815.90, 1e-9);
        else {
            EXPECT_NEAR(p.values[0][10], 20817.06, 1e-9);
            EXPECT_TRUE(std::isnan(p.values[0][15]));
        }

        bt::iaga_header h;
        std::string free;
        // free receives the text outside the header records, which is compared as a whole at the
        // end of the loop.
        ASSERT_TRUE(bt::iaga_header_read(p.comment, h, &free));
        ASSERT_NE(h.find("Data Interval Type"), nullptr);
        EXPECT_EQ(*h.find("Data Interval Type"), "Filtered 1-minute (00:15-01:45)");
        ASSERT_NE(h.find("Digital Sampling"), nullptr);
        EXPECT_EQ(*h.find("Digital Sampling"), "0.01 second");
        ASSERT_NE(h.find("Station Name"), nullptr);
        EXPECT_EQ(*h.find("Station Name"), "Boulder");
        // An unchanged count shows that the records with new contents took the place of the
        // input's own and were not appended beside them.
        EXPECT_EQ(h.records.size(), f.records.size());
        EXPECT_EQ(h.comments, f.comments);
        EXPECT_EQ(free, "one-minute values: Gaussian filter, 91 taps, sigma 15.90 s, centred on "
                        "the minute, 90 % weight rule\nfrom BOU_20181010_sec");
    }
}

TEST(Filter, MinuteFilesToHoursAndDaysAcrossDataSets)
{
    btt::temp_dir d;
    btt::fs::create_directories(d / "in");
    btt::fs::create_directories(d / "out");
    const std::vector<itt::iaga_file> files = itt::read_case("d1-bou-min");
    const char* names[] = {"BOU_20200827_min", "BOU_20200828_min", "BOU_20200829_min",
                           "BOU_20200830_min"};
    // The data set names are paired with the files by position, so the case must list its days in
    // this order and hold no more than four.
    for (std::size_t i = 0; i < files.size(); ++i)
        write_rows(d / (std::string("in/") + names[i]), files[i].rows, 60, "BOU",
                   {"H", "E", "Z", "F"});
    for (const char* interval : {"hour", "day"})
        ASSERT_EQ(btt::run(cmd_filter, {d / "in", "--interval", interval, "--out", d / "out"}).rc,
                  0);

    const product days = read_product(d / "out/BOU_2020_day");
    // A product's date is the middle of its first period's samples: minutes 00:00 to 23:59 centre
    // on 11:59:30, and the hour's 00:00 to 00:59 on 00:29:30.
    EXPECT_EQ(days.date_us, dt_us(itt::unix_time("2020-08-27 11:59:30")));
    EXPECT_EQ(days.sampling_us, 86400000000LL);
    const itt::iaga_file ref =
        itt::read_iaga(std::string(itt::observatory) + "/reference/cb15d05/BOU20200831vday.day");
    ASSERT_EQ(days.values.size(), 4u);
    ASSERT_EQ(days.values[0].size(), ref.rows.size());
    std::size_t i = 0;
    // Rows are matched by position, not by time. That works because the map runs in time order and
    // the sizes were found equal above.
    for (const auto& [t, v] : ref.rows) {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(days.values[k][i], v[k], 0.01 + 1e-9) << t;
        ++i;
    }

    const product hours = read_product(d / "out/BOU_202008_hor");
    EXPECT_EQ(hours.date_us, dt_us(itt::unix_time("2020-08-27 00:29:30")));
    EXPECT_EQ(hours.sampling_us, 3600000000LL);
    // Four days of 24 hours, stored as one data set although the input came in four.
    ASSERT_EQ(hours.values[0].size(), 96u);
    const rows_t rows = itt::join_rows(files);
    for (int k = 0; k < 4; ++k)
        for (std::size_t h = 0; h < 96; ++h) {
            double sum = 0;
            int n = 0;
            // rows.at throws when a minute has no row at all, so this loop relies on the files
            // listing every minute, with NaN for the missing ones.
            for (int m = 0; m < 60; ++m) {
                const double x =
                    rows.at(itt::unix_time("2020-08-27 00:00:00") + 3600 * h + 60 * m)[k];
                if (!std::isnan(x)) sum += x, ++n;
            }
            // 54 of 60 minutes is the 90 % limit: six missing still give a mean over the remaining
            // 54, seven give NaN.
            expect_hundredths(hours.values[k][h], n >= 54 ? sum / n : nan,
                              "hour " + std::to_string(h));
        }
    // No records carried by the input: the product makes its own.
    bt::iaga_header hh;
    std::string free;
    ASSERT_TRUE(bt::iaga_header_read(hours.comment, hh, &free));
    ASSERT_NE(hh.find("Digital Sampling"), nullptr);
    EXPECT_EQ(*hh.find("Digital Sampling"), "1 minute");
    EXPECT_EQ(*hh.find("Data Interval Type"), "1-hour (00-59)");
    EXPECT_NE(free.find("from BOU_20200827_min, BOU_20200828_min, BOU_20200829_min, "
                        "BOU_20200830_min"),
              std::string::npos)
        << free;
}

TEST(Filter, InputOfTheWrongIntervalIsRefused)
{
    btt::temp_dir d;
    btt::fs::create_directories(d / "out");
    const rows_t minutes = {{1583798400, {1, 2, 3, 4}}, {1583798460, {1, 2, 3, 4}}};
    // Two samples are enough to fix an interval. The sites differ, STN and SEC, so that the
    // expected messages show which source was read.
    write_rows(d / "STN_min", minutes, 60, "STN", {"X", "Y", "Z", "F"});
    write_rows(d / "STN_sec", {{1583798400, {1, 2, 3, 4}}, {1583798401, {1, 2, 3, 4}}}, 1, "SEC",
               {"X", "Y", "Z", "F"});
    struct row {
        const char* source;
        const char* interval;
        const char* line;
    };
    const row rows[] = {
        {"STN_min", "minute",
         "bvxtool filter: --interval minute needs one-second input; the sources hold STN at 1m\n"},
        {"STN_sec", "hour",
         "bvxtool filter: --interval hour needs one-minute input; the sources hold SEC at 1s\n"},
        {"STN_sec", "day",
         "bvxtool filter: --interval day needs one-minute input; the sources hold SEC at 1s\n"},
    };
    for (const row& r : rows) {
        const btt::result res =
            btt::run(cmd_filter, {d / r.source, "--interval", r.interval, "--out", d / "out"});
        EXPECT_EQ(res.rc, 2);
        // Only the first line of the error output is compared. lines() takes the newline off, so
        // it is put back for the comparison.
        EXPECT_EQ(btt::lines(res.err).front() + "\n", r.line);
    }
    // Checked after all three runs: a refused call must leave no partial product behind.
    EXPECT_TRUE(btt::fs::is_empty(d / "out"));
}

// Seconds in two data sets, 23:50:00 to 23:59:59 and 00:00:00 to 00:10:00 (the
// last stored but missing): the minutes around midnight read across both.
TEST(Filter, WindowsCrossMidnightAndTheEdgeBetweenDataSets)
{
    btt::temp_dir d;
    btt::fs::create_directories(d / "in");
    btt::fs::create_directories(d / "out");
    const std::int64_t midnight = itt::unix_time("2020-03-10 00:00:00");
    rows_t a, b, all;
    // Both ends are included, which gives 1201 seconds: 600 before midnight in the first data set
    // and 601 from midnight on in the second.
    for (std::int64_t t = midnight - 600; t <= midnight + 600; ++t) {
        const double x = 20000 + 30 * std::sin(static_cast<double>(t) / 37.0);
        std::array<double, 4> v = {x, -x / 100, std::round(x * 3) / 100, 47000.0};
        // Multiples of 97 lie further apart than the 91 taps, so a window loses at most one second
        // of this channel. That costs at most 0.0252 of the weight, and each minute keeps a value
        // through renormalising.
        if (t % 97 == 0) v[1] = nan;
        if (t == midnight + 600) v = {nan, nan, nan, nan};
        for (double& y : v) y = std::round(y * 100) / 100; // what the data set holds
        (t < midnight ? a : b)[t] = v;
        // The expected values are computed from the joined rows, as if no edge between data sets
        // existed.
        all[t] = v;
    }
    write_rows(d / "in/STN_20200309", a, 1, "STN", {"X", "Y", "Z", "F"});
    write_rows(d / "in/STN_20200310", b, 1, "STN", {"X", "Y", "Z", "F"});
    const btt::result r =
        btt::run(cmd_filter, {d / "in", "--interval", "minute", "--out", d / "out"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const product first = read_product(d / "out/STN_20200309_min");
    const product second = read_product(d / "out/STN_20200310_min");
    // 23:50 has no product because its window would start at 23:49:15, before the first sample.
    EXPECT_EQ(first.date_us, dt_us(midnight - 540));
    EXPECT_EQ(second.date_us, dt_us(midnight));
    ASSERT_EQ(first.values.size(), 4u);
    ASSERT_EQ(first.values[0].size(), 9u);   // 23:51 .. 23:59
    ASSERT_EQ(second.values[0].size(), 10u); // 00:00 .. 00:09 (its window ends at 00:10:00)
    for (int k = 0; k < 4; ++k) {
        for (std::size_t m = 0; m < 9; ++m)
            expect_hundredths(first.values[k][m], minute_of(all, midnight - 540 + 60 * m, k),
                              "23:5" + std::to_string(m + 1));
        for (std::size_t m = 0; m < 10; ++m)
            expect_hundredths(second.values[k][m], minute_of(all, midnight + 60 * m, k),
                              "00:0" + std::to_string(m));
    }
    // 23:59 reads up to 23:59:45, 00:00 from 23:59:15 on.
    EXPECT_NE(first.comment.find("from STN_20200309\n"), std::string::npos) << first.comment;
    // The minute 00:00 takes its first 45 seconds from the earlier data set, so that one is named
    // as a source too.
    EXPECT_NE(second.comment.find("from STN_20200309, STN_20200310"), std::string::npos);
}

TEST(Filter, ARerunReplacesWhole)
{
    btt::temp_dir d;
    btt::fs::create_directories(d / "out");
    const std::int64_t t0 = itt::unix_time("2020-03-10 00:00:00");
    // The second pass has other values under the same names. Any number left over from the first
    // run would be off by 100.
    for (const double level : {100.0, 200.0}) {
        rows_t rows;
        // 1440 minutes make exactly one complete day, hence a single value per channel.
        for (std::int64_t t = t0; t < t0 + 86400; t += 60)
            rows[t] = {level, level + 1, level + 2, level + 3};
        btt::fs::remove_all(d / "in");
        btt::fs::create_directories(d / "in");
        write_rows(d / "in/STN_20200310", rows, 60, "STN", {"X", "Y", "Z", "F"});
        const btt::result r =
            btt::run(cmd_filter, {d / "in", "--interval", "day", "--out", d / "out"});
        ASSERT_EQ(r.rc, 0) << r.err;
        const product p = read_product(d / "out/STN_2020_day");
        ASSERT_EQ(p.values.size(), 4u);
        ASSERT_EQ(p.values[0].size(), 1u);
        // The mean of a constant is that constant, and whole numbers survive storage in
        // hundredths, so the tolerance can be tight.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(p.values[k][0], level + k, 1e-9);
        EXPECT_EQ(folder(d, "out"),
                  std::vector<std::string>({"STN_2020_day.1", "STN_2020_day.2", "STN_2020_day.3",
                                            "STN_2020_day.4", "STN_2020_day.bvx"}));
    }
}

} // namespace
