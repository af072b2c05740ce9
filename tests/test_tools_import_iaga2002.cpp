// bvxtool import-iaga2002: public observatory files read back to the
// hundredth against a second, simple parse of their text, the round trip
// through the IAGA-2002 export, and a table of bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "datafile/bvx.h"
#include "tests/bvxtool_testing.h"
#include "tools/bvxtool.h"
#include "tools/cmd_iaga_header.h"

namespace {

namespace fs = std::filesystem;
using btt::lines;
using btt::run;
using btt::slurp;
using btt::spit;
using btt::temp_dir;

const std::string data_dir = std::string(QUILLON_SOURCE_DIR) + "/tests/data/iaga2002";

std::vector<std::string> shared_files()
{
    std::vector<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(data_dir))
        if (e.is_regular_file() && e.path().extension() != ".md") r.push_back(e.path().string());
    std::sort(r.begin(), r.end());
    return r;
}

// --- A second reading of IAGA-2002 text, as simple as can be. ---

struct text_row {
    long long t; // seconds since 1970 (timegm)
    int ms;
    std::string stamp;            // "YYYY-MM-DD hh:mm:ss.sss"
    std::vector<std::string> val; // the four fields, trimmed
    std::string line;
};

struct text_file {
    std::string code;
    std::vector<std::string> columns;
    std::vector<text_row> rows;
};

std::string trim(const std::string& s)
{
    const auto a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

text_file read_text(const std::string& path)
{
    text_file f;
    bool data = false;
    for (const std::string& l : lines(slurp(path))) {
        if (!data) {
            std::string label = trim(l.substr(1, 23));
            for (char& c : label)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (label == "IAGA CODE") f.code = trim(l.substr(24, 45));
            if (l.rfind("DATE", 0) == 0) {
                std::istringstream is(l);
                std::string w;
                for (int k = 0; is >> w; ++k)
                    if (k >= 3 && w != "|") f.columns.push_back(w);
                data = true;
            }
            continue;
        }
        text_row r;
        std::tm tm{};
        std::sscanf(l.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &r.ms);
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        r.t = static_cast<long long>(timegm(&tm));
        r.stamp = l.substr(0, 23);
        for (int k = 0; k < 4; ++k) r.val.push_back(trim(l.substr(30 + 10 * k, 10)));
        r.line = l;
        f.rows.push_back(r);
    }
    return f;
}

bool missing_text(const std::string& v)
{
    return v.rfind("99999", 0) == 0 || v.rfind("88888", 0) == 0;
}

// A data set read back: channel name -> values.
struct readback {
    std::string site, date, latitude, longitude, height, comment;
    long long sampling_us = 0;
    int length = 0;
    std::map<std::string, std::vector<double>> chans;
    std::map<std::string, std::string> units;
};

readback read_set(const std::string& path)
{
    readback r;
    ibvx h;
    EXPECT_TRUE(h.open(path)) << path;
    r.site = h.site;
    r.date = h.date.getstr(3);
    r.latitude = h.latitude;
    r.longitude = h.longitude;
    r.height = h.height;
    r.comment = h.comment;
    r.sampling_us = h.sampling.us;
    r.length = h.length;
    for (chan* c : h.chans) {
        std::vector<double> v(static_cast<std::size_t>(h.length));
        EXPECT_LE(c->read(h.length, v.data(), 0), 0) << path << " " << c->name;
        r.chans[c->name] = v;
        r.units[c->name] = c->unit;
    }
    return r;
}

// The only data set in a folder (its path without .bvx), "" if not one.
std::vector<std::string> sets_in(const std::string& dir)
{
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".bvx") r.push_back(e.path().stem().string());
    std::sort(r.begin(), r.end());
    return r;
}

