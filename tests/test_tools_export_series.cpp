// bvxtool export over time ranges across data sets: CSV rows and IAGA-2002
// day files against a plain stitching model written here (every stored
// sample of every data set put on one time line, times and texts worked out
// through <chrono> and printf, not through bvxtool's own formatting), the
// refusals, miniSEED segments as libmseed joins them, and the bounds (200
// channels under a limit of 64 open files, a channel without a data file).
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bvxtool_testing.h"
#include "child_process.h"
#include "dts_oracle.h"
#include "testsupport/mseed_readback.h"
#include "tools/mseed.h"

using btt::lines;
using btt::run;
using btt::slurp;

namespace {

constexpr std::int64_t minute = 60000000;
const double NaN = btt::missing;

// A UTC time as DT microseconds, and its texts, through <chrono>.
struct when {
    int y;
    unsigned mo, d;
    int h = 0, mi = 0;
    std::int64_t us() const { return dts_oracle::usOf(y, mo, d, h, mi, 0, 0); }
    std::string header_date() const // as a header writes it
    {
        char b[40];
        std::snprintf(b, sizeof b, "%02u.%02u.%04d %02d:%02d:00", d, mo, y, h, mi);
        return b;
    }
};

struct civil_time {
    int y;
    unsigned mo, d, doy;
    long long h, mi, s;
};

civil_time civil_of(std::int64_t us)
{
    using namespace std::chrono;
    const sys_days epoch = sys_days{year{0} / March / 1};
    const auto t = epoch + microseconds{us};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> tod{duration_cast<microseconds>(t - day)};
    const auto doy = (day - sys_days{ymd.year() / January / 1}).count() + 1;
    return {int(ymd.year()),
            unsigned(ymd.month()),
            unsigned(ymd.day()),
            static_cast<unsigned>(doy),
            tod.hours().count(),
            tod.minutes().count(),
            static_cast<long long>(tod.seconds().count())};
}

std::string csv_time(std::int64_t us)
{
    const civil_time c = civil_of(us);
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", c.y, c.mo, c.d, c.h, c.mi,
                  c.s);
    return b;
}

std::string iaga_prefix(std::int64_t us)
{
    const civil_time c = civil_of(us);
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02u-%02u %02lld:%02lld:%02lld.000 %03u   ", c.y, c.mo, c.d,
                  c.h, c.mi, c.s, c.doy);
    return b;
}

std::string iaga_name(std::int64_t day_us)
{
    const civil_time c = civil_of(day_us);
    char b[40];
    std::snprintf(b, sizeof b, "stn%04d%02u%02uvmin.min", c.y, c.mo, c.d);
    return b;
}

// A channel of a data set: f4 of scale 1 unless told.
struct chan_def {
    std::string name;
    int offset;
    std::vector<double> values; // NaN: missing
    std::string unit = "nT";
    int code = 3;
    double scale = 1;
};

struct set_def {
    std::string name;
    when date;
    std::vector<chan_def> chans;
    std::string latitude = "";
};

void write_set(const std::string& dir, const set_def& s, std::int64_t sampling = minute)
{
    std::vector<btt::channel_spec> specs;
    int number = 1;
    for (const chan_def& c : s.chans)
        specs.push_back({number++, c.name, c.unit, c.code, c.offset, c.scale, 1, 0, c.values});
    btt::write_dataset(dir + "/" + s.name, s.date.header_date(), sampling, "STN", specs,
                       s.latitude.empty() ? s.name : s.latitude);
}

// The stitching model: every stored sample at its time. Values must be
// exact in the sample type (multiples of 1/4 below 2^20 in f4, of the
// scale in u3), so that the physical value is the one written.
struct model {
    std::set<std::int64_t> stored;                                // times of stored indices
    std::map<std::pair<std::string, std::int64_t>, double> value; // non-missing values
    std::optional<std::string> conflict;                          // the first disagreement
    // The data sets, earliest first: the times of their first and last
    // stored sample, their latitude and their channel names.
    struct extent {
        std::int64_t first, last;
        std::string latitude;
        std::vector<std::string> names;
        bool meets(std::int64_t from, std::int64_t to) const { return first < to && last >= from; }
    };
    std::vector<extent> sets;

