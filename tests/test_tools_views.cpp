// bvxtool info, plot and coverage on folders of data sets read as one
// series, against a simple model written here: every stored sample put at
// its time on one line (values of one channel at one time must agree), from
// which the figures of info --gaps, the runs of coverage and the stitched
// data set that plot must draw alike are worked out. Then the refusals, the
// sources, empty channels and the open-file limit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bvxtool_testing.h"
#include "child_process.h"
#include "datafile/bvx_place.h"
#include "tools/cmd_gaps.h"
#include "tools/cmd_time.h"
#include "tools/cmd_timeaxis.h"

using btt::lines;
using btt::run;
using btt::slurp;

namespace {

// Times and samplings here are whole microseconds, so a second is a million of them.
constexpr std::int64_t sec = 1000000;
const double NaN = btt::missing;

// The start that the views tests count from. A failed parse is recorded by EXPECT_TRUE, since the
// ASSERT macros return without a value and cannot be used in a function that returns one.
std::int64_t t0_2020_03_09()
{
    DT::date d;
    EXPECT_TRUE(d.set("09.03.2020 00:00:00"));
    return d.us;
}

// Turns microseconds into the date text that write_set hands to btt::write_dataset.
std::string date_text(std::int64_t us)
{
    DT::date d;
    d.us = us;
    return d.getstr(6);
}

// Builds the form in which info and coverage print times in JSON. getnc gives day, month and year
// in f[0] to f[2], so they are printed in reverse. Only whole seconds appear in the text.
std::string iso(std::int64_t us)
{
    DT::date d;
    d.us = us;
    int f[7];
    d.getnc(f);
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02dZ", f[2], f[1], f[0], f[3], f[4],
                  f[5]);
    return b;
}

struct chan_def {
    std::string name;
    // Counted in samples from the set's date, not in time: with a sampling of 10 s an offset of 2
    // puts the first value 20 s after the date.
    int offset = 0;
    std::vector<double> values; // NaN: missing
    std::string unit = "nT";
};

// The tests fill this by position, so the order of the members matters. Many give only name, date
// and channels and rely on the defaults behind them, site STN and 10 s.
struct set_def {
    std::string name;
    std::int64_t date = 0; // DT microseconds
    std::vector<chan_def> chans;
    std::string site = "STN";
    std::int64_t sampling = 10 * sec;
};

void write_set(const std::string& dir, const set_def& s)
{
    std::vector<btt::channel_spec> specs;
    int number = 1;
    for (const chan_def& c : s.chans)
        specs.push_back({number++, c.name, c.unit, 3, c.offset, 1, 1, 0, c.values});
    btt::write_dataset(dir + "/" + s.name, date_text(s.date), s.sampling, s.site, specs);
}

// The model: each channel's stored values by time; the series' grid from the
// first stored sample to one step past the last.
struct model {
    // Taken from the sets as they are read, the last one winning, so the model holds only for sets
    // that share one sampling.
    std::int64_t step = 10 * sec;
    // Order of first appearance, going through the sets by start time. The stitched set is written
    // in this order.
    std::vector<std::string> names; // in the series' order
    std::map<std::string, std::string> units;
    // A time without an entry was never stored, while NaN was stored as missing. present() and
    // stitched() treat the two alike.
    std::map<std::string, std::map<std::int64_t, double>> at;
    // The range is half open: end lies one step after the last stored sample, whether that sample
    // is missing or not.
    std::int64_t first = 0, end = 0; // times

    explicit model(const std::vector<set_def>& sets)
    {
        std::vector<const set_def*> order;
        for (const set_def& s : sets) order.push_back(&s);
        // The time of the earliest stored sample, from the smallest offset among channels that
        // hold values. Empty channels do not count, and a set with nothing but empty channels gets
        // a time far ahead and sorts last.
        auto first_of = [](const set_def* s) {
            int lo = 1 << 30;
            for (const chan_def& c : s->chans)
                if (!c.values.empty()) lo = std::min(lo, c.offset);
            return s->date + lo * s->sampling;
        };
        // Sets that start together are ordered by name, so STN_a is taken before STN_span. The
        // order decides how channels are listed and whose value is kept first in an overlap.
        std::stable_sort(order.begin(), order.end(), [&](const set_def* a, const set_def* b) {
            return first_of(a) != first_of(b) ? first_of(a) < first_of(b) : a->name < b->name;
        });
        bool any = false;
        for (const set_def* s : order) {
            step = s->sampling;
            for (const chan_def& c : s->chans) {
                if (std::find(names.begin(), names.end(), c.name) == names.end()) {
                    names.push_back(c.name);
                    units[c.name] = c.unit;
                }
                for (std::size_t i = 0; i < c.values.size(); ++i) {
                    const std::int64_t t = s->date + (c.offset + static_cast<int>(i)) * s->sampling;
                    // Rounding through float gives the value that a four-byte channel can hold;
                    // info lists the channels written here as f4.
                    const double v = static_cast<double>(static_cast<float>(c.values[i]));
                    // emplace keeps the value already there, and a later one only fills a NaN. In
                    // the overlapping archive STN_a misses sample 8 and STN_b holds 8 there, so 8
                    // is used, whereas STN_b's NaN at sample 6 does not displace STN_a's 6. Two
                    // differing numbers would go unnoticed, so the sets given to the model must
                    // agree.
                    auto [it, fresh] = at[c.name].emplace(t, v);
                    if (!fresh && std::isnan(it->second)) it->second = v;
                    first = any ? std::min(first, t) : t;
                    end = any ? std::max(end, t + step) : t + step;
                    any = true;
                }
            }
        }
    }
    // One channel with a value is enough. In the first archive X is missing at samples 12 and 13
    // but Y is there, so the series has no gap.
    bool present(std::int64_t t) const
    {
        for (const auto& [name, values] : at) {
            const auto it = values.find(t);
            if (it != values.end() && !std::isnan(it->second)) return true;
        }
        return false;
    }
    std::int64_t samples() const { return (end - first) / step; }
    // Runs [from, to) of present (or absent) samples.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs(bool want) const
    {
        std::vector<std::pair<std::int64_t, std::int64_t>> r;
        // Walking the whole grid also finds times that no set stored. With samples 0 to 9 and 22
        // to 26 the absent runs are a single one, from 100 s up to but not including 220 s, which
        // is 12 samples of 10 s.
        for (std::int64_t t = first; t < end; t += step) {
            if (present(t) != want) continue;
            if (!r.empty() && r.back().second == t)
                r.back().second = t + step;
            else
                r.emplace_back(t, t + step);
        }
        return r;
    }
    // The series as one data set: every channel over the whole grid.
    set_def stitched(const std::string& name) const
    {
        // The site stays at the default STN, which the archives use too.
        set_def s{name, first, {}};
        s.sampling = step;
        for (const std::string& n : names) {
            chan_def c{n, 0, {}, units.at(n)};
            for (std::int64_t t = first; t < end; t += step) {
                // Times without a stored value become NaN, so each channel is as long as the grid
                // and starts at offset 0. A channel without any values would be in names but not
                // in at, and at.at would throw; the archives have none.
                const auto it = at.at(n).find(t);
                c.values.push_back(it == at.at(n).end() ? NaN : it->second);
            }
            s.chans.push_back(c);
        }
        return s;
    }
};

