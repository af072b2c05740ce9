// The logger-file import (lemi424::import_files) end to end: the shipped
// recording, synthetic files (midnight, overlaps, no GPS, garbage, CRLF,
// duplicates) and bad inputs. Data sets are read back with the header reader
// and from the data files' bytes, expected values come from the text through
// std::from_chars, and the figures from what the import gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "datafile/bvx.h"
#include "lemi424/lemi424.h"
#include "tests/lemi424_import_testing.h"

namespace fs = std::filesystem;
using import_testing::describe;

namespace {

const std::string sample_dir = QUILLON_SOURCE_DIR "/tests/data/lemi424-native";
const std::string sample_file = sample_dir + "/202010040000.TXT";
constexpr std::uint32_t f4_missing = 0x7F167699;

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spit(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> t;
    std::istringstream is(line);
    for (std::string w; is >> w;) t.push_back(w);
    return t;
}

float as_float(const std::string& text)
{
    float f = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), f);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    return f;
}

std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A line of the logger's layout for time t (seconds since 1970) with the
// values v0 + i / 1000 (channels 0..9) and, with gps, a fixed position.
std::string line(std::int64_t t, double v0, bool gps = true, const char* eol = "\n")
{
    std::int64_t days = t / 86400;
    int s = static_cast<int>(t % 86400);
    // civil date of `days` (days since 1970-01-01, t >= 0)
    std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int y = static_cast<int>(yoe + era * 400 + (m <= 2));
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%04d %02d %02d %02d %02d %02d", y, m, d, s / 3600,
                          s / 60 % 60, s % 60);
    for (int i = 0; i < 10; ++i)
        n += std::snprintf(buf + n, sizeof buf - n, " %.3f", v0 + i / 1000.0);
    if (gps)
        n += std::snprintf(buf + n, sizeof buf - n, " 2199.0 3404.83963 N 10712.84474 W 12 2 0");
    return std::string(buf, static_cast<std::size_t>(n)) + eol;
}

// 2021-03-01 00:00:00 UTC in seconds since 1970 (known calendar fact:
// 18687 days after 1970-01-01).
constexpr std::int64_t mar1_2021 = 18687LL * 86400;
// 2020-02-28 00:00:00 UTC: 18320 days.
constexpr std::int64_t feb28_2020 = 18320LL * 86400;

class ImportLemi424 : public ::testing::Test {
protected:
    fs::path dir, out;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(QUILLON_BINARY_DIR) / "test_lemi424_import" /
              (std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        out = dir / "out";
    }
    void TearDown() override
    {
        if (!HasFailure()) fs::remove_all(dir);
    }

    std::string in(const std::string& name) const { return (dir / "in" / name).string(); }

    // Imports the inputs into out as station STN.
    lemi424::import_result import(std::vector<std::string> inputs, bool span = false) const
    {
        return lemi424::import_files(import_testing::options(std::move(inputs), out, span));
    }