    explicit model(std::vector<set_def> defs, std::int64_t sampling = minute)
    {
        auto first_of = [&](const set_def& s) {
            std::int64_t t = INT64_MAX;
            for (const chan_def& c : s.chans)
                if (!c.values.empty()) t = std::min(t, s.date.us() + c.offset * sampling);
            return t;
        };
        std::stable_sort(defs.begin(), defs.end(), [&](const set_def& a, const set_def& b) {
            return first_of(a) != first_of(b) ? first_of(a) < first_of(b) : a.name < b.name;
        });
        for (const set_def& s : defs) {
            extent e{INT64_MAX, INT64_MIN, s.latitude.empty() ? s.name : s.latitude, {}};
            for (const chan_def& c : s.chans) {
                e.names.push_back(c.name);
                for (std::size_t i = 0; i < c.values.size(); ++i) {
                    const std::int64_t t =
                        s.date.us() + (c.offset + static_cast<std::int64_t>(i)) * sampling;
                    stored.insert(t);
                    e.first = std::min(e.first, t);
                    e.last = std::max(e.last, t);
                    if (std::isnan(c.values[i])) continue;
                    const auto [it, fresh] = value.try_emplace({c.name, t}, c.values[i]);
                    if (!fresh && it->second != c.values[i] && !conflict) conflict = s.name;
                }
            }
            if (e.first <= e.last) sets.push_back(e);
        }
    }

    std::optional<double> at(const std::string& name, std::int64_t t) const
    {
        const auto it = value.find({name, t});
        return it == value.end() ? std::nullopt : std::optional<double>(it->second);
    }

    // The CSV of [from, to): the columns of the data sets that store
    // samples in it, the earliest's first.
    std::string csv(std::int64_t from, std::int64_t to) const
    {
        std::vector<std::string> names;
        for (const extent& e : sets)
            if (e.meets(from, to))
                for (const std::string& n : e.names)
                    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        std::string r = "time";
        for (const std::string& n : names) r += "," + n;
        r += "\n";
        for (const std::int64_t t : stored) {
            if (t < from || t >= to) continue;
            r += csv_time(t);
            for (const std::string& n : names) {
                r += ",";
                if (const auto v = at(n, t)) {
                    char b[40];
                    r.append(b, std::to_chars(b, b + sizeof b, *v).ptr);
                }
            }
            r += "\n";
        }
        return r;
    }

    // IAGA-2002 day files at one minute: name -> the latitude (of the
    // earliest data set in the range not ended before the day) and the
    // data lines.
    struct day_file {
        std::string latitude;
        std::vector<std::string> rows;
    };
    std::map<std::string, day_file> iaga(std::int64_t from, std::int64_t to) const
    {
        constexpr std::int64_t day = 1440 * minute;
        std::map<std::string, day_file> files;
        for (const std::int64_t t : stored) {
            if (t < from || t >= to) continue;
            const std::int64_t d0 = t / day * day;
            day_file& f = files[iaga_name(d0)];
            if (!f.rows.empty()) continue;
            for (const extent& e : sets)
                if (e.meets(from, to) && e.last >= d0) {
                    f.latitude = e.latitude;
                    break;
                }
            for (std::int64_t u = d0; u < d0 + day; u += minute) {
                std::string row = iaga_prefix(u);
                for (const char* n : {"X", "Y", "Z"}) {
                    const auto v = u >= from && u < to ? at(n, u) : std::nullopt;
                    char b[16];
                    std::snprintf(b, sizeof b, "%10.2f", v ? *v : 99999.0);
                    row += b;
                }
                f.rows.push_back(row + "  88888.00");
            }
        }
        return files;
    }
};

std::vector<double> ramp(int n, double from, double step = 0.25)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = from + step * i;
    return v;
}

// X, Y, Z over n minutes from offset, each from the common truth of the
// station at that time (index t minutes after 2020-03-09 00:00), so that
// data sets agree where they overlap.
std::vector<chan_def> field(const when& date, int offset, int n)
{
    const std::int64_t base = when{2020, 3, 9}.us();
    const int at = static_cast<int>((date.us() - base) / minute) + offset;
    return {{"X", offset, ramp(n, 20000 + at * 0.25)},
            {"Y", offset, ramp(n, 1000 - at * 0.25, -0.25)},
            {"Z", offset, ramp(n, 45000 + at * 0.5, 0.5)}};
}