// The value of "key": in a JSON text from position `from` on.
std::string json_value(const std::string& text, const std::string& key, std::size_t from = 0)
{
    // The key must be followed by a colon and exactly one space. The first match from the given
    // position counts, so a key that occurs more than once needs a start near the wanted one.
    const std::size_t p = text.find("\"" + key + "\": ", from);
    if (p == std::string::npos) return "<none>";
    // The 4 skips the two quotes, the colon and the space. A text value is returned with its
    // quotes, which is why the expected times are quoted. Any other value ends at a comma, brace
    // or line end, so of a list that is broken over lines only the beginning comes back.
    const std::size_t a = p + key.size() + 4;
    const std::size_t e =
        text[a] == '"' ? text.find('"', a + 1) + 1 : text.find_first_of(",}\n", a);
    return text.substr(a, e - a);
}

// The lines (d attributes) of a picture's panels, and its strips (each after
// the first 48 characters of its attributes, which name its colour).
std::vector<std::string> paths(const std::string& svg, bool strips)
{
    std::vector<std::string> r;
    // Advancing by one after a match keeps find from returning the same path for ever.
    for (std::size_t p = 0; (p = svg.find("<path ", p)) != std::string::npos; ++p) {
        // The attributes read are those between "<path " and " d=", so a class or colour is seen
        // only if it is written before the d attribute.
        const std::size_t d = svg.find(" d=\"", p), e = svg.find('"', d + 4);
        const std::string attrs = svg.substr(p + 6, d - p - 6);
        // The same walk serves both uses: with strips set it keeps the paths of class strip,
        // otherwise the rest. A strip's attributes stay in front of its points so that equal
        // shapes in different colours compare as different.
        if ((attrs.find("class=\"strip\"") != std::string::npos) == strips)
            r.push_back(attrs.substr(0, strips ? 48 : 0) + svg.substr(d + 4, e - d - 4));
    }
    return r;
}

// Archives of "days" of ten samples at 10 s (a day every 100 s here).
std::vector<std::pair<const char*, std::vector<set_def>>> archives()
{
    const std::int64_t d0 = t0_2020_03_09();
    // Day k starts k times 100 s after the first, exactly the length of ten samples at 10 s, so
    // full days join without a gap or an overlap.
    auto day = [&](const std::string& name, int k, std::vector<chan_def> chans) {
        return set_def{name, d0 + k * 100 * sec, std::move(chans)};
    };
    // Values rise by one per sample: ramp(10, 100) is 100 to 109. Starting day k at 10k lets X run
    // on across the days and equal a longer set over the same time.
    auto ramp = [](int n, double from) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) v.push_back(from + i);
        return v;
    };
    // The last archive checks that doubled samples count once: STN_span holds 0 to 27, the same
    // values as the three day sets together. In the second one, day 1 has no set and STN_c starts
    // two samples late, so a gap between sets and a late start make one gap.
    return {
        {"days across midnight, a gap inside a day",
         {day("STN_a", 0, {{"X", 0, ramp(10, 0)}, {"Y", 0, ramp(10, 100)}}),
          day("STN_b", 1,
              {{"X", 0, {10, 11, NaN, NaN, 14, 15, 16, 17, 18, 19}}, {"Y", 0, ramp(10, 110)}})}},
        {"a missing day and a short one",
         {day("STN_a", 0, {{"X", 0, ramp(10, 0)}}), day("STN_c", 2, {{"X", 2, ramp(5, 22)}})}},
        {"a data set with an extra channel",
         {day("STN_a", 0, {{"X", 0, ramp(10, 0)}}),
          day("STN_b", 1, {{"X", 0, {NaN, NaN, 12, 13}}, {"T", 0, ramp(10, 20), "degC"}}),
          day("STN_c", 2, {{"X", 0, ramp(10, 20)}})}},
        {"overlapping equal data sets, one with holes",
         {day("STN_a", 0, {{"X", 0, {0, 1, NaN, 3, 4, 5, 6, 7, NaN, 9}}}),
          day("STN_b", 0, {{"X", 5, {5, NaN, 7, 8, 9, 10, 11}}})}},
        {"day sets beside one set over the same days",
         {day("STN_a", 0, {{"X", 0, ramp(10, 0)}}), day("STN_b", 1, {{"X", 0, ramp(10, 10)}}),
          day("STN_c", 2, {{"X", 0, ramp(8, 20)}}), day("STN_span", 0, {{"X", 0, ramp(28, 0)}})}},
    };
}

