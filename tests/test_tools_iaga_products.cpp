// IAGA-2002 export of data sets that carry IAGA-2002 header records (made by
// the IAGA-2002 import or by the filters) and of minute, hourly and daily
// values: the records come back, the data set's own columns, the type
// letter of its Data Type record, and one file per day, month or year.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bvxtool_testing.h"
#include "tools/cmd_iaga_header.h"

using btt::lines;
using btt::run;
using btt::slurp;

namespace {

// Marks a sample as missing: the export writes it as 99999.00, while a column that has no channel
// gets 88888.00.
const double nan = btt::missing;

// Builds the data-set comment that makes the export take its header and columns from carried
// records. Digital Sampling says 0.01 second, which fits none of the data sets here, so finding it
// in a file proves that the record was copied and not worked out from the sampling. The two
// arguments are the records that differ between tests; the data type also decides the letter in
// the file name.
std::string boulder_comment(const char* interval_type, const char* data_type)
{
    bt::iaga_header h;
    h.records = {{"Format", "IAGA-2002"},
                 {"Source of Data", "United States Geological Survey (USGS)"},
                 {"Station Name", "Boulder Test"},
                 {"IAGA CODE", "BOU"},
                 {"Reported", "HEZF"},
                 {"Sensor Orientation", "HDZF"},
                 {"Digital Sampling", "0.01 second"},
                 {"Data Interval Type", interval_type},
                 {"Data Type", data_type},
                 {"Publication Date", "2020-09-01"}};
    h.comments = {"CONDITIONS OF USE: Public Domain."};
    // Four columns against the three channels of hez(): BOUF finds no channel and is filled with
    // 88888.00.
    h.columns = {"BOUH", "BOUE", "BOUZ", "BOUF"};
    return bt::iaga_header_comment("made for a test", h);
}

// The vectors are taken by value and moved on, so a caller can pass temporaries or the same vector
// three times.
std::vector<btt::channel_spec> hez(std::vector<double> h, std::vector<double> e,
                                   std::vector<double> z)
{
    return {{1, "H", "nT", 3, 0, 1, 1, 0, std::move(h)},
            {2, "E", "nT", 3, 0, 1, 1, 0, std::move(e)},
            {3, "Z", "nT", 3, 0, 1, 1, 0, std::move(z)}};
}

// Day of the year from the standard library's calendar.
int day_of_year(int y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    // Differences of sys_days are whole days and respect leap years; 1 January gives 0, hence the
    // 1 added. 31 August 2020 is 243 days after 1 January, so day 244. The expected numbers thus
    // do not depend on the exporter's own calendar.
    const sys_days t{year{y} / month{m} / day{d}};
    const sys_days jan1{year{y} / January / 1};
    return static_cast<int>((t - jan1).count()) + 1;
}

TEST(export_iaga_carried, RecordsAndOwnColumnsComeBack)
{
    btt::temp_dir dir;
    // Only four minutes are given, the last one missing in all channels. The file must still cover
    // the whole day, so minutes after the data look just like the missing one.
    btt::write_dataset(dir / "BOU_20200831_min", "31.08.2020 00:00:00", 60000000, "BOU",
                       hez({20778.61, 20778.5, 20778.25, nan}, {-5.5, -5.75, 0, nan},
                           {47000, 47000.25, -0.01, nan}),
                       "40.137", "254.763", "1682",
                       boulder_comment("filtered 1-minute (00:15-01:45)", "Provisional"));
    const auto r =
        run(cmd_export, {dir / "BOU_20200831_min", "--format", "iaga2002", "--out", dir.path()});
    ASSERT_EQ(r.rc, 0) << r.err;
    // The p in the name comes from the carried type "Provisional", and the station code is put in
    // lower case.
    const std::vector<std::string> l = lines(slurp(dir / "bou20200831pmin.min"));
    const std::vector<std::string> head = {
        " Format                 IAGA-2002                                    |",
        " Source of Data         United States Geological Survey (USGS)       |",
        " Station Name           Boulder Test                                 |",
        " IAGA Code              BOU                                          |",
        " Geodetic Latitude      40.137                                       |",
        " Geodetic Longitude     254.763                                      |",
        " Elevation              1682                                         |",
        " Reported               HEZF                                         |",
        " Sensor Orientation     HDZF                                         |",
        " Digital Sampling       0.01 second                                  |",
        " Data Interval Type     filtered 1-minute (00:15-01:45)              |",
        " Data Type              Provisional                                  |",
        " Publication Date       2020-09-01                                   |",
        " # CONDITIONS OF USE: Public Domain.                                 |",
        "DATE       TIME         DOY     BOUH      BOUE      BOUZ      BOUF   |",
        "2020-08-31 00:00:00.000 244     20778.61     -5.50  47000.00  88888.00",
        "2020-08-31 00:01:00.000 244     20778.50     -5.75  47000.25  88888.00",
        "2020-08-31 00:02:00.000 244     20778.25      0.00     -0.01  88888.00",
        "2020-08-31 00:03:00.000 244     99999.00  99999.00  99999.00  88888.00",
        "2020-08-31 00:04:00.000 244     99999.00  99999.00  99999.00  88888.00"};
    // The 15 header lines are the twelve standard records, Publication Date, one comment and the
    // column line; the rest is one row for each minute of the day.
    ASSERT_EQ(l.size(), 15u + 1440u);
    for (std::size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(l[i], head[i]) << i;
        // Checks the expected text itself, so a slip in the padding typed above shows up as such.
        EXPECT_EQ(head[i].size(), 70u) << i;
    }
    EXPECT_EQ(l.back(), "2020-08-31 23:59:00.000 244     99999.00  99999.00  99999.00  88888.00");

    // --data-type names the file and the record; --elements chooses by
    // channel name as for any data set.
    const auto d = run(cmd_export, {dir / "BOU_20200831_min", "--format", "iaga2002", "--out",
                                    dir.path(), "--data-type", "definitive", "--elements", "HEZ"});
    ASSERT_EQ(d.rc, 0) << d.err;
    // The option wins over the carried type: the letter turns from p to d, and the record gets a
    // capital although the option was typed in lower case. The line count stays the same, so
    // Publication Date and the comment are still carried when the elements are chosen by option.
    const std::vector<std::string> dl = lines(slurp(dir / "bou20200831dmin.min"));
    ASSERT_EQ(dl.size(), 15u + 1440u);
    EXPECT_EQ(dl[11], " Data Type              Definitive                                   |");
    EXPECT_EQ(dl[7], " Reported               HEZF                                         |");
    EXPECT_EQ(dl[15], head[15]);
}

TEST(export_iaga_carried, ColumnsTheElementRuleWouldRefuse)
{
    // Columns U, V, W and an unused one (as a test site reports UVWNUL).
    btt::temp_dir dir;
    // U, V and W form no complete set of elements, so choosing by channel name would refuse this
    // data set; the carried column list is what lets it through. Only three records are given, so
    // the other header lines show what the export fills in itself: an empty source, the sampling
    // and interval type of one-second data, and v in the file name.
    bt::iaga_header h;
    h.records = {{"Format", "IAGA-2002"}, {"IAGA CODE", "LLO"}, {"Reported", "UVWNUL"}};
    h.columns = {"LLOU", "LLOV", "LLOW", "LLONUL"};
    btt::write_dataset(dir / "LLO_20200106_sec", "06.01.2020 12:00:00", 1000000, "LLO",
                       {{1, "U", "nT", 3, 0, 1, 1, 0, {1.25, 2}},
                        {2, "V", "nT", 3, 0, 1, 1, 0, {-3.5, 4}},
                        {3, "W", "nT", 3, 0, 1, 1, 0, {5, nan}}},
                       "", "", "", bt::iaga_header_comment("", h));
    const auto r =
        run(cmd_export, {dir / "LLO_20200106_sec", "--format", "iaga2002", "--out", dir.path()});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::vector<std::string> l = lines(slurp(dir / "llo20200106vsec.sec"));
    ASSERT_EQ(l.size(), 13u + 86400u);
    EXPECT_EQ(l[0], " Format                 IAGA-2002                                    |");
    EXPECT_EQ(l[1], " Source of Data                                                      |");
    EXPECT_EQ(l[7], " Reported               UVWNUL                                       |");
    EXPECT_EQ(l[9], " Digital Sampling       1 second                                     |");
    EXPECT_EQ(l[10], " Data Interval Type     1-second instantaneous                       |");
    // A three-letter element takes up two of the blanks that follow a one-letter one, so the line
    // keeps its width.
    EXPECT_EQ(l[12], "DATE       TIME         DOY     LLOU      LLOV      LLOW      LLONUL |");
    // The data start at noon but the file starts at midnight, so the first sample is 12 * 3600 =
    // 43200 rows below the header.
    EXPECT_EQ(l[13 + 43200],
              "2020-01-06 12:00:00.000 006         1.25     -3.50      5.00  88888.00");
    // Both kinds of gap in one row: W has a channel whose sample is missing, NUL has no channel at
    // all.
    EXPECT_EQ(l[13 + 43201],
              "2020-01-06 12:00:01.000 006         2.00      4.00  99999.00  88888.00");
}

TEST(export_iaga_products, HourlyValuesOneFilePerMonth)
{
    // Hourly means stamped hh:29:30 from 31 August 22:29:30 to 1 September
    // 00:29:30: a file for August and one for September, each the whole
    // month.
    btt::temp_dir dir;
    // The three samples fall at 22:29:30 and 23:29:30 on 31 August and at 00:29:30 on 1 September,
    // so the month changes between the second and the third. The 29:30 offset of the start time
    // must carry over to the rows filled in around them.
    btt::write_dataset(dir / "BOU_202008_hor", "31.08.2020 22:29:30", 3600000000LL, "BOU",
                       hez({20778.61, nan, 20780}, {1, 2, 3}, {4, 5, 6}), "", "", "",
                       boulder_comment("1-hour (00-59)", "variation"));
    const auto r =
        run(cmd_export, {dir / "BOU_202008_hor", "--format", "iaga2002", "--out", dir.path()});
    ASSERT_EQ(r.rc, 0) << r.err;
    struct month_case {
        const char* file;
        int year;
        unsigned month, days;
    };
    for (const month_case m : {month_case{"bou202008vhor.hor", 2020, 8, 31},
                               month_case{"bou202009vhor.hor", 2020, 9, 30}}) {
        const std::vector<std::string> l = lines(slurp(dir / m.file));
        // 24 rows a day for the whole month: 15 + 744 lines for August, 15 + 720 for September.
        ASSERT_EQ(l.size(), 15u + 24u * m.days) << m.file;
        EXPECT_EQ(l[10], " Data Interval Type     1-hour (00-59)                               |");
        // Every row at hh:29:30 of its day, with the day of the year.
        for (unsigned d = 1; d <= m.days; ++d)
            for (int hr = 0; hr < 24; ++hr) {
                char want[40];
                std::snprintf(want, sizeof want, "%04d-%02u-%02u %02d:29:30.000 %03d", m.year,
                              m.month, d, hr, day_of_year(m.year, m.month, d));
                // Date, time and day of the year take up the first 27 characters; the values
                // behind them are checked separately below.
                ASSERT_EQ(l[15 + (d - 1) * 24 + static_cast<unsigned>(hr)].substr(0, 27), want);
            }
    }
    const std::vector<std::string> aug = lines(slurp(dir / "bou202008vhor.hor"));
    // Thirty full days come before the 31st, then 22 hours: row 742 after the header.
    EXPECT_EQ(aug[15 + 30 * 24 + 22],
              "2020-08-31 22:29:30.000 244     20778.61      1.00      4.00  88888.00");
    // Only H is missing in this hour; the values of E and Z must stay.
    EXPECT_EQ(aug[15 + 30 * 24 + 23],
              "2020-08-31 23:29:30.000 244     99999.00      2.00      5.00  88888.00");
    // The month starts long before the first sample, so its first row is all missing.
    EXPECT_EQ(aug[15], "2020-08-01 00:29:30.000 214     99999.00  99999.00  99999.00  88888.00");
    EXPECT_EQ(lines(slurp(dir / "bou202009vhor.hor"))[15],
              "2020-09-01 00:29:30.000 245     20780.00      3.00      6.00  88888.00");
}

TEST(export_iaga_products, DailyValuesOneFilePerYear)
{
    // Daily means stamped 11:59:30: 27 and 28 August 2020, 1 January 2021
    // and, after a year without a value, 1 January 2022.
    btt::temp_dir dir;
    // Index 0 is 27 August 2020. 31 December is index 126, so 1 January 2021 is 127, and 365 days
    // later 1 January 2022 is 492, the last of the 493 values.
    std::vector<double> h(493, nan);
    h[0] = 20817.44;
    h[1] = 20816.5;
    h[127] = 20800; // 2021-01-01
    h[492] = 1;     // 2022-01-01
    // One vector serves all three channels, so each row shows the same value three times.
    btt::write_dataset(dir / "BOU_2020_day", "27.08.2020 11:59:30", 86400000000LL, "BOU",
                       hez(h, h, h), "", "", "",
                       boulder_comment("1-day (00:00-23:59)", "quasi-definitive"));
    const auto r =
        run(cmd_export, {dir / "BOU_2020_day", "--format", "iaga2002", "--out", dir.path()});
    ASSERT_EQ(r.rc, 0) << r.err;
    struct year_case {
        const char* file;
        int year;
        std::size_t days;
    };
    // 2020 is a leap year with 366 rows. The q in the names stands for the carried type
    // "quasi-definitive", which is written to the header in the lower case it came in.
    for (const year_case y :
         {year_case{"bou2020qday.day", 2020, 366}, year_case{"bou2021qday.day", 2021, 365},
          year_case{"bou2022qday.day", 2022, 365}}) {
        const std::vector<std::string> l = lines(slurp(dir / y.file));
        ASSERT_EQ(l.size(), 15u + y.days) << y.file;
        EXPECT_EQ(l[10], " Data Interval Type     1-day (00:00-23:59)                          |");
        EXPECT_EQ(l[11], " Data Type              quasi-definitive                             |");
        char first[40];
        std::snprintf(first, sizeof first, "%04d-01-01 11:59:30.000 001", y.year);
        EXPECT_EQ(l[15].substr(0, 27), first);
        char last[40];
        // The day number of 31 December equals the number of days in the year, so a leap day left
        // out would show here as well as in the line count.
        std::snprintf(last, sizeof last, "%04d-12-31 11:59:30.000 %03zu", y.year, y.days);
        EXPECT_EQ(l.back().substr(0, 27), last);
    }
    const std::vector<std::string> y20 = lines(slurp(dir / "bou2020qday.day"));
    // 27 August is day 240 of 2020, so it is row 239 counted from 0.
    EXPECT_EQ(y20[15 + 239],
              "2020-08-27 11:59:30.000 240     20817.44  20817.44  20817.44  88888.00");
    EXPECT_EQ(y20[15 + 240],
              "2020-08-28 11:59:30.000 241     20816.50  20816.50  20816.50  88888.00");
    // The first day without a value still gets its row, marked as missing.
    EXPECT_EQ(y20[15 + 241],
              "2020-08-29 11:59:30.000 242     99999.00  99999.00  99999.00  88888.00");
    // The values go on in the next year's file from its first row, index 127 here and index 492 in
    // the 2022 file.
    EXPECT_EQ(lines(slurp(dir / "bou2021qday.day"))[15],
              "2021-01-01 11:59:30.000 001     20800.00  20800.00  20800.00  88888.00");
    EXPECT_EQ(lines(slurp(dir / "bou2022qday.day"))[15],
              "2022-01-01 11:59:30.000 001         1.00      1.00      1.00  88888.00");
}

} // namespace