std::vector<chan_def> with(std::vector<chan_def> a, const chan_def& extra)
{
    a.push_back(extra);
    return a;
}

std::vector<chan_def> holes(std::vector<chan_def> a, int from, int to)
{
    for (chan_def& c : a)
        for (int i = from; i < to && i < static_cast<int>(c.values.size()); ++i)
            c.values[static_cast<std::size_t>(i)] = NaN;
    return a;
}

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : btt::fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

const when d9{2020, 3, 9}, d10{2020, 3, 10}, d11{2020, 3, 11}, d12{2020, 3, 12};

TEST(export_series, CsvRowsAndIagaDaysAsTheModelStitchesThem)
{
    const struct {
        const char* what;
        std::vector<set_def> sets;
    } cases[] = {
        {"sets crossing midnight, a day spanning two sets",
         {{"STN_a", {2020, 3, 9, 12}, field({2020, 3, 9, 12}, 0, 1440)},
          {"STN_b", {2020, 3, 10, 12}, field({2020, 3, 10, 12}, 0, 1440)}}},
        {"a missing day and a gap inside a day",
         {{"STN_20200309", d9, holes(field(d9, 0, 1440), 100, 400)},
          {"STN_20200311", d11, field(d11, 30, 600)}}},
        {"a set with an extra channel",
         {{"STN_20200309", d9, field(d9, 0, 1440)},
          {"STN_20200310", d10, with(field(d10, 0, 1440), {"TE", 0, ramp(1440, 20), "degC"})},
          {"STN_20200311", d11, field(d11, 0, 1440)}}},
        {"overlapping equal sets, one with holes",
         {{"STN_a", d9, field(d9, 0, 1440)},
          {"STN_b", {2020, 3, 9, 6}, holes(field({2020, 3, 9, 6}, 0, 1440), 10, 50)}}},
        {"day sets together with a span set of the same days",
         {{"STN_20200309", d9, field(d9, 0, 1440)},
          {"STN_20200310", d10, field(d10, 0, 1440)},
          {"STN_20200311", d11, field(d11, 0, 1440)},
          {"STN_20200309-20200311", d9, holes(field(d9, 0, 3 * 1440), 1000, 3000), "span"}}},
        {"a channel stored differently in one data set",
         {{"STN_20200309", d9, field(d9, 0, 1440)},
          {"STN_20200310",
           d10,
           {{"X", 0, ramp(1440, 20360, 0.5), "nT", 1, 0.5},
            {"Y", 0, ramp(1440, 640, -0.25)},
            {"Z", 0, ramp(1440, 45720, 0.5)}}}}},
    };
    const std::int64_t open = INT64_MIN, end = INT64_MAX;
    // The whole span, and a range whose ends cut days.
    const std::int64_t ranges[][2] = {
        {open, end}, {when{2020, 3, 9, 23, 30}.us(), when{2020, 3, 11, 0, 45}.us()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        btt::temp_dir dir;
        btt::fs::create_directory(dir / "in");
        for (const set_def& s : c.sets) write_set(dir / "in", s);
        const model m(c.sets);
        ASSERT_FALSE(m.conflict);
        for (const auto& r : ranges) {
            const bool whole = r[0] == open;
            SCOPED_TRACE(whole ? "whole span" : "range");
            bvxtool_args range;
            if (!whole) range = {"--from", "2020-03-09T23:30", "--to", "2020-03-11T00:45"};

            bvxtool_args args = {dir / "in", "--format", "csv", "--out", dir / "x.csv"};
            args.insert(args.end(), range.begin(), range.end());
            const auto e = run(cmd_export, args);
            ASSERT_EQ(e.rc, 0) << e.err;
            EXPECT_EQ(e.err, "");
            EXPECT_TRUE(slurp(dir / "x.csv") == m.csv(r[0], r[1])) << slurp(dir / "x.csv");

            const std::string iaga = dir / (whole ? "iaga" : "iaga-range");
            btt::fs::create_directory(iaga);
            args = {dir / "in", "--format", "iaga2002", "--out", iaga};
            args.insert(args.end(), range.begin(), range.end());
            const auto i = run(cmd_export, args);
            ASSERT_EQ(i.rc, 0) << i.err;
            const auto want = m.iaga(r[0], r[1]);
            std::vector<std::string> names;
            for (const auto& f : want) names.push_back(f.first);
            ASSERT_EQ(files_in(iaga), names);
            for (const auto& [name, f] : want) {
                const auto got = lines(slurp(iaga + "/" + name));
                ASSERT_EQ(got.size(), 13u + 1440u) << name;
                EXPECT_EQ(got[4], " Geodetic Latitude      " + f.latitude +
                                      std::string(45 - f.latitude.size(), ' ') + "|")
                    << name;
                for (std::size_t k = 0; k < 1440; ++k)
                    ASSERT_EQ(got[13 + k], f.rows[k]) << name << " row " << k;
            }
        }
    }
}

// Two data sets that hold different values for one sample: the export
// stops with one line naming both and the time, and writes nothing.
TEST(export_series, UnequalOverlapIsRefusedNamingBoth)
{
    btt::temp_dir dir;
    btt::fs::create_directory(dir / "in");
    std::vector<chan_def> b = field({2020, 3, 9, 6}, 0, 60);
    b[1].values[30] += 1; // Y at 06:30
    write_set(dir / "in", {"STN_a", d9, field(d9, 0, 1440)});
    write_set(dir / "in", {"STN_b", {2020, 3, 9, 6}, b});
    ASSERT_TRUE(model({{"STN_a", d9, field(d9, 0, 1440)}, {"STN_b", {2020, 3, 9, 6}, b}}).conflict);
    btt::fs::create_directory(dir / "iaga");
    const std::string says = "bvxtool export: " + dir / "in/STN_b.bvx" +
                             ": channel Y holds 903.5 at 2020-03-09T06:30:00Z where " +
                             dir / "in/STN_a.bvx" +
                             " holds 902.5 (two data sets with different values for one "
                             "sample)\n";
    const std::string formats[][2] = {
        {"csv", dir / "x.csv"}, {"iaga2002", dir / "iaga"}, {"miniseed", dir / "x.mseed"}};
    for (const auto& f : formats) {
        if (f[0] == "miniseed" && !bt::miniseed_built()) continue;
        bvxtool_args args = {dir / "in", "--format", f[0], "--out", f[1]};
        if (f[0] == "miniseed")
            args.insert(args.end(), {"--code", "X=MFN", "--code", "Y=MFE", "--code", "Z=MFZ"});
        const auto r = run(cmd_export, args);
        EXPECT_EQ(r.rc, 1) << f[0];
        EXPECT_EQ(r.err, says) << f[0];
    }
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"iaga", "in"}));
    EXPECT_TRUE(files_in(dir / "iaga").empty());
    // A range before the overlap is fine.
    const auto r =
        run(cmd_export, {dir / "in", "--format", "csv", "--out", "-", "--to", "2020-03-09T06:30"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 1u + 390u);
}