    std::vector<std::string> out_names() const
    {
        std::vector<std::string> n;
        for (auto& e : fs::directory_iterator(out)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }

    // A channel's samples read back through the reading API, as the bits of
    // single-precision numbers; a missing sample (read as NaN) shows as the
    // f4 missing-value code.
    std::vector<std::uint32_t> samples(const std::string& set, int channel) const
    {
        ibvx h;
        std::vector<std::uint32_t> v;
        if (!h.open((out / (set + ".bvx")).string())) {
            ADD_FAILURE() << set << ": header status " << h.status;
            return v;
        }
        for (chan* c : h.chans) {
            if (c->channel != channel) continue;
            std::vector<double> x(static_cast<std::size_t>(c->length));
            int st = c->read(c->length, x.data(), c->offset);
            EXPECT_EQ(st, 0) << set << "." << channel;
            for (double d : x) {
                float f = static_cast<float>(d);
                if (!std::isnan(d)) {
                    EXPECT_EQ(static_cast<double>(f), d); // exactly a float
                }
                v.push_back(std::isnan(d) ? f4_missing : bits(f));
            }
            return v;
        }
        ADD_FAILURE() << set << ": no channel " << channel;
        return v;
    }
};

// Opens a data set's header; fails the test when it does not read back.
void open_header(ibvx& h, const fs::path& path)
{
    ASSERT_TRUE(h.open(path.string())) << path << " status " << h.status;
    ASSERT_EQ(h.status, 0);
}

TEST_F(ImportLemi424, ShippedRecording)
{
    for (const bool span : {false, true}) {
        SCOPED_TRACE(span ? "span" : "day files");
        fs::remove_all(out);
        fs::create_directories(out);
        const lemi424::import_result r = import({sample_dir}, span);
        ASSERT_TRUE(r.ok) << describe(r);
        EXPECT_EQ(r.files, 1u);
        EXPECT_EQ(r.st.lines, 59);
        EXPECT_EQ(r.st.skipped_total(), 0);
        ASSERT_EQ(r.days.size(), 1u);
        EXPECT_EQ(r.days.begin()->first, 18539); // 2020-10-04
        const lemi424::day_report& day = r.days.begin()->second;
        EXPECT_EQ(lemi424::time_text(day.first), "2020-10-04 00:00:00");
        EXPECT_EQ(lemi424::time_text(day.last), "2020-10-04 00:00:59");
        EXPECT_EQ(day.records, 59);
        EXPECT_EQ(day.missing, 1);
        EXPECT_EQ(r.written, std::vector<std::string>{"STN_20201004"});
        EXPECT_EQ(r.span_samples, span ? 60 : 0);

        std::vector<std::string> expect_names = {
            "STN_20201004.1", "STN_20201004.10", "STN_20201004.2",  "STN_20201004.3",
            "STN_20201004.4", "STN_20201004.5",  "STN_20201004.6",  "STN_20201004.7",
            "STN_20201004.8", "STN_20201004.9",  "STN_20201004.bvx"};
        EXPECT_EQ(out_names(), expect_names);

        ibvx h;
        open_header(h, out / "STN_20201004.bvx");
        EXPECT_EQ(h.date.getstr(0), "04.10.2020 00:00:00");
        EXPECT_EQ(h.sampling.us, 1000000);
        EXPECT_EQ(h.length, 60);
        EXPECT_EQ(h.site, "STN");
        EXPECT_EQ(h.latitude, "34.080657");
        EXPECT_EQ(h.longitude, "-107.214063");
        EXPECT_EQ(h.height, "2198.6");
        EXPECT_NE(h.comment.find("LEMI-424"), std::string::npos);
        EXPECT_NE(h.comment.find("202010040000.TXT"), std::string::npos);
        const char* names[] = {"X", "Y", "Z", "TE", "TH", "E1", "E2", "E3", "E4", "battery"};
        const char* units[] = {"nT", "nT", "nT", "degC", "degC", "mV", "mV", "mV", "mV", "V"};
        ASSERT_EQ(h.chans.size(), 10u);
        for (int c = 0; c < 10; ++c) {
            EXPECT_EQ(h.chans[c]->channel, c + 1);
            EXPECT_EQ(h.chans[c]->name, names[c]);
            EXPECT_EQ(h.chans[c]->unit, units[c]);
            EXPECT_EQ(h.chans[c]->code, 3);
            EXPECT_EQ(h.chans[c]->offset, 0);
            EXPECT_EQ(h.chans[c]->length, 60);
        }

        // Every value equals its text rounded to single precision; second 4 is
        // missing on every channel.
        std::vector<std::vector<std::string>> rows;
        std::istringstream text(slurp(sample_file));
        for (std::string l; std::getline(text, l);) rows.push_back(split(l));
        ASSERT_EQ(rows.size(), 59u);
        for (int c = 0; c < 10; ++c) {
            auto v = samples("STN_20201004", c + 1);
            ASSERT_EQ(v.size(), 60u);
            EXPECT_EQ(v[4], f4_missing) << "channel " << c + 1;
            // On disk the missing second is the f4 missing-value code.
            std::string raw = slurp((out / ("STN_20201004." + std::to_string(c + 1))).string());
            ASSERT_EQ(raw.size(), 240u);
            EXPECT_EQ(raw.substr(16, 4), "\x99\x76\x16\x7f");
            for (auto& row : rows) {
                int sec = std::stoi(row[5]);
                EXPECT_EQ(v[sec], bits(as_float(row[6 + c])))
                    << "channel " << c + 1 << " s " << sec;
            }
        }
    }
}

TEST_F(ImportLemi424, CrossingMidnightIntoALeapDay)
{
    // 2020-02-28 23:59:57 .. 2020-02-29 00:00:02, one file named after its start.
    std::string text;
    for (int k = 0; k < 6; ++k) text += line(feb28_2020 + 86400 - 3 + k, 100 + k);
    spit(in("202002282359.TXT"), text);

    lemi424::import_result r = import({(dir / "in").string()});
    ASSERT_TRUE(r.ok) << describe(r);
    EXPECT_EQ(r.written, (std::vector<std::string>{"STN_20200228", "STN_20200229"}));
    ibvx a, b;
    open_header(a, out / "STN_20200228.bvx");
    open_header(b, out / "STN_20200229.bvx");
    EXPECT_EQ(a.date.getstr(0), "28.02.2020 23:59:57");
    EXPECT_EQ(a.length, 3);
    EXPECT_EQ(b.date.getstr(0), "29.02.2020 00:00:00");
    EXPECT_EQ(b.length, 3);
    EXPECT_EQ(samples("STN_20200229", 1)[0], bits(103.0f));
    EXPECT_EQ(samples("STN_20200228", 10)[2], bits(as_float("102.009")));

    fs::remove_all(out);
    fs::create_directories(out);
    r = import({(dir / "in").string()}, true);
    ASSERT_TRUE(r.ok) << describe(r);
    EXPECT_EQ(r.written, std::vector<std::string>{"STN_20200228-20200229"});
    EXPECT_EQ(r.span_samples, 6);
    ibvx s;
    open_header(s, out / "STN_20200228-20200229.bvx");
    EXPECT_EQ(s.date.getstr(0), "28.02.2020 23:59:57");
    EXPECT_EQ(s.length, 6);
    auto x = samples("STN_20200228-20200229", 1);
    ASSERT_EQ(x.size(), 6u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(x[k], bits(static_cast<float>(100 + k)));
}

TEST_F(ImportLemi424, SpanKeepsGapsAndMissingDaysAsMissing)
{
    // Records on 1 March 23:59:58-59 and on 3 March 00:00:00-01; 2 March has none.
    std::string a = line(mar1_2021 + 86400 - 2, 1) + line(mar1_2021 + 86400 - 1, 2);
    std::string b = line(mar1_2021 + 2 * 86400, 3) + line(mar1_2021 + 2 * 86400 + 1, 4);
    spit(in("202103012359.TXT"), a);
    spit(in("202103030000.TXT"), b);
    const lemi424::import_result r = import({(dir / "in").string()}, true);
    ASSERT_TRUE(r.ok) << describe(r);
    // The day without a record is reported, wholly missing.
    ASSERT_EQ(r.days.size(), 3u);
    const lemi424::day_report& mar2 = r.days.at(mar1_2021 / 86400 + 1);
    EXPECT_EQ(mar2.records, 0);
    EXPECT_EQ(mar2.missing, 86400);
    EXPECT_EQ(r.span_samples, 86400 + 4);
    ibvx h;
    open_header(h, out / "STN_20210301-20210303.bvx");
    EXPECT_EQ(h.length, 86400 + 4);
    auto z = samples("STN_20210301-20210303", 3);
    ASSERT_EQ(z.size(), 86404u);
    EXPECT_EQ(z[0], bits(as_float("1.002")));
    EXPECT_EQ(z[1], bits(as_float("2.002")));
    for (int i = 2; i < 86402; ++i) ASSERT_EQ(z[i], f4_missing) << i;
    EXPECT_EQ(z[86403], bits(as_float("4.002")));
}

TEST_F(ImportLemi424, OverlappingFilesMergeWhatsEqualAndLaterFileWinsConflicts)
{
    const std::int64_t t0 = mar1_2021 + 10 * 3600;
    // A: 10:00:00-10:00:09. B starts later (10:00:05-10:00:14) but carries a
    // name that sorts first; in C the overlap differs.
    std::string a, b, c;
    for (int k = 0; k < 10; ++k) a += line(t0 + k, k);
    for (int k = 5; k < 15; ++k) b += line(t0 + k, k);
    for (int k = 5; k < 15; ++k) c += line(t0 + k, k + 0.5);
    spit(in("A.TXT"), a);
    spit(in("202101010000.TXT"), b);

    lemi424::import_result r = import({in("A.TXT"), in("202101010000.TXT")});
    ASSERT_TRUE(r.ok) << describe(r);
    EXPECT_EQ(r.st.merged, 5);
    EXPECT_EQ(r.st.conflicts, 0);
    EXPECT_TRUE(r.st.conflict_examples.empty());
    auto x = samples("STN_20210301", 1);
    ASSERT_EQ(x.size(), 15u);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(x[k], bits(static_cast<float>(k))) << k;

    // Conflicts: the later file (C, by its first record) wins, whatever the
    // order of the arguments.
    spit(in("202101010000.TXT"), c);
    std::string first_run;
    for (int order = 0; order < 2; ++order) {
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args = {in("A.TXT"), in("202101010000.TXT")};
        if (order) std::swap(args[0], args[1]);
        r = import(args);
        ASSERT_TRUE(r.ok) << describe(r);
        EXPECT_EQ(r.st.merged, 0);
        EXPECT_EQ(r.st.conflicts, 5);
        ASSERT_FALSE(r.st.conflict_examples.empty());
        EXPECT_EQ(r.st.conflict_examples[0], "2021-03-01 10:00:05 (A.TXT, 202101010000.TXT)");
        x = samples("STN_20210301", 1);
        ASSERT_EQ(x.size(), 15u);
        for (int k = 0; k < 15; ++k)
            EXPECT_EQ(x[k], bits(static_cast<float>(k < 5 ? k : k + 0.5))) << k;
        std::string all;
        for (auto& n : out_names()) all += n + slurp((out / n).string());
        if (order == 0)
            first_run = all;
        else
            EXPECT_EQ(all, first_run); // byte for byte the same output
    }
}

TEST_F(ImportLemi424, WithoutGpsFieldsAndWithoutAFix)
{
    std::string t16, t24;
    for (int k = 0; k < 3; ++k) t16 += line(mar1_2021 + k, k, false);
    spit(in("nogps.txt"), t16);
    lemi424::import_result r = import({in("nogps.txt")});
    ASSERT_TRUE(r.ok) << describe(r);
    ibvx h;
    open_header(h, out / "STN_20210301.bvx");
    EXPECT_EQ(h.latitude, "");
    EXPECT_EQ(h.longitude, "");
    EXPECT_EQ(h.height, "");
    EXPECT_EQ(h.chans.size(), 10u);
    EXPECT_EQ(samples("STN_20210301", 10)[2], bits(as_float("2.009")));

    // GPS fields with fix quality 0 give no position; the median takes only
    // the records with a fix: two fixes in the south-east, even count.
    std::string g =
        "2021 03 01 00 00 00 1 2 3 4 5 6 7 8 9 10 100.0 4530.00000 S 01000.00000 E 3 1 0\n"
        "2021 03 01 00 00 01 1 2 3 4 5 6 7 8 9 10 900.0 0000.00000 N 00000.00000 E 0 0 0\n"
        "2021 03 01 00 00 02 1 2 3 4 5 6 7 8 9 10 101.0 4536.00000 S 01006.00000 E 3 1 0\n";
    spit(in("nogps.txt"), g);
    r = import({in("nogps.txt")});
    ASSERT_TRUE(r.ok) << describe(r);
    ibvx p;
    open_header(p, out / "STN_20210301.bvx");
    EXPECT_EQ(p.latitude, "-45.550000"); // (45.5 + 45.6) / 2
    EXPECT_EQ(p.longitude, "10.050000"); // (10 + 10.1) / 2
    EXPECT_EQ(p.height, "100.5");
}

TEST_F(ImportLemi424, GarbageLinesAndCrlfAreCountedAndPassedOver)
{
    const std::int64_t t0 = mar1_2021;
    std::string text = line(t0, 1, true, "\r\n");
    text += "hello world\r\n";                                                 // wrong width
    text += "\r\n   \t\r\n";                                                   // blank: not counted
    text += "2021 13 01 00 00 02 1 2 3 4 5 6 7 8 9 10\r\n";                    // month 13
    text += "2021 02 29 00 00 02 1 2 3 4 5 6 7 8 9 10\r\n";                    // no 29 Feb 2021
    text += "2021 03 01 24 00 02 1 2 3 4 5 6 7 8 9 10\r\n";                    // hour 24
    text += "2021 03 01 00 00 02 1 2 3.3.3 4 5 6 7 8 9 10\r\n";                // bad number
    text += "2021 03 01 00 00 02 1 2 3 4 5 6 7 8 9 nan\r\n";                   // not a number
    text += std::string("2021 03 01 00 00 02 1 2 3 4 5 6 7\0 8 9 10\r\n", 43); // NUL
    text += "2021 03 01 00 00 02 1 2 3 4 5 6 7 8 9 10 0 3404.8 X 10712.8 W 1 1 0\r\n"; // N/S
    text += std::string(1 << 21, 'x') + "\r\n"; // longer than a read
    text += line(t0 + 3, 4, true, "\r\n");
    text += line(t0 + 4, 5, false, ""); // last line without its line feed
    spit(in("g.TXT"), text);

    const lemi424::import_result r = import({in("g.TXT")});
    ASSERT_TRUE(r.ok) << describe(r);
    // Lines counted and skipped by reason (lemi424::line_status), each with
    // its first place.
    const lemi424::stats& st = r.st;
    EXPECT_EQ(st.lines, 12);
    EXPECT_EQ(st.skipped_total(), 9);
    const struct {
        const lemi424::tally& got;
        std::int64_t count;
        const char* first;
    } tallies[] = {
        {st.skipped[static_cast<int>(lemi424::line_status::width)], 1, "g.TXT line 2"},
        {st.skipped[static_cast<int>(lemi424::line_status::number)], 4, "g.TXT line 8"},
        {st.skipped[static_cast<int>(lemi424::line_status::date)], 3, "g.TXT line 5"},
        {st.too_long, 1, "g.TXT line 12"},
    };
    for (const auto& t : tallies) {
        EXPECT_EQ(t.got.count, t.count) << t.first;
        EXPECT_EQ(t.got.first, t.first);
    }
    ASSERT_EQ(r.days.size(), 1u);
    const lemi424::day_report& day = r.days.begin()->second;
    EXPECT_EQ(lemi424::time_text(day.first), "2021-03-01 00:00:00");
    EXPECT_EQ(lemi424::time_text(day.last), "2021-03-01 00:00:04");
    EXPECT_EQ(day.records, 3);
    EXPECT_EQ(day.missing, 2);
    auto v = samples("STN_20210301", 2);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0], bits(as_float("1.001")));
    EXPECT_EQ(v[1], f4_missing);
    EXPECT_EQ(v[2], f4_missing);
    EXPECT_EQ(v[3], bits(as_float("4.001")));
    EXPECT_EQ(v[4], bits(as_float("5.001")));
}