// For each archive the folder of sets goes through info, coverage and plot, and the results are
// compared with the model and with the same samples written as one stitched set.
TEST(views, InfoCoverageAndPlotFollowTheModel)
{
    for (const auto& [what, sets] : archives()) {
        SCOPED_TRACE(what);
        // The stitched set needs a folder of its own; in dir it would be read as one more set of
        // the series.
        btt::temp_dir dir, one;
        for (const set_def& s : sets) write_set(dir.path().string(), s);
        const model m(sets);
        write_set(one.path().string(), m.stitched("STN_all"));

        // info --gaps: first and last sample, coverage, gaps.
        const auto i = run(cmd_info, {dir.path().string(), "--gaps", "--json"});
        ASSERT_EQ(i.rc, 0) << i.err;
        EXPECT_EQ(json_value(i.out, "first"), "\"" + iso(m.first) + "\"");
        // The model's end is exclusive, so the last sample lies one step before it.
        EXPECT_EQ(json_value(i.out, "last"), "\"" + iso(m.end - m.step) + "\"");
        EXPECT_EQ(json_value(i.out, "samples"), std::to_string(m.samples()));
        // In the archive with the missing day the grid has 27 samples, of which 10 and 5 are
        // present, with one gap between them.
        std::int64_t present = 0;
        for (const auto& r : m.runs(true)) present += (r.second - r.first) / m.step;
        EXPECT_EQ(json_value(i.out, "present"), std::to_string(present));
        const auto gaps = m.runs(false);
        EXPECT_EQ(json_value(i.out, "gaps"), std::to_string(gaps.size()));
        auto longest = gaps;
        // Longest first, and the stable sort leaves gaps of equal length in time order, which the
        // listing has to follow as well.
        std::stable_sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) {
            return a.second - a.first > b.second - b.first;
        });
        // Each search starts behind the previous match, so the gaps are compared in the order they
        // are listed. Starting at "longest_gaps" passes over whatever stands before that list.
        std::size_t at = i.out.find("\"longest_gaps\"");
        for (const auto& g : longest) {
            at = i.out.find("{\"from\": ", at);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(json_value(i.out, "from", at), "\"" + iso(g.first) + "\"");
            EXPECT_EQ(json_value(i.out, "to", at), "\"" + iso(g.second) + "\"");
            ++at;
        }
        EXPECT_EQ(json_value(i.out, "data_sets").substr(0, 1), "[");
        // The same figures as the stitched data set's.
        const auto i1 = run(cmd_info, {one.path().string(), "--gaps", "--json"});
        for (const char* key : {"first", "last", "samples", "present", "coverage_percent", "gaps"})
            EXPECT_EQ(json_value(i.out, key), json_value(i1.out, key)) << key;

        // coverage: the runs of present samples.
        const auto c = run(cmd_coverage, {dir.path().string(), "--json"});
        ASSERT_EQ(c.rc, 0) << c.err;
        // The expected text includes the line breaks and indentation of the JSON and, below, the
        // closing bracket, so an additional run or a change of layout fails too. The ends of the
        // runs are exclusive, as in the model.
        std::string runs;
        for (const auto& r : m.runs(true))
            runs += std::string(runs.empty() ? "" : ",") + "\n       [\"" + iso(r.first) +
                    "\", \"" + iso(r.second) + "\"]";
        EXPECT_NE(c.out.find("\"runs\": [" + runs + "\n     ]"), std::string::npos) << c.out;

        // plot: the panels' points and strips are those of the stitched set.
        const auto p = run(cmd_plot, {dir.path().string(), "--out", dir / "p.svg"});
        ASSERT_EQ(p.rc, 0) << p.err;
        const auto p1 = run(cmd_plot, {one / "STN_all", "--out", dir / "p1.svg"});
        ASSERT_EQ(p1.rc, 0) << p1.err;
        const std::string a = slurp(dir / "p.svg"), b = slurp(dir / "p1.svg");
        EXPECT_EQ(paths(a, false), paths(b, false));
        EXPECT_EQ(paths(a, true), paths(b, true));
        // Equal lists could both be empty or short; this asks for one line per channel of the
        // series.
        EXPECT_EQ(paths(a, false).size(), m.names.size());
    }
}