TEST(export_series, Refusals)
{
    struct refusal {
        const char* what;
        std::vector<set_def> sets;
        std::vector<std::int64_t> samplings; // per set; a minute where not given
        bvxtool_args extra;
        int rc;
        std::string says; // the whole standard error, or its first line for usage errors
    };
    const std::vector<chan_def> one_hour = field(d9, 0, 60);
    btt::temp_dir dir;
    const std::string in = dir / "in";
    const std::vector<refusal> refusals = {
        {"different samplings",
         {{"STN_a", d9, one_hour}, {"STN_b", d10, one_hour}},
         {minute, 1000000},
         {"--out", dir / "x.csv"},
         2,
         "bvxtool export: the sources hold several series (STN at 1s, STN at 1m); choose one "
         "with --site and --sampling"},
        {"grids offset by a fraction of the sampling",
         {{"STN_a", d9, one_hour}, {"STN_b", d10, one_hour}},
         {minute, minute},
         {"--out", dir / "x.csv"},
         1,
         "bvxtool export: " + in + "/STN_b.bvx: its samples fall between those of " + in +
             "/STN_a.bvx (its start lies 30 s off the grid of a sampling of 1m)\n"},
        {"differing units",
         {{"STN_a", d9, one_hour},
          {"STN_b", d10, {{"X", 0, {1}, "uT"}, {"Y", 0, {1}}, {"Z", 0, {1}}}}},
         {minute, minute},
         {"--out", dir / "x.csv"},
         1,
         "bvxtool export: " + in + "/STN_b.bvx: channel X is in \"uT\" here but in \"nT\" in " +
             in + "/STN_a.bvx\n"},
        {"more than one data set without --out",
         {{"STN_a", d9, one_hour}, {"STN_b", d10, one_hour}},
         {minute, minute},
         {},
         2,
         "bvxtool export: the sources hold 2 data sets: say where the output goes with --out"},
        {"a folder as the CSV file of several data sets",
         {{"STN_a", d9, one_hour}, {"STN_b", d10, one_hour}},
         {minute, minute},
         {"--out", dir.path()},
         2,
         "bvxtool export: --out " + dir.path().string() +
             " is a folder; with several data sets name the CSV file"},
        {"a range without samples",
         {{"STN_a", d9, one_hour}, {"STN_b", d10, one_hour}},
         {minute, minute},
         {"--out", dir / "x.csv", "--from", "2020-03-09T01:00", "--to", "2020-03-10"},
         1,
         "bvxtool export: STN at 1m: no samples from 2020-03-09T01:00:00Z up to "
         "2020-03-10T00:00:00Z; nothing written\n"},
    };
    for (const refusal& f : refusals) {
        SCOPED_TRACE(f.what);
        btt::fs::remove_all(in);
        btt::fs::create_directory(in);
        for (std::size_t j = 0; j < f.sets.size(); ++j) write_set(in, f.sets[j], f.samplings[j]);
        if (std::string(f.what).starts_with("grids")) {
            // Half a minute off the grid: the header's date, rewritten.
            std::string h = slurp(in + "/STN_b.bvx");
            const std::size_t p = h.find("date{10.03.2020 00:00:00");
            ASSERT_NE(p, std::string::npos) << h;
            h.replace(p, 24, "date{10.03.2020 00:00:30");
            btt::spit(in + "/STN_b.bvx", h);
        }
        bvxtool_args args = {in, "--format", "csv"};
        args.insert(args.end(), f.extra.begin(), f.extra.end());
        const auto r = run(cmd_export, args);
        EXPECT_EQ(r.rc, f.rc);
        if (f.rc == 2)
            EXPECT_EQ(lines(r.err).at(0), f.says);
        else
            EXPECT_EQ(r.err, f.says);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(btt::fs::exists(dir / "x.csv"));
    }

    // Several sites without --site: listed, status 2; with it, the one site.
    btt::fs::remove_all(in);
    btt::fs::create_directory(in);
    write_set(in, {"STN_a", d9, one_hour});
    std::vector<btt::channel_spec> specs = {{1, "X", "nT", 3, 0, 1, 1, 0, {1.5}}};
    btt::write_dataset(in + "/ABC_a", d9.header_date(), minute, "ABC", specs);
    auto r = run(cmd_export, {in, "--format", "csv", "--out", "-"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(lines(r.err).at(0), "bvxtool export: the sources hold several series (ABC at 1m, "
                                  "STN at 1m); choose one with --site and --sampling");
    r = run(cmd_export, {in, "--format", "csv", "--site", "ABC"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "time,X\n2020-03-09T00:00:00Z,1.5\n");

    // An interrupted replace among the sources: status 1, naming it.
    btt::fs::create_directory(in + "/.STN_a.bvx-replace");
    r = run(cmd_export, {in, "--format", "csv", "--site", "ABC"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.starts_with("bvxtool export: " + in +
                                  "/STN_a.bvx: a replace was "
                                  "interrupted"))
        << r.err;
    EXPECT_NE(r.err.find("run bvxtool check"), std::string::npos) << r.err;
}

// Three day data sets at ten seconds read back through libmseed's own
// joining of records: one segment per channel where no sample is missing,
// two where one stretch is, and every sample in place; the edges between
// the data sets (midnight) break nothing. A channel stored as integers on
// one day goes out as 64-bit floats of its physical values.
TEST(export_series, MiniseedThreeDaysAreOneSegmentPerChannel)
{
    if (!bt::miniseed_built()) GTEST_SKIP() << "built without libmseed";
    btt::temp_dir dir;
    btt::fs::create_directory(dir / "in");
    const int n = 8640; // a day at 10 s
    const std::int64_t period = 10000000;
    std::vector<set_def> sets;
    for (int k = 0; k < 3; ++k) {
        const when day{2020, 3, 9 + static_cast<unsigned>(k)};
        std::vector<chan_def> c = {{"X", 0, ramp(n, 20000 + k * n * 0.25)},
                                   {"Y", 0, ramp(n, 1000 + k * 1000, 0.5)},
                                   {"Z", 0, ramp(n, 45000 - k * n * 0.25, -0.25)}};
        if (k == 1)
            for (int i = 5000; i < 5600; ++i) c[1].values[static_cast<std::size_t>(i)] = NaN;
        if (k == 2) c[2] = {"Z", 0, ramp(n, 45000 - k * n * 0.25, -0.25), "nT", 1, 0.25};
        sets.push_back({"STN_day" + std::to_string(k), day, c});
        write_set(dir / "in", sets.back(), period);
    }
    const model m(sets, period);
    const auto r = run(cmd_export, {dir / "in", "--format", "miniseed", "--out", dir / "x.mseed"});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<mseed_readback::segment> segs;
    std::string why;
    ASSERT_TRUE(mseed_readback::read_segments(dir / "x.mseed", segs, why)) << why;
    std::map<std::string, std::vector<const mseed_readback::segment*>> by;
    for (const auto& g : segs) by[g.channel].push_back(&g);
    ASSERT_EQ(by.size(), 3u);
    const std::int64_t unix0 = dts_oracle::usOf(1970, 1, 1, 0, 0, 0, 0);
    const std::pair<const char*, const char*> codes[] = {{"X", "VFN"}, {"Y", "VFE"}, {"Z", "VFZ"}};
    for (const auto& [name, code] : codes) {
        SCOPED_TRACE(name);
        // The model's runs of present samples of the channel.
        std::vector<std::pair<std::int64_t, std::vector<double>>> want;
        std::int64_t last = INT64_MIN;
        for (const std::int64_t t : m.stored) {
            const auto v = m.at(name, t);
            if (!v) continue;
            if (t != last + period) want.push_back({t, {}});
            want.back().second.push_back(*v);
            last = t;
        }
        ASSERT_EQ(by[code].size(), want.size());
        EXPECT_EQ(want.size(), std::string(name) == "Y" ? 2u : 1u);
        for (std::size_t g = 0; g < want.size(); ++g) {
            EXPECT_EQ(by[code][g]->start_us, want[g].first - unix0);
            EXPECT_EQ(by[code][g]->rate, 0.1);
            EXPECT_TRUE(by[code][g]->samples == want[g].second) << "segment " << g;
        }
    }
    // Encodings: X and Y as 32-bit floats throughout, Z (u2 on one day) as
    // 64-bit floats.
    std::vector<mseed_readback::record> recs;
    ASSERT_TRUE(mseed_readback::read_records(dir / "x.mseed", recs, why)) << why;
    std::map<std::string, std::set<int>> enc;
    for (const auto& rec : recs) enc[rec.channel].insert(rec.encoding);
    EXPECT_EQ(enc["VFN"], std::set<int>{4});
    EXPECT_EQ(enc["VFE"], std::set<int>{4});
    EXPECT_EQ(enc["VFZ"], std::set<int>{5});
}

// The years miniSEED readers accept (1900 to 2100) are those of the samples
// stored, not of the data set's date: a data set dated before 1900 whose
// samples begin after it was refused.
TEST(export_series, MiniseedYearsAreThoseOfTheStoredSamples)
{
    if (!bt::miniseed_built()) GTEST_SKIP() << "built without libmseed";
    const struct {
        const char* date;
        int offset;
        bool refused;
    } cases[] = {
        {"31.12.1899 23:59:00", 120, false}, // samples from 1900-01-01 00:01:00
        {"31.12.1899 23:59:00", 59, true},   // the first at 23:59:59
        {"31.12.2100 23:59:58", 0, true},    // the last at 2101-01-01 00:00:00
        {"31.12.2100 23:59:57", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " + " + std::to_string(c.offset));
        btt::temp_dir dir;
        btt::write_dataset(dir / "y", c.date, 1000000, "OLD",
                           {{1, "X", "nT", 3, c.offset, 1, 1, 0, {1, 2, 3}}});
        const auto r =
            run(cmd_export, {dir / "y", "--format", "miniseed", "--out", dir / "y.mseed"});
        if (c.refused) {
            EXPECT_EQ(r.rc, 1);
            EXPECT_EQ(r.err, "bvxtool export: " + dir / "y.bvx" +
                                 ": lies outside the years 1900 to 2100 that miniSEED readers "
                                 "accept\n");
            continue;
        }
        ASSERT_EQ(r.rc, 0) << r.err;
        std::vector<mseed_readback::segment> segs;
        std::string why;
        ASSERT_TRUE(mseed_readback::read_segments(dir / "y.mseed", segs, why)) << why;
        ASSERT_EQ(segs.size(), 1u);
        DT::date d;
        ASSERT_TRUE(d.set(c.date));
        EXPECT_EQ(segs[0].start_us,
                  d.us + c.offset * 1000000LL - dts_oracle::usOf(1970, 1, 1, 0, 0, 0, 0));
        EXPECT_EQ(segs[0].samples, (std::vector<double>{1, 2, 3}));
    }
}

// A data set of 200 channels (and a month of them, here two days) under a
// limit of 64 open files: every format reads them all. The miniSEED export
// of one data set held every channel's data file open until the end and
// failed.
std::vector<chan_def> two_hundred(int day)
{
    std::vector<chan_def> c = field(when{2020, 3, 9 + static_cast<unsigned>(day)}, 0, 60);
    for (int k = 3; k < 200; ++k)
        c.push_back({"c" + std::to_string(k), 0, ramp(60, 100 * k + 15 * day), "mV"});
    return c;
}

bvxtool_args seed_codes()
{
    bvxtool_args a = {"--code", "X=MFN", "--code", "Y=MFE", "--code", "Z=MFZ"};
    for (int k = 3; k < 200; ++k) {
        const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        a.push_back("--code");
        a.push_back("c" + std::to_string(k) + "=L" + digits[k / 36] + digits[k % 36]);
    }
    return a;
}

// The two data sets, written once for the three formats.
class export_open_files : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new btt::temp_dir;
        btt::fs::create_directory(*dir / "in");
        for (int day = 0; day < 2; ++day) {
            sets.push_back({"STN_day" + std::to_string(day),
                            when{2020, 3, 9 + static_cast<unsigned>(day)}, two_hundred(day)});
            write_set(*dir / "in", sets.back());
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
        sets.clear();
    }

    // Exports the first data set alone and both as a series in a child
    // allowed 64 open files, and checks what it wrote.
    static void export_both_ways(const std::string& format, const bvxtool_args& extra)
    {
        const model one({sets[0]}), both(sets);
        const struct {
            const char* what;
            std::string source;
            const model& m;
        } sources[] = {{"one data set", *dir / "in/STN_day0", one}, {"two", *dir / "in", both}};
        for (const auto& s : sources) {
            SCOPED_TRACE(s.what);
            const std::string out = *dir / (std::string(s.what) + "." + format);
            btt::fs::create_directory(out + ".d");
            const bool iaga = format == "iaga2002";
            bvxtool_args args = {s.source, "--format", format, "--out", iaga ? out + ".d" : out};
            args.insert(args.end(), extra.begin(), extra.end());
            const child::result r = child::run({0, 0, 64, 60}, [&] { return cmd_export(args); });
            ASSERT_EQ(r.status, 0) << r.err;
            const std::int64_t open = INT64_MIN, end = INT64_MAX;
            if (format == "csv") {
                EXPECT_TRUE(slurp(out) == s.m.csv(open, end));
            }
            if (iaga) {
                for (const auto& [name, f] : s.m.iaga(open, end)) {
                    EXPECT_EQ(lines(slurp(out + ".d/" + name)).at(13), f.rows[0]);
                }
            }
            if (format == "miniseed") {
                std::vector<mseed_readback::segment> segs;
                std::string why;
                ASSERT_TRUE(mseed_readback::read_segments(out, segs, why)) << why;
                // Days of 60 samples at a minute, each day its own segment.
                ASSERT_EQ(segs.size(), 200u * s.m.sets.size());
                EXPECT_EQ(segs.back().channel, "L5J");
                EXPECT_EQ(segs.back().samples, ramp(60, 19900 + 15 * (s.m.sets.size() - 1)));
            }
        }
    }

    static btt::temp_dir* dir;
    static std::vector<set_def> sets;
};

btt::temp_dir* export_open_files::dir = nullptr;
std::vector<set_def> export_open_files::sets;

TEST_F(export_open_files, CsvOf200ChannelsUnderALimitOf64)
{
    export_both_ways("csv", {});
}

TEST_F(export_open_files, IagaOf200ChannelsUnderALimitOf64)
{
    export_both_ways("iaga2002", {});
}

TEST_F(export_open_files, MiniseedOf200ChannelsUnderALimitOf64)
{
    if (!bt::miniseed_built()) GTEST_SKIP() << "built without libmseed";
    export_both_ways("miniseed", seed_codes());
}

// A channel of length 0 without a data file is missing wherever it is
// asked for, alone and in a series where another data set stores it.
TEST(export_series, EmptyChannelWithoutDataFileIsMissing)
{
    btt::temp_dir dir;
    btt::fs::create_directory(dir / "in");
    std::vector<chan_def> a = field(d9, 0, 3), b = field(d10, 0, 2);
    a[1].values.clear();
    write_set(dir / "in", {"STN_a", d9, a});
    write_set(dir / "in", {"STN_b", d10, b});
    btt::fs::remove(dir / "in/STN_a.2");
    ASSERT_FALSE(btt::fs::exists(dir / "in/STN_a.2"));
    ASSERT_NE(slurp(dir / "in/STN_a.bvx").find(" length{0}"), std::string::npos);

    auto r = run(cmd_export, {dir / "in/STN_a", "--format", "csv"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "time,X,Y,Z\n"
                     "2020-03-09T00:00:00Z,20000,,45000\n"
                     "2020-03-09T00:01:00Z,20000.25,,45000.5\n"
                     "2020-03-09T00:02:00Z,20000.5,,45001\n");
    r = run(cmd_export, {dir / "in", "--format", "csv", "--out", "-", "--to", "2020-03-10T00:01"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(4), "2020-03-10T00:00:00Z,20360,640,45720");
    EXPECT_EQ(lines(r.out).size(), 5u);
    EXPECT_EQ(lines(r.out).at(3), "2020-03-09T00:02:00Z,20000.5,,45001");

    btt::fs::create_directory(dir / "iaga");
    r = run(cmd_export, {dir / "in/STN_a", "--format", "iaga2002", "--out", dir / "iaga"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines(slurp(dir / "iaga/stn20200309vmin.min")).at(13),
              "2020-03-09 00:00:00.000 069     20000.00  99999.00  45000.00  88888.00");

    if (!bt::miniseed_built()) return;
    r = run(cmd_export, {dir / "in/STN_a", "--format", "miniseed", "--out", dir / "a.mseed",
                         "--code", "X=UFN", "--code", "Y=UFE", "--code", "Z=UFZ"});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<mseed_readback::segment> segs;
    std::string why;
    ASSERT_TRUE(mseed_readback::read_segments(dir / "a.mseed", segs, why)) << why;
    std::set<std::string> codes;
    for (const auto& g : segs) codes.insert(g.channel);
    EXPECT_EQ(codes, (std::set<std::string>{"UFN", "UFZ"}));
}

} // namespace