TEST_F(ImportLemi424, OverLongLastLineIsCountedOnce)
{
    // 2^20 bytes fill the read buffer exactly; the line then ends the file.
    for (std::size_t tail : {std::size_t{1} << 20, (std::size_t{1} << 20) + 5}) {
        SCOPED_TRACE(tail);
        spit(in("t.TXT"), line(mar1_2021, 1) + std::string(tail, '7'));
        const lemi424::import_result r = import({in("t.TXT")});
        ASSERT_TRUE(r.ok) << describe(r);
        EXPECT_EQ(r.st.lines, 2);
        EXPECT_EQ(r.st.skipped_total(), 1);
        EXPECT_EQ(r.st.too_long.count, 1);
        EXPECT_EQ(r.st.too_long.first, "t.TXT line 2");
    }
}

TEST_F(ImportLemi424, RecordsOrderedByTheirOwnTime)
{
    const std::int64_t t0 = mar1_2021 + 3600;
    // Lines out of order within a day are placed by their time, and so is a
    // record after the file went back across midnight: it lands in its own
    // day. The file's name says nothing true about its content.
    std::string text = line(t0 + 2, 2) + line(t0, 0) + line(t0 + 1, 1) + line(t0 + 86400, 7) +
                       line(t0 + 3, 3) + line(t0 + 86401, 8);
    spit(in("209912312359.TXT"), text);
    const lemi424::import_result r = import({(dir / "in").string()});
    ASSERT_TRUE(r.ok) << describe(r);
    EXPECT_EQ(r.st.lines, 6);
    EXPECT_EQ(r.st.skipped_total(), 0);
    EXPECT_EQ(r.st.backwards.count, 2);
    EXPECT_EQ(r.st.backwards.first, "209912312359.TXT line 2");
    ASSERT_EQ(r.days.size(), 2u);
    const lemi424::day_report& mar1 = r.days.begin()->second;
    EXPECT_EQ(lemi424::time_text(mar1.first), "2021-03-01 01:00:00");
    EXPECT_EQ(lemi424::time_text(mar1.last), "2021-03-01 01:00:03");
    EXPECT_EQ(mar1.records, 4);
    auto x = samples("STN_20210301", 1);
    ASSERT_EQ(x.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(x[k], bits(static_cast<float>(k)));
    auto y = samples("STN_20210302", 1);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_EQ(y[0], bits(7.0f));
}

TEST_F(ImportLemi424, FolderTakesLoggerNamesOnly)
{
    spit(in("202103010000.txt"), line(mar1_2021, 1));
    spit(in("notes.TXT"), line(mar1_2021 + 1, 2));
    spit(in("20210301.TXT"), line(mar1_2021 + 2, 3));
    spit(in("202103010000.TXT.bak"), line(mar1_2021 + 3, 4));
    // The same file named twice counts once.
    const lemi424::import_result r = import({(dir / "in").string(), in("202103010000.txt")});
    ASSERT_TRUE(r.ok) << describe(r);
    EXPECT_EQ(r.files, 1u);
    EXPECT_EQ(r.st.lines, 1);
    ibvx h;
    open_header(h, out / "STN_20210301.bvx");
    EXPECT_EQ(h.length, 1);
}

// Inputs that cannot be imported: one error line each, nothing written.
TEST_F(ImportLemi424, BadInputsFailCleanly)
{
    spit(in("junk.TXT"), "not a record\n2021 03 01\n");
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "withfolder" / "202103010000.TXT");
    const struct {
        std::string input;
        const char* says;
    } cases[] = {
        {(dir / "missing.TXT").string(), "missing.TXT: No such file or directory"},
        {(dir / "empty").string(), "no LEMI-424 files"},
        {(dir / "withfolder").string(),
         "202103010000.TXT: a folder where a LEMI-424 file is expected"},
        {in("junk.TXT"), "no records in the input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const lemi424::import_result r = import({c.input});
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.errors.size(), 1u) << describe(r);
        EXPECT_NE(r.errors[0].find(c.says), std::string::npos) << r.errors[0];
        EXPECT_TRUE(r.written.empty());
        EXPECT_TRUE(out_names().empty());
    }
    // A file without a record is read through: what it held is told.
    const lemi424::import_result r = import({in("junk.TXT")});
    EXPECT_TRUE(r.no_records);
    EXPECT_EQ(r.files, 1u);
    EXPECT_EQ(r.st.lines, 2);
    EXPECT_EQ(r.st.skipped_total(), 2);
    EXPECT_EQ(r.empty_files, std::vector<std::string>{in("junk.TXT")});
}