// Two data sets that hold different values for one sample: the header-only
// info is fine, everything that reads the samples is refused in one line.
TEST(views, UnequalOverlapIsRefusedWhereSamplesAreRead)
{
    btt::temp_dir dir;
    const std::int64_t d0 = t0_2020_03_09();
    // STN_a has samples at 0, 10, 20 and 30 s. STN_b starts at offset 2, so its 3 at 20 s agrees
    // and its 5 at 30 s meets a 4, which is the time and the pair of values in the message.
    write_set(dir.path().string(), {"STN_a", d0, {{"X", 0, {1, 2, 3, 4}}}});
    write_set(dir.path().string(), {"STN_b", d0, {{"X", 2, {3, 5}}}});
    // The %s is filled in with each subcommand's name below, as the three must give the same
    // message apart from it.
    const std::string why =
        "bvxtool %s: " + dir / "STN_b.bvx" + ": channel X holds 5 at 2020-03-09T00:00:30Z where " +
        dir / "STN_a.bvx" + " holds 4 (two data sets with different values for one sample)\n";
    EXPECT_EQ(run(cmd_info, {dir.path().string()}).rc, 0);
    struct step {
        const char* sub;
        int (*cmd)(const bvxtool_args&);
        bvxtool_args args;
    };
    const step steps[] = {
        {"info", cmd_info, {dir.path().string(), "--gaps"}},
        {"plot", cmd_plot, {dir.path().string(), "--out", dir / "p.svg"}},
        {"coverage", cmd_coverage, {dir.path().string(), "--out", dir / "c.svg"}},
    };
    for (const step& s : steps) {
        const auto r = run(s.cmd, s.args);
        EXPECT_EQ(r.rc, 1) << s.sub;
        char want[1024];
        std::snprintf(want, sizeof want, why.c_str(), s.sub);
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.out, "") << s.sub;
    }
    // The refusal has to come before a picture file is made, or the failed command would leave one
    // behind.
    EXPECT_FALSE(btt::fs::exists(dir / "p.svg"));
    EXPECT_FALSE(btt::fs::exists(dir / "c.svg"));
}