std::string hundredths(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

std::string element_of(const std::string& column, const std::string& code)
{
    return column.size() > code.size() && column.compare(0, code.size(), code) == 0
               ? column.substr(code.size())
               : column;
}

// Every shared file imports; each value reads back to the hundredth as the
// file wrote it, at the place its time stamp gives, and nothing else is
// stored.
TEST(ImportIaga2002, SharedFilesReadBackAsWritten)
{
    for (const std::string& file : shared_files()) {
        SCOPED_TRACE(file);
        temp_dir out;
        const auto r = run(cmd_import_iaga2002, {file, "--out", out.path().string()});
        ASSERT_EQ(r.rc, 0) << r.err;
        const auto names = sets_in(out.path().string());
        ASSERT_EQ(names.size(), 1u);
        const text_file tf = read_text(file);
        ASSERT_FALSE(tf.rows.empty());
        const readback ds = read_set(out / names[0]);
        EXPECT_EQ(ds.site, tf.code);
        // The interval: the smallest step between rows (these files have no
        // wider gaps at their start than their step).
        long long step = 86400;
        for (std::size_t i = 1; i < tf.rows.size(); ++i)
            step = std::min(step, tf.rows[i].t - tf.rows[i - 1].t);
        EXPECT_EQ(ds.sampling_us, step * 1000000);
        const char* suffix = step == 1 ? "sec" : step == 60 ? "min" : step == 3600 ? "hor" : "day";
        EXPECT_EQ(names[0], tf.code + "_" + tf.rows[0].stamp.substr(0, 4) +
                                tf.rows[0].stamp.substr(5, 2) + tf.rows[0].stamp.substr(8, 2) +
                                "_" + suffix);
        // The first row's time, exactly (dates in the header as DD.MM.YYYY).
        const std::string& s0 = tf.rows[0].stamp;
        EXPECT_EQ(ds.date, s0.substr(8, 2) + "." + s0.substr(5, 2) + "." + s0.substr(0, 4) + " " +
                               s0.substr(11));
        EXPECT_EQ(ds.length, (tf.rows.back().t - tf.rows[0].t) / step + 1);
        for (std::size_t k = 0; k < 4; ++k) {
            const std::string el = element_of(tf.columns[k], tf.code);
            bool all_88888 = true;
            for (const text_row& row : tf.rows)
                all_88888 = all_88888 && row.val[k].rfind("88888", 0) == 0;
            if (el == "NUL" || all_88888) {
                EXPECT_EQ(ds.chans.count(el), 0u) << el;
                continue;
            }
            ASSERT_EQ(ds.chans.count(el), 1u) << el;
            const std::vector<double>& v = ds.chans.at(el);
            std::vector<bool> placed(v.size(), false);
            for (const text_row& row : tf.rows) {
                const auto i = static_cast<std::size_t>((row.t - tf.rows[0].t) / step);
                placed[i] = true;
                if (missing_text(row.val[k]))
                    EXPECT_TRUE(std::isnan(v[i])) << row.line;
                else
                    EXPECT_EQ(hundredths(v[i]), row.val[k]) << row.line;
            }
            // Absent rows are missing samples.
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (!placed[i]) {
                    EXPECT_TRUE(std::isnan(v[i])) << el << " at " << i;
                }
            }
        }
    }
}