TEST_F(ImportLemi424, FailedDataSetLeavesNothingHalfWritten)
{
    // Day 1 is written; day 2's header name is taken by a folder. The run
    // fails, day 1 stays complete, nothing of day 2 and no working folder is
    // left, and the old file in day 2's channel place is not replaced.
    spit(in("202103010000.TXT"), line(mar1_2021, 1) + line(mar1_2021 + 86400, 2));
    fs::create_directories(out / "STN_20210302.bvx");
    spit((out / "STN_20210302.1").string(), "old");
    lemi424::import_result r = import({in("202103010000.TXT")});
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 2u) << describe(r);
    EXPECT_NE(r.errors[0].find("STN_20210302.bvx: it is a folder"), std::string::npos)
        << describe(r);
    EXPECT_EQ(r.errors[1], "the 1 data set written before is complete");
    EXPECT_EQ(r.written, std::vector<std::string>{"STN_20210301"});
    std::vector<std::string> names = out_names();
    std::vector<std::string> want = {"STN_20210301.1",  "STN_20210301.10",  "STN_20210301.2",
                                     "STN_20210301.3",  "STN_20210301.4",   "STN_20210301.5",
                                     "STN_20210301.6",  "STN_20210301.7",   "STN_20210301.8",
                                     "STN_20210301.9",  "STN_20210301.bvx", "STN_20210302.1",
                                     "STN_20210302.bvx"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(slurp((out / "STN_20210302.1").string()), "old");
    ibvx h;
    open_header(h, out / "STN_20210301.bvx");

    // A span that fails leaves nothing.
    fs::remove_all(out);
    fs::create_directories(out / "STN_20210301-20210302.bvx");
    r = import({in("202103010000.TXT")}, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors.size(), 1u) << describe(r);
    EXPECT_TRUE(r.written.empty());
    EXPECT_EQ(out_names(), std::vector<std::string>{"STN_20210301-20210302.bvx"});
}

} // namespace