// Sources that hold several series, and data sets that cannot make one.
TEST(views, SeveralSeriesAndRefusals)
{
    const std::int64_t d0 = t0_2020_03_09();
    struct case_ {
        const char* what;
        std::vector<set_def> sets;
        int plot_rc;          // 2: choose; 1: refused
        std::string plot_err; // the part of the message after "bvxtool plot: "
        int series;           // info and coverage: series reported (0: refused, status 1)
    };
    // Two kinds of trouble are told apart. Sources with several complete series are wrong usage
    // for plot (2), which draws one, but fine for info and coverage. Sets of one site and sampling
    // that do not fit together are refused by all three (1). In the third case the second set
    // starts 10.25 s after the first, a quarter step off a grid of 1 s.
    const case_ cases[] = {
        {"two samplings",
         {{"A_1", d0, {{"X", 0, {1, 2}}}, "A", sec},
          {"A_60", d0, {{"X", 0, {1, 2}}}, "A", 60 * sec}},
         2,
         "the sources hold several series (A at 1s, A at 1m); choose one with --site and "
         "--sampling",
         2},
        {"two sites",
         {{"A_1", d0, {{"X", 0, {1, 2}}}, "A", sec}, {"B_1", d0, {{"X", 0, {1, 2}}}, "B", sec}},
         2,
         "the sources hold several series (A at 1s, B at 1s); choose one with --site and "
         "--sampling",
         2},
        {"a grid offset by a fraction of a sampling",
         {{"A_1", d0, {{"X", 0, {1, 2}}}, "A", sec},
          {"A_2", d0 + 10 * sec + sec / 4, {{"X", 0, {1, 2}}}, "A", sec}},
         1,
         "A_2.bvx: its samples fall between those of ",
         0},
        {"one channel in two units",
         {{"A_1", d0, {{"X", 0, {1, 2}}}, "A", sec},
          {"A_2", d0 + 10 * sec, {{"X", 0, {1, 2}, "uT"}}, "A", sec}},
         1,
         "A_2.bvx: channel X is in \"uT\" here but in \"nT\" in ",
         0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        btt::temp_dir dir;
        for (const set_def& s : c.sets) write_set(dir.path().string(), s);
        const std::string src = dir.path().string();
        const auto p = run(cmd_plot, {src, "--out", dir / "p.svg"});
        EXPECT_EQ(p.rc, c.plot_rc);
        // at(0) throws when nothing was printed, so a silent failure shows up here.
        const std::string first = lines(p.err).at(0);
        // A refusal begins with the path of the offending header, while the request to choose
        // names no file. Only the beginning is compared, since the refusals go on with the path of
        // the other set.
        const std::string want =
            "bvxtool plot: " + (c.plot_rc == 1 ? dir.path().string() + "/" : "") + c.plot_err;
        EXPECT_EQ(first.substr(0, want.size()), want) << first;
        if (c.plot_rc == 1) {
            EXPECT_EQ(lines(p.err).size(), 1u);
        }
        const auto i = run(cmd_info, {src});
        const auto j = run(cmd_coverage, {src, "--json"});
        if (c.series == 0) {
            EXPECT_EQ(i.rc, 1);
            EXPECT_EQ(j.rc, 1);
            // "bvxtool info: " and "bvxtool plot: " are both 14 characters long, so cutting them
            // off leaves messages that must be identical.
            EXPECT_EQ(i.err.substr(14), p.err.substr(14)) << i.err;
            EXPECT_EQ(i.out, "");
            continue;
        }
        ASSERT_EQ(i.rc, 0) << i.err;
        ASSERT_EQ(j.rc, 0) << j.err;
        std::size_t blocks = 0, rows = 0;
        // Each series in the text form has one line that starts with "site ", and the comparison
        // adds 1 for it. The JSON rows are counted by their opening key.
        for (const std::string& l : lines(i.out)) blocks += l.starts_with("site ");
        for (std::size_t q = 0; (q = j.out.find("{\"site\": ", q)) != std::string::npos; ++q)
            ++rows;
        EXPECT_EQ(blocks, static_cast<std::size_t>(c.series)) << i.out;
        EXPECT_EQ(rows, static_cast<std::size_t>(c.series)) << j.out;
        // Chosen, the series plots.
        const auto chosen =
            run(cmd_plot, {src, "--site", "A", "--sampling", "1s", "--out", dir / "p.svg"});
        EXPECT_EQ(chosen.rc, 0) << chosen.err;
    }
}

// An interrupted replace among the sources stops every reading command
// before it reads anything.
TEST(views, InterruptedReplaceStops)
{
    btt::temp_dir dir;
    const std::int64_t d0 = t0_2020_03_09();
    write_set(dir.path().string(), {"STN_a", d0, {{"X", 0, {1, 2}}}});
    write_set(dir.path().string(), {"STN_b", d0 + 100 * sec, {{"X", 0, {1, 2}}}});
    // The directory alone, empty, at the recovery path is enough for STN_b to count as
    // interrupted; its header and data file stay as written.
    btt::fs::create_directory(bvx_recovery_path(dir / "STN_b"));
    for (const auto& [sub, cmd] : std::vector<std::pair<std::string, int (*)(const bvxtool_args&)>>{
             {"info", cmd_info}, {"plot", cmd_plot}, {"coverage", cmd_coverage}}) {
        // The folder and the set by itself must both be stopped. For the folder the message names
        // STN_b, although the intact STN_a starts earlier.
        for (const std::string& src : {dir.path().string(), dir / "STN_b"}) {
            bvxtool_args args = {src};
            // plot and coverage get a picture name so that they cannot fail for want of one.
            if (sub != "info") args.insert(args.end(), {"--out", dir / "x.svg"});
            const auto r = run(cmd, args);
            EXPECT_EQ(r.rc, 1) << sub;
            EXPECT_TRUE(r.err.starts_with("bvxtool " + sub + ": " + dir / "STN_b.bvx" +
                                          ": a replace was interrupted"))
                << r.err;
            EXPECT_NE(r.err.find("run bvxtool check"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

// A channel of length 0 without a data file is an empty channel, not a
// failure, for info (both forms), plot and coverage.
TEST(views, EmptyChannelIsFine)
{
    btt::temp_dir dir;
    btt::write_dataset(
        dir / "ds", "09.03.2020 00:00:00", sec, "STN",
        {{1, "X", "nT", 3, 0, 1, 1, 0, {1, 2, NaN, 4}}, {2, "Y", "nT", 3, 0, 1, 1, 0, {}}});
    // The test means something only if the writer left out the data file of the empty channel.
    ASSERT_FALSE(btt::fs::exists(dir / "ds.2"));
    const auto i = run(cmd_info, {dir / "ds"});
    EXPECT_EQ(i.rc, 0) << i.err;
    // Y has offset 0 and length 0 in a data set of 4 samples, so all 4 count as missing.
    EXPECT_NE(i.out.find("      2  Y     nT    f4         0       0        4  100.00%"),
              std::string::npos)
        << i.out;
    const auto g = run(cmd_info, {dir / "ds", "--gaps"});
    EXPECT_EQ(g.rc, 0) << g.err;
    // X has three of its four samples and Y adds none, so the series is at 75 %.
    EXPECT_NE(g.out.find("coverage   75.000%  (3 of 4 samples)"), std::string::npos) << g.out;
    const auto p = run(cmd_plot, {dir / "ds", "--out", dir / "p.svg"});
    EXPECT_EQ(p.rc, 0) << p.err;
    EXPECT_NE(slurp(dir / "p.svg").find(">no data</text>"), std::string::npos);
    // Naming channels gives a row for each instead of one for the series: 3 present for X and 0
    // for Y, both out of the 4 samples.
    const auto c = run(cmd_coverage, {dir / "ds", "--json", "--channels", "X,Y"});
    EXPECT_EQ(c.rc, 0) << c.err;
    EXPECT_NE(c.out.find("\"samples\": 4, \"present\": 3,"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("\"samples\": 4, \"present\": 0,"), std::string::npos) << c.out;
}

// Every reading path with 200 channels in each of two data sets (800 data
// files) under a limit of 64 open files.
TEST(views, ManyChannelsUnderALowOpenFileLimit)
{
    btt::temp_dir dir;
    const std::int64_t d0 = t0_2020_03_09();
    for (int j = 0; j < 2; ++j) {
        // The second set starts 50 s after the first and each holds 50 samples at 1 s, so the
        // series has 100 samples without a break.
        set_def s{"STN_" + std::to_string(j), d0 + j * 50 * sec, {}};
        s.sampling = sec;
        for (int k = 0; k < 200; ++k) {
            std::vector<double> v(50, k + j);
            // Channel k misses sample k % 50 of each set. Only four of the 200 channels share a
            // hole, so the series is complete at 100 %, while c0 alone misses samples 0 and 50 and
            // has 98 present and 2 gaps.
            v[static_cast<std::size_t>(k % 50)] = NaN;
            s.chans.push_back({"c" + std::to_string(k), 0, v});
        }
        write_set(dir.path().string(), s);
    }
    std::string list;
    // Every seventh channel from c0 to c196 makes 196 / 7 + 1 = 29 names, the number of lines
    // looked for in the picture at the end.
    for (int k = 0; k < 200; k += 7) list += (list.empty() ? "c" : ",c") + std::to_string(k);
    const std::string src = dir.path().string();
    struct step {
        const char* what;
        int (*cmd)(const bvxtool_args&);
        bvxtool_args args;
        const char* expect; // in its output
    };
    const step steps[] = {
        {"info", cmd_info, {dir / "STN_1"}, "    200  c199  nT    f4         0      50        1"},
        {"info --gaps", cmd_info, {src, "--gaps"}, "coverage   100.000%  (100 of 100 samples)"},
        {"plot", cmd_plot, {src, "--channels", list, "--out", dir / "p.svg"}, ""},
        {"coverage",
         cmd_coverage,
         {src, "--json", "--channels", "c0,c199"},
         "\"samples\": 100, \"present\": 98, \"coverage_percent\": 98, \"gaps\": 2"},
    };
    for (const step& s : steps) {
        // The third number is the limit of 64 open files. A command that held a file open for each
        // channel would run out even on one data set with its 200.
        const child::result r = child::run({0, 0, 64, 60}, [&] { return s.cmd(s.args); });
        EXPECT_EQ(r.status, 0) << s.what << ": " << r.err;
        EXPECT_NE(r.out.find(s.expect), std::string::npos) << s.what << ": " << r.out;
    }
    EXPECT_EQ(paths(slurp(dir / "p.svg"), false).size(), 29u);
}

// Series read one after another leave no data files open behind them: six
// stations of ten day sets (30 data files each) under a limit of 64.
TEST(views, SeriesOneAfterAnotherUnderALowOpenFileLimit)
{
    btt::temp_dir dir;
    const std::int64_t d0 = t0_2020_03_09();
    // Each station has a site of its own and so makes a series of its own. One series needs 30
    // data files, which fits under the limit, but three at once would not.
    for (int st = 0; st < 6; ++st)
        for (int d = 0; d < 10; ++d) {
            const std::string site = "S" + std::to_string(st);
            write_set(dir.path().string(), {site + "_" + std::to_string(d),
                                            d0 + d * 100 * sec,
                                            {{"X", 0, {1, 2}}, {"Y", 0, {1, 2}}, {"Z", 0, {1, 2}}},
                                            site});
        }
    const std::string src = dir.path().string();
    // Both forms of coverage are run, the JSON and the picture, since each has to go through all
    // six series.
    for (const bvxtool_args& args :
         {bvxtool_args{src, "--json"}, bvxtool_args{src, "--out", dir / "c.svg"}}) {
        const child::result r = child::run({0, 0, 64, 60}, [&] { return cmd_coverage(args); });
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const child::result r = child::run({0, 0, 64, 60}, [&] { return cmd_info({src, "--gaps"}); });
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t blocks = 0;
    for (const std::string& l : lines(r.out))
        blocks += l == "coverage   21.739%  (20 of 92 samples)";
    EXPECT_EQ(blocks, 6u) << r.out;
}

// A year of minutes in day sets, one spike and one missing minute: the
// spike is a column's maximum, and the missing minute marks its column as
// holding both present and absent samples in the strip (a pixel column is
// some 490 minutes here).
TEST(plot, SpikeAndShortGapStayVisibleInALongPlot)
{
    btt::temp_dir dir;
    const std::int64_t d0 = t0_2020_03_09();
    const int days = 365, per_day = 1440;
    const int spike_day = 100, spike = 777, gap_day = 200, gap = 123;
    for (int d = 0; d < days; ++d) {
        std::vector<double> v(per_day);
        // A small ripple between 20000 and 20005.9, so the one value of 25000 stands out whichever
        // column it falls in.
        for (int i = 0; i < per_day; ++i) v[static_cast<std::size_t>(i)] = 20000 + (i % 60) * 0.1;
        if (d == spike_day) v[spike] = 25000;
        if (d == gap_day) v[gap] = NaN;
        // Counting from 1000 gives all names four digits, so their order by name is also their
        // order in time.
        write_set(dir.path().string(), {"STN_" + std::to_string(1000 + d),
                                        d0 + d * 86400 * sec,
                                        {{"X", 0, v}},
                                        "STN",
                                        60 * sec});
    }
    const auto r = run(cmd_plot, {dir.path().string(), "--out", dir / "y.svg"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string svg = slurp(dir / "y.svg");
    // Two MiB for 525600 samples: a picture with a point for each sample would not fit, so the
    // samples have to be condensed by column.
    EXPECT_LT(svg.size(), 2u << 20);
    const auto line = paths(svg, false);
    ASSERT_EQ(line.size(), 1u);
    // The highest point (smallest y) is the spike's column.
    const std::int64_t n = std::int64_t{days} * per_day;
    // The plot area is 1072 columns wide. The spike is sample 100 * 1440 + 777 = 144777 and falls
    // in column 295; the gap is sample 200 * 1440 + 123 = 288123 and falls in column 587.
    auto column = [&](std::int64_t i) { return static_cast<int>(i * 1072 / n); };
    double best_y = 1e9, best_x = 0;
    // Each M or L is followed by x and y. The first strtod leaves e behind x, where the second one
    // goes on to read y.
    for (const char* c = line[0].c_str(); *c != 0; ++c) {
        if (*c != 'M' && *c != 'L') continue;
        char* e;
        const double x = std::strtod(c + 1, &e);
        const double y = std::strtod(e, &e);
        if (y < best_y) {
            best_y = y;
            best_x = x;
        }
    }
    // Columns start at x = 88, so the spike is expected at x 383. The cast drops any fraction of a
    // pixel.
    EXPECT_EQ(static_cast<int>(best_x) - 88, column(spike_day * per_day + spike));
    // The strip: one column of both, the gap's; the others present.
    const auto strips = paths(svg, true);
    ASSERT_EQ(strips.size(), 2u) << svg.size();
    const int gc = column(gap_day * per_day + gap);
    // Of the two strips, the one in this colour marks columns with both present and absent
    // samples. Cutting at the M removes the attributes and leaves its points, here one column wide
    // at x 88 + 587 = 675.
    std::string both;
    for (const std::string& s : strips)
        if (s.find("#f39c12") != std::string::npos) both = s.substr(s.find('M'));
    EXPECT_EQ(both, "M" + std::to_string(88 + gc) + " 61.0h1");
    EXPECT_EQ(svg.find("#ef8a7e"), std::string::npos); // no column without samples
}

// Covers how --from and --to cut and place the drawn range, and when a picture must be given a
// name.
TEST(plot, ToIsExclusiveAndSeveralDataSetsNeedOut)
{
    btt::temp_dir dir;
    const std::int64_t d0 = t0_2020_03_09();
    write_set(dir.path().string(), {"STN_a", d0, {{"X", 0, {1, 2, 3, 4}}}, "STN", sec});
    // STN_b starts right after STN_a's fourth sample, so together they are six samples from second
    // 0 to second 5.
    write_set(dir.path().string(), {"STN_b", d0 + 4 * sec, {{"X", 0, {5, 6}}}, "STN", sec});
    // --to at the third sample: two samples drawn, the title ends at the second.
    const auto r =
        run(cmd_plot, {dir / "STN_a", "--to", "2020-03-09T00:00:02", "--out", dir / "a.svg"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string svg = slurp(dir / "a.svg");
    EXPECT_NE(svg.find("2020-03-09 00:00:00 \xe2\x80\x93 2020-03-09 00:00:01 UTC (last sample)"),
              std::string::npos);
    const auto l = paths(svg, false);
    ASSERT_EQ(l.size(), 1u);
    // A line has one M for its first point and an L for each further one, hence the added 1.
    EXPECT_EQ(std::count(l[0].begin(), l[0].end(), 'L') + 1, 2);
    // A --to at the first sample draws nothing and says so.
    const auto none =
        run(cmd_plot, {dir / "STN_a", "--to", "2020-03-09T00:00:00", "--out", dir / "n.svg"});
    EXPECT_EQ(none.rc, 1);
    EXPECT_EQ(none.err, "bvxtool plot: " + dir / "STN_a.bvx" +
                            ": --to 2020-03-09T00:00:00Z lies before the start of the data "
                            "(first sample 2020-03-09T00:00:00Z)\n");
    // A --from before the first data set: the picture begins there (ten
    // seconds of nothing, then six samples over 1072 columns).
    const auto early = run(cmd_plot, {dir.path().string(), "--from", "2020-03-09T00:00:00", "--to",
                                      "2020-03-09T00:00:16", "--out", dir / "e.svg"});
    ASSERT_EQ(early.rc, 0) << early.err;
    const auto e = paths(slurp(dir / "e.svg"), false);
    ASSERT_EQ(e.size(), 1u);
    // The data start at --from, so the line begins at the left edge; the ten seconds without data
    // are at its right.
    EXPECT_TRUE(e[0].starts_with("M88.0 ")) << e[0];
    const auto before = run(cmd_plot, {dir.path().string(), "--from", "2020-03-08T23:59:50", "--to",
                                       "2020-03-09T00:00:06", "--out", dir / "e.svg"});
    ASSERT_EQ(before.rc, 0) << before.err;
    const auto b = paths(slurp(dir / "e.svg"), false);
    ASSERT_EQ(b.size(), 1u);
    // The range is 16 s over 1072 columns with the data starting after 10 s: 10 / 16 * 1072 = 670,
    // plus the left edge at 88 gives 758.
    EXPECT_TRUE(b[0].starts_with("M758.0 ")) << b[0];
    // Two data sets: the picture needs a name.
    const auto two = run(cmd_plot, {dir.path().string()});
    EXPECT_EQ(two.rc, 2);
    EXPECT_TRUE(two.err.starts_with("bvxtool plot: the sources hold 2 data sets: name the picture "
                                    "with --out\n"))
        << two.err;
    // Sets named one by one join into one series just as a folder does, and the title ends at the
    // last sample of the second.
    const auto both = run(cmd_plot, {dir / "STN_a", dir / "STN_b", "--out", dir / "b.svg"});
    ASSERT_EQ(both.rc, 0) << both.err;
    EXPECT_NE(slurp(dir / "b.svg").find("00:00:00 \xe2\x80\x93 2020-03-09 00:00:05 UTC"),
              std::string::npos);
}

// Runs, counts and the longest gaps of random presence fed in random
// pieces (masks, values, whole runs), against a plain run-length count.
TEST(presence, RunsAndLongestGapsAsCountedByHand)
{
    // The fixed seed makes each run of the test repeat the same 200 rounds, so a round number in a
    // failure can be reproduced.
    std::mt19937 rng(424);
    for (int round = 0; round < 200; ++round) {
        // Runs of 1 to 100 items, so that long ones cross the 32-item steps.
        std::vector<bool> truth;
        // Neighbouring draws may have the same state and merge into a longer run, and the last one
        // may carry the length past 600.
        while (truth.size() < 600) {
            const bool p = rng() % 2 == 0;
            truth.insert(truth.end(), 1 + rng() % 100, p);
        }
        // Positions start anywhere from -500 to 499, so runs must be reported relative to this
        // start, below zero as well.
        const std::int64_t first = static_cast<std::int64_t>(rng() % 1000) - 500;
        bt::presence p(first);
        std::vector<std::pair<bt::stretch, bool>> got;
        p.on_run = [&](const bt::stretch& r, bool present) { got.emplace_back(r, present); };
        for (std::size_t i = 0; i < truth.size();) {
            // Pieces of 1 to 90 items are cut without regard to the runs, so a run often spans
            // several calls and must still be reported once.
            const std::size_t n = std::min<std::size_t>(truth.size() - i, 1 + rng() % 90);
            const int how = static_cast<int>(rng() % 3);
            if (how == 0) {
                std::vector<unsigned char> mask(n);
                // Any non-zero byte means present, so the mask uses the whole range from 1 to 255.
                for (std::size_t k = 0; k < n; ++k) mask[k] = truth[i + k] ? 1 + rng() % 255 : 0;
                p.add(mask.data(), static_cast<std::int64_t>(n));
            } else if (how == 1) {
                std::vector<double> v(n);
                // The values include negative ones and, at k = 6, zero: only NaN may count as
                // absent.
                for (std::size_t k = 0; k < n; ++k) v[k] = truth[i + k] ? k * 0.5 - 3 : NaN;
                p.add_values(v.data(), static_cast<std::int64_t>(n));
            } else {
                // add_present and add_absent take a count of items in one state, so the piece is
                // shortened to the equal items at its start. The position then moves by m, and the
                // continue skips the step by n.
                std::size_t m = 1;
                while (m < n && truth[i + m] == truth[i]) ++m;
                truth[i] ? p.add_present(static_cast<std::int64_t>(m))
                         : p.add_absent(static_cast<std::int64_t>(m));
                i += m;
                continue;
            }
            i += n;
        }
        // Called after the last piece and before the runs and counts are compared.
        p.finish();
        std::vector<std::pair<bt::stretch, bool>> want;
        std::int64_t present = 0;
        for (std::size_t i = 0; i < truth.size();) {
            std::size_t j = i;
            while (j < truth.size() && truth[j] == truth[i]) ++j;
            // Stretches are half open: items i up to but not including j, moved by first.
            want.push_back(
                {{first + static_cast<std::int64_t>(i), first + static_cast<std::int64_t>(j)},
                 truth[i]});
            if (truth[i]) present += static_cast<std::int64_t>(j - i);
            i = j;
        }
        ASSERT_EQ(got, want) << round;
        EXPECT_EQ(p.present(), present);
        std::vector<bt::stretch> gaps;
        for (const auto& [r, on] : want)
            if (!on) gaps.push_back(r);
        EXPECT_EQ(p.gaps(), static_cast<std::int64_t>(gaps.size()));
        // Gaps of equal length stay in order of position, and longest() has to break ties in the
        // same way.
        std::stable_sort(gaps.begin(), gaps.end(), [](const bt::stretch& a, const bt::stretch& b) {
            return a.size() > b.size();
        });
        // longest() keeps no more than 20 gaps, while gaps() above counts them all.
        gaps.resize(std::min<std::size_t>(gaps.size(), 20));
        EXPECT_EQ(p.longest(), gaps) << round;
    }
}

// The time axis names hours, days, months or years as the span asks.
TEST(time_axis, LabelsSuitTheSpan)
{
    const std::int64_t d0 = t0_2020_03_09(), day = 86400 * sec;
    struct case_ {
        const char* what;
        std::int64_t t0, t1;
        const char* label; // regular expression every label matches
        std::size_t min_ticks;
    };
    // The spans climb from an hour to a thousand years, 365243 days, so each kind of label is
    // asked for. For the hour the pattern also demands minutes that are a multiple of five.
    const case_ cases[] = {
        {"an hour", d0, d0 + 3600 * sec, "[0-2][0-9]:[0-5][05]", 6},
        {"two days", d0, d0 + 2 * day, "[0-2][0-9]:00", 6},
        {"three weeks", d0, d0 + 21 * day, "2020-03-[0-3][0-9]|2020-04-[0-3][0-9]", 6},
        {"a year", d0, d0 + 365 * day, "20(20|21)-(0[1-9]|1[0-2])", 4},
        {"ten years", d0, d0 + 3653 * day, "20[23][0-9]", 4},
        {"a thousand years", d0, d0 + 365243 * day, "[0-9]{4}", 4},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const bt::time_ticks t = bt::choose_ticks(c.t0, c.t1);
        ASSERT_EQ(t.at.size(), t.labels.size());
        EXPECT_GE(t.at.size(), c.min_ticks);
        EXPECT_LE(t.at.size(), 13u);
        const std::regex want(c.label);
        for (std::size_t i = 0; i < t.at.size(); ++i) {
            EXPECT_TRUE(std::regex_match(t.labels[i], want)) << t.labels[i];
            // A tick may stand on either end of the span, the end included.
            EXPECT_GE(t.at[i], c.t0);
            EXPECT_LE(t.at[i], c.t1);
            // A tick stands where its label says: the label parses back to it.
            std::string text = t.labels[i];
            // The label's length tells its kind. A year such as "2021" becomes "2021-01" here and
            // "2021-01-01" in the next step, so the order of the two matters. A label of five
            // characters is an hour and minute and takes the date from its own tick, so for it
            // only the time of day is really checked; a full date is parsed as it is.
            if (text.size() == 4) text += "-01";
            if (text.size() == 7) text += "-01";
            if (text.size() == 5) text = iso(t.at[i]).substr(0, 11) + text;
            std::int64_t back = 0;
            ASSERT_TRUE(bt::parse_time(text, back)) << text;
            EXPECT_EQ(back, t.at[i]) << text;
        }
    }
}

} // namespace