// The data lines an export of the data sets in dir gives, in time order
// (day files in name order), and how many lines each day file holds.
std::vector<std::string> exported_lines(const std::string& dir, const std::string& out,
                                        std::vector<std::pair<std::size_t, std::string>>& per_file)
{
    for (const std::string& name : sets_in(dir)) {
        const auto e = run(cmd_export, {dir + "/" + name, "--format", "iaga2002", "--out", out});
        EXPECT_EQ(e.rc, 0) << e.err;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> r;
    for (const std::string& f : files) {
        const std::string text = slurp(f);
        const std::size_t at = text.find("\nDATE");
        const std::size_t before = r.size();
        if (at != std::string::npos)
            for (std::size_t p = text.find('\n', at + 1);
                 p != std::string::npos && p + 1 < text.size();) {
                const std::size_t e = text.find('\n', p + 1);
                r.push_back(text.substr(p + 1, (e == std::string::npos ? text.size() : e) - p - 1));
                p = e;
            }
        per_file.emplace_back(r.size() - before, r.size() > before ? r[before] : "");
    }
    return r;
}

// Import then export gives back every data line of the file byte for byte;
// the rest of each exported day is missing.
void round_trip(const std::string& file)
{
    SCOPED_TRACE(file);
    temp_dir sets, out;
    const auto r = run(cmd_import_iaga2002, {file, "--out", sets.path().string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::pair<std::size_t, std::string>> per_file;
    const std::vector<std::string> got =
        exported_lines(sets.path().string(), out.path().string(), per_file);
    const text_file tf = read_text(file);
    const long long step = tf.rows.size() > 1 ? tf.rows[1].t - tf.rows[0].t : 86400;
    std::vector<bool> nul(4, false);
    std::vector<bool> all_88888(4, true);
    for (std::size_t k = 0; k < 4; ++k) {
        nul[k] = element_of(tf.columns[k], tf.code) == "NUL";
        for (const text_row& row : tf.rows) all_88888[k] = all_88888[k] && row.val[k] == "88888.00";
    }
    // Both in time order: the file's rows among the exported lines.
    std::size_t g = 0;
    auto only_missing = [&](const std::string& line) {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::string v = line.substr(30 + 10 * k, 10);
            EXPECT_TRUE(v == "  99999.00" || v == "  88888.00") << line;
        }
    };
    for (const text_row& row : tf.rows) {
        // A NUL column comes back as 88888.00, and a stored column's 88888
        // (a missing sample like 99999) as 99999.00.
        std::string want = row.line;
        for (std::size_t k = 0; k < 4; ++k) {
            if (nul[k])
                want.replace(30 + 10 * k, 10, "  88888.00");
            else if (want.compare(30 + 10 * k, 10, "  88888.00") == 0 && !all_88888[k])
                want.replace(30 + 10 * k, 10, "  99999.00");
        }
        while (g < got.size() && got[g].compare(0, 23, row.stamp) < 0) only_missing(got[g++]);
        ASSERT_LT(g, got.size()) << row.line;
        ASSERT_EQ(got[g].substr(0, 23), row.stamp);
        EXPECT_EQ(got[g], want);
        ++g;
    }
    while (g < got.size()) only_missing(got[g++]);
    // Each file covers its whole day (seconds, minutes), month (hourly
    // values) or year (daily values): the rows the period holds.
    for (const auto& [n, first] : per_file) {
        ASSERT_GE(first.size(), 10u);
        const int y = std::stoi(first.substr(0, 4)), m = std::stoi(first.substr(5, 2));
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int month_days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const long long want = step == 86400  ? (leap ? 366 : 365)
                               : step == 3600 ? 24LL * month_days[m - 1]
                                              : 86400 / step;
        EXPECT_EQ(static_cast<long long>(n), want) << first;
    }
}

// The files whose columns the export chooses by channel name today.
TEST(ImportIaga2002, RoundTripThroughTheExport)
{
    int tried = 0;
    for (const std::string& file : shared_files()) {
        const text_file tf = read_text(file);
        bool plain = true;
        for (const std::string& c : tf.columns) {
            const std::string el = element_of(c, tf.code);
            plain = plain && (el == "H" || el == "E" || el == "Z" || el == "F" || el == "X" ||
                              el == "Y" || el == "D");
        }
        if (!plain) continue;
        round_trip(file);
        ++tried;
    }
    EXPECT_GE(tried, 15);
}

// The files with a NUL column (LLO's UVWNUL, BOU's HEZNUL): the export
// writes the column names the data set carries, which the rule that picks
// elements by channel name could not give (U, V, W are none of X, Y, Z, H, D,
// E).
TEST(ImportIaga2002, RoundTripOfNulColumns)
{
    for (const std::string& file : shared_files()) {
        const text_file tf = read_text(file);
        if (element_of(tf.columns[3], tf.code) == "NUL") round_trip(file);
    }
}

// --- Small files written here. ---

std::string header_line(const std::string& label, const std::string& value)
{
    std::string l = " " + label;
    l.resize(24, ' ');
    l += value;
    l.resize(69, ' ');
    return l + "|\n";
}

std::string comment_line(const std::string& text)
{
    std::string l = " # " + text;
    l.resize(69, ' ');
    return l + "|\n";
}

std::string data_header(const std::string& code, const std::string& e1, const std::string& e2,
                        const std::string& e3, const std::string& e4)
{
    char b[80];
    std::snprintf(b, sizeof b, "DATE       TIME         DOY     %-10s%-10s%-10s%-7s|\n",
                  (code + e1).c_str(), (code + e2).c_str(), (code + e3).c_str(),
                  (code + e4).c_str());
    return b;
}

// A data row at "YYYY-MM-DD hh:mm:ss" (DOY worked out by timegm).
std::string data_row(const std::string& when, double a, double b, double c, double d)
{
    std::tm tm{};
    std::sscanf(when.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t t = timegm(&tm);
    std::tm back{};
    gmtime_r(&t, &back);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s.000 %03d   %10.2f%10.2f%10.2f%10.2f\n", when.c_str(),
                  back.tm_yday + 1, a, b, c, d);
    return buf;
}

std::string full_header(const std::string& interval_type = "1-minute")
{
    return header_line("Format", "IAGA-2002") + header_line("Source of Data", "Test") +
           header_line("Station Name", "Test") + header_line("IAGA Code", "TST") +
           header_line("Geodetic Latitude", "45.125") +
           header_line("Geodetic Longitude", "254.763") + header_line("Elevation", "1682") +
           header_line("Reported", "HDZF") + header_line("Sensor Orientation", "HDZF") +
           header_line("Digital Sampling", "1 second") +
           header_line("Data Interval Type", interval_type) +
           header_line("Data Type", "Variation") + comment_line("a comment") +
           data_header("TST", "H", "D", "Z", "F");
}

// Four good minute rows at 00:00 .. 00:03 of 2020-03-09.
std::string good_rows()
{
    return data_row("2020-03-09 00:00:00", 20815.90, -58.01, 47024.77, 51945.96) +
           data_row("2020-03-09 00:01:00", 20815.91, -58.02, 47024.78, 51945.97) +
           data_row("2020-03-09 00:02:00", 20815.92, -58.03, 47024.79, 51945.98) +
           data_row("2020-03-09 00:03:00", 20815.93, -58.04, 47024.80, 51945.99);
}

struct bad_case {
    const char* what;
    std::string name, text;
    int line;           // 0: the message names no line
    const char* saying; // part of the message
};

// Each bad file: status 1, one message naming the file and line, nothing
// written for it, and the good file beside it imported.
TEST(ImportIaga2002, BadInputsNamedByLineAndTheOthersImported)
{
    const std::string head = full_header();
    const int h = 14; // lines of the header above
    const std::string rows = good_rows();
    std::string swapped = data_row("2020-03-09 00:00:00", 1, 2, 3, 4) +
                          data_row("2020-03-09 00:02:00", 1, 2, 3, 4) +
                          data_row("2020-03-09 00:01:00", 1, 2, 3, 4);
    std::string wide = rows;
    wide.insert(wide.find('\n'), " ");
    std::string bad_date = rows;
    bad_date.replace(rows.find("2020-03-09 00:01"), 10, "2020-13-09");
    std::string bad_doy = rows;
    bad_doy.replace(71 + 24, 3, "070");
    std::string no_number = rows;
    no_number.replace(71 * 2 + 30, 10, "   12x4.00");
    std::string binary = rows;
    binary[71 * 3 + 35] = '\0';
    const std::vector<bad_case> cases = {
        {"no data header", "a.min", header_line("Format", "IAGA-2002"), 2, "no data header"},
        {"no data rows", "a.min", head, h + 1, "no data rows"},
        {"last line cut short", "a.min", head + rows.substr(0, rows.size() - 20), h + 4,
         "cut short"},
        {"line of the wrong width", "a.min", head + wide, h + 1, "71 characters"},
        {"month 13", "a.min", head + bad_date, h + 2, "no such date"},
        {"DOY not the date's", "a.min", head + bad_doy, h + 2, "day of the year 070"},
        {"times out of order", "a.min", head + swapped, h + 3, "earlier than the row before"},
        {"a time twice", "a.min", head + rows + data_row("2020-03-09 00:03:00", 1, 2, 3, 4), h + 5,
         "again"},
        {"off the minute grid", "a.min", head + rows + data_row("2020-03-09 00:04:30", 1, 2, 3, 4),
         h + 5, "off the one-minute grid"},
        {"a binary byte", "a.min", head + binary, h + 4, "not text"},
        {"a tab", "a.min", head.substr(0, 5) + "\t" + head.substr(6) + rows, 1, "a tab"},
        {"a value no number", "a.min", head + no_number, h + 3, "no number"},
        {"monthly by interval type", "a.txt",
         full_header("1-month") + data_row("2020-01-01 00:00:00", 1, 2, 3, 4) +
             data_row("2020-02-01 00:00:00", 1, 2, 3, 4),
         11, "monthly"},
        {"monthly by name", "a.mon", head + rows, 0, "monthly"},
        {"a row 9000 years later", "a.hor",
         head + data_row("2020-03-09 00:00:00", 1, 2, 3, 4) +
             data_row("2020-03-09 01:00:00", 1, 2, 3, 4) + "4020-03-09 01:00:00.000 069   " +
             rows.substr(30, 41),
         h + 3, "more than"},
        {"one row, no interval", "a.txt",
         header_line("IAGA Code", "TST") + data_header("TST", "H", "D", "Z", "F") +
             data_row("2020-03-09 00:00:00", 1, 2, 3, 4),
         3, "interval"},
        {"no IAGA code", "a.min",
         header_line("Format", "IAGA-2002") + data_header("TST", "H", "D", "Z", "F") + rows, 2,
         "no IAGA code"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir in, out;
        spit(in / c.name, c.text);
        spit(in / "tst20200310vmin.min", head + data_row("2020-03-10 00:00:00", 1, 2, 3, 4) +
                                             data_row("2020-03-10 00:01:00", 1, 2, 3, 4));
        const auto r = run(cmd_import_iaga2002,
                           {in / c.name, in / "tst20200310vmin.min", "--out", out.path().string()});
        EXPECT_EQ(r.rc, 1);
        const std::string where =
            in / c.name + (c.line > 0 ? ":" + std::to_string(c.line) : "") + ": ";
        EXPECT_NE(r.err.find("bvxtool import-iaga2002: " + where), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
        EXPECT_EQ(sets_in(out.path().string()), std::vector<std::string>{"TST_20200310_min"})
            << r.err;
    }
}

// A FIFO is refused at once, never opened in a way that waits for a writer.
TEST(ImportIaga2002, FifoRefusedWithoutWaiting)
{
    temp_dir in, out;
    ASSERT_EQ(::mkfifo((in / "x.min").c_str(), 0600), 0);
    const auto r = run(cmd_import_iaga2002, {in / "x.min", "--out", out.path().string()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(in / "x.min: not a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(sets_in(out.path().string()).empty());
}

// What the tolerant reader takes: few header records, labels in lower case,
// NUL and 88888-throughout columns, means stamped at the middle of their
// interval, a single row, rows absent.
TEST(ImportIaga2002, WhatIsTakenAndHowItIsStored)
{
    temp_dir in, out;
    // Few records, lower-case labels, NUL and an 88888 column.
    spit(in / "few.min", header_line("format", "IAGA-2002") + header_line("iaga code", "tst") +
                             header_line("reported", "HDNULF") +
                             data_header("TST", "H", "D", "NUL", "F") +
                             data_row("2020-03-09 00:00:00", -58.01, 1.5, 99999, 88888) +
                             data_row("2020-03-09 00:01:00", 0.01, -0.01, 12, 88888.5));
    auto r = run(cmd_import_iaga2002, {in / "few.min", "--out", out.path().string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    readback ds = read_set(out / "TST_20200309_min");
    EXPECT_EQ(ds.site, "TST");
    ASSERT_EQ(ds.chans.size(), 2u);
    EXPECT_EQ(hundredths(ds.chans["H"][0]), "-58.01");
    EXPECT_EQ(hundredths(ds.chans["H"][1]), "0.01");
    EXPECT_EQ(hundredths(ds.chans["D"][1]), "-0.01");
    EXPECT_EQ(ds.units["H"], "nT");
    EXPECT_EQ(ds.units["D"], "arcmin");
    bt::iaga_header carried;
    std::string free;
    ASSERT_TRUE(bt::iaga_header_read(ds.comment, carried, &free));
    EXPECT_EQ(free, "imported from few.min");
    EXPECT_EQ(carried.columns, (std::vector<std::string>{"TSTH", "TSTD", "TSTNUL", "TSTF"}));
    ASSERT_NE(carried.find("Reported"), nullptr);
    EXPECT_EQ(*carried.find("Reported"), "HDNULF");

    // The full header: latitude, longitude, elevation in the header fields,
    // the rest in the comment. Hourly means at hh:29:30, one hour absent.
    spit(in / "tst20200309vhor.hor", full_header("1-hour (00-59)") +
                                         data_row("2020-03-09 00:29:30", 1, 2, 3, 4) +
                                         data_row("2020-03-09 02:29:30", 5, 6, 7, 8));
    r = run(cmd_import_iaga2002, {in / "tst20200309vhor.hor", "--out", out.path().string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    ds = read_set(out / "TST_20200309_hor");
    EXPECT_EQ(ds.date, "09.03.2020 00:29:30.000");
    EXPECT_EQ(ds.sampling_us, 3600000000LL);
    EXPECT_EQ(ds.latitude, "45.125");
    EXPECT_EQ(ds.longitude, "254.763");
    EXPECT_EQ(ds.height, "1682");
    ASSERT_TRUE(bt::iaga_header_read(ds.comment, carried));
    EXPECT_EQ(carried.find("Geodetic Latitude"), nullptr);
    ASSERT_NE(carried.find("Station Name"), nullptr);
    EXPECT_EQ(carried.comments, std::vector<std::string>{"a comment"});
    ASSERT_EQ(ds.length, 3);
    EXPECT_EQ(hundredths(ds.chans["H"][0]), "1.00");
    EXPECT_TRUE(std::isnan(ds.chans["H"][1])); // the absent hour, not the next row
    EXPECT_EQ(hundredths(ds.chans["H"][2]), "5.00");

    // Daily means at 11:59:30; one row, its interval from the name, or from
    // the Data Interval Type when the name gives none.
    spit(in / "tst2020vday.day",
         full_header("1-day (00:00-23:59)") + data_row("2020-03-09 11:59:30", 1, 2, 3, 4));
    spit(in / "one.txt",
         full_header("1-hour (00-59)") + data_row("2020-03-10 00:29:30", 1, 2, 3, 4));
    r = run(cmd_import_iaga2002,
            {in / "tst2020vday.day", in / "one.txt", "--out", out.path().string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    ds = read_set(out / "TST_20200309_day");
    EXPECT_EQ(ds.date, "09.03.2020 11:59:30.000");
    EXPECT_EQ(ds.sampling_us, 86400000000LL);
    EXPECT_EQ(read_set(out / "TST_20200310_hor").sampling_us, 3600000000LL);
}

// A folder gives its *.sec, *.min, *.hor and *.day files, any case; a
// re-import replaces the data set whole (a channel gone is gone).
TEST(ImportIaga2002, FolderAndReimport)
{
    temp_dir in, out;
    const std::string rows = good_rows();
    spit(in / "TST20200309VMIN.MIN", full_header() + rows);
    spit(in / "notes.txt", "not IAGA-2002");
    auto r = run(cmd_import_iaga2002, {in.path().string(), "--out", out.path().string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(read_set(out / "TST_20200309_min").chans.size(), 4u);
    spit(in / "TST20200309VMIN.MIN", full_header() +
                                         data_row("2020-03-09 00:00:00", 1, 2, 3, 88888) +
                                         data_row("2020-03-09 00:01:00", 1, 2, 3, 88888));
    r = run(cmd_import_iaga2002, {in.path().string(), "--out", out.path().string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    const readback ds = read_set(out / "TST_20200309_min");
    EXPECT_EQ(ds.chans.size(), 3u);
    EXPECT_EQ(ds.length, 2);
    EXPECT_FALSE(fs::exists(out / "TST_20200309_min.4"));
    const auto none = run(cmd_import_iaga2002, {out.path().string(), "--out", out.path().string()});
    EXPECT_EQ(none.rc, 1);
    EXPECT_NE(none.err.find("no IAGA-2002 files"), std::string::npos) << none.err;
}

} // namespace
