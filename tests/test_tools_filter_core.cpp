// The computations of bvxtool filter against the public observatory data
// (worked values, the published hourly and daily products) and against
// straightforward computations written here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/iaga_text_testing.h"
#include "tools/cmd_filter_core.h"

namespace {

using rows_t = std::map<std::int64_t, std::array<double, 4>>;
using bt::product_kind;
// Marks a missing sample on the input grids and a missing result in the expected tables.
const double nan = std::numeric_limits<double>::quiet_NaN();
// Microseconds in a second. The rules count in microseconds and the rows in seconds, so this
// factor stands at each crossing between them.
constexpr std::int64_t us = 1000000;

// The products of one column of rows (times in seconds since 1970) through
// the unit: period start (s) -> value.
std::map<std::int64_t, double> through_core(product_kind kind, const rows_t& rows, int col)
{
    const bt::product_rule& r = bt::rule_of(kind);
    // The grid step follows from the rule: 1 s for minutes, 60 s for hours and days.
    const std::int64_t step = r.input_us / us;
    const std::int64_t t0 = rows.begin()->first, t1 = rows.rbegin()->first;
    // The unit takes a plain array without times, so the rows are laid on an even grid where
    // position stands for time. Holes in the rows become NaN.
    std::vector<double> grid(static_cast<std::size_t>((t1 - t0) / step + 1), nan);
    for (const auto& [t, v] : rows) grid[static_cast<std::size_t>((t - t0) / step)] = v[col];
    const bt::period_range pr = bt::product_periods(r, t0 * us, t1 * us);
    std::map<std::int64_t, double> out;
    // An empty range is given as last before first. It has to be caught here, because a negative
    // count turned into std::size_t below would ask for a huge vector.
    if (pr.last < pr.first) return out;
    std::vector<double> vals(static_cast<std::size_t>(pr.last - pr.first + 1));
    // Periods are numbered from 1970 in units of their own length. lead_us moves from the period's
    // start to its first input sample: the minute 22:00:00 is read from 21:59:15 on.
    const std::int64_t start = (pr.first * r.period_us + r.lead_us) / us;
    // A start before t0 would make the offset into the grid negative.
    EXPECT_GE(start, t0);
    bt::product_values(r, grid.data() + (start - t0) / step, static_cast<std::int64_t>(vals.size()),
                       vals.data());
    // vals[i] belongs to period pr.first + i; its number times the period length gives the start
    // time used as key.
    for (std::size_t i = 0; i < vals.size(); ++i)
        out[(pr.first + static_cast<std::int64_t>(i)) * r.period_us / us] = vals[i];
    return out;
}

// The same, written out plainly from the rules over the rows by time.
std::map<std::int64_t, double> oracle(product_kind kind, const rows_t& rows, int col)
{
    const std::int64_t first = rows.begin()->first, last = rows.rbegin()->first;
    // Gives NaN both for a time without a row and for a stored NaN, so the loops below need one
    // test only.
    auto at = [&](std::int64_t t) {
        const auto it = rows.find(t);
        return it == rows.end() ? nan : it->second[col];
    };
    std::map<std::int64_t, double> out;
    if (kind == product_kind::minute) {
        // The taps are scaled to a sum of 1 before use, so that s is directly the share of the
        // weight that is present.
        double w[91], sum = 0;
        for (int k = 0; k < 91; ++k)
            sum += w[k] = std::exp(-(k - 45.0) * (k - 45.0) / (2 * 15.9 * 15.9));
        for (double& x : w) x /= sum;
        // Starts at the full minute at or before the first row; minutes whose window does not fit
        // are skipped inside the loop.
        for (std::int64_t t = first - first % 60; t <= last; t += 60) {
            // Both ends of the window must lie within the rows, ends included. With rows from
            // 21:59:15 on, 21:59 is dropped, while 22:00 starts exactly on the first row and
            // stays.
            if (t - 45 < first || t + 45 > last) continue;
            double s = 0, v = 0;
            for (int k = 0; k < 91; ++k) {
                const double x = at(t - 45 + k);
                if (!std::isnan(x)) {
                    s += w[k];
                    v += w[k] * x;
                }
            }
            // A minute with too little weight is still entered, as NaN. Only minutes outside the
            // span are left out, and the tests tell these two cases apart.
            out[t] = s >= 0.9 - 1e-9 ? v / s : nan;
        }
        return out;
    }
    const std::int64_t len = kind == product_kind::hour ? 3600 : 86400;
    // 90 % of the minutes in a period: 54 of 60, or 1296 of 1440.
    const int need = kind == product_kind::hour ? 54 : 1296;
    for (std::int64_t t = first - first % len; t <= last; t += len) {
        // The last minute needed is t + len - 60, not t + len. An hour starting at 03:00 is
        // complete with a row at 03:59 and dropped when the rows end at 03:58.
        if (t < first || t + len - 60 > last) continue;
        double v = 0;
        int n = 0;
        for (std::int64_t m = t; m < t + len; m += 60)
            if (!std::isnan(at(m))) {
                v += at(m);
                ++n;
            }
        // The sum is divided by the number of values present, so missing minutes do not pull the
        // mean towards zero.
        out[t] = n >= need ? v / n : nan;
    }
    return out;
}

TEST(FilterCore, WeightsAreTheNormalisedGaussianPeakingOnTheMinute)
{
    const double* w = bt::minute_weights();
    double sum = 0;
    for (int k = 0; k < 91; ++k) {
        sum += w[k];
        // Compared exactly: the two halves must be the same doubles, not just close ones.
        EXPECT_EQ(w[k], w[90 - k]) << k;
        // Only the rise up to tap 45 is checked; the fall after it follows from the symmetry
        // above.
        if (k > 0 && k <= 45) {
            EXPECT_GT(w[k], w[k - 1]) << k;
        }
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
    EXPECT_NEAR(w[45], 0.0251967, 5e-8);
    // The end tap lies 45 s from the centre: exp(-45 * 45 / (2 * 15.9 * 15.9)) is about 0.01822,
    // and 0.0251967 times that gives 0.000459.
    EXPECT_NEAR(w[0], 0.0004592, 5e-8);
    // INTERMAGNET's tabulated values, to their printed digits.
    EXPECT_NEAR(w[45], 0.0251958, 1e-6);
    EXPECT_NEAR(w[90], 0.000459, 5e-7);
}

// One value known in advance. at names the period's start, which is the key of through_core, and
// not the mid-period time that the published files carry.
struct worked {
    const char* input;
    product_kind kind;
    const char* at; // the period's start
    int col;
    double value; // NaN: missing
};

TEST(FilterCore, WorkedValuesOfThePublicData)
{
    // The NaN rows matter as much as the numbers: they pin down periods that lie inside the input
    // but have too many gaps to give a value.
    const worked cases[] = {
        {"m2-bou-sec", product_kind::minute, "2018-10-10 22:00:00", 0, 20815.90},
        {"m2-bou-sec", product_kind::minute, "2018-10-10 22:00:00", 1, -58.01},
        {"m2-bou-sec", product_kind::minute, "2018-10-10 22:00:00", 2, 47024.77},
        {"m2-bou-sec", product_kind::minute, "2018-10-10 22:00:00", 3, 51945.96},
        {"g1-gaps-sec", product_kind::minute, "2018-10-10 22:10:00", 0, 20817.06},
        {"g1-gaps-sec", product_kind::minute, "2018-10-10 22:15:00", 0, nan},
        {"g1-gaps-sec", product_kind::minute, "2018-10-10 22:15:00", 3, nan},
        {"h1-bou-min", product_kind::hour, "2020-08-31 00:00:00", 0, 20778.61},
        {"d1-bou-min", product_kind::day, "2020-08-27 00:00:00", 0, 20817.44},
        {"g2-gaps-min", product_kind::hour, "2020-08-27 03:00:00", 0, 20815.21},
        {"g2-gaps-min", product_kind::hour, "2020-08-27 05:00:00", 0, nan},
        {"g2-gaps-min", product_kind::hour, "2020-08-27 05:00:00", 2, nan},
    };
    for (const worked& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.at + " column " + std::to_string(c.col));
        // The files of a case are joined first, so a period may draw on more than one of them.
        const auto got = through_core(c.kind, itt::join_rows(itt::read_case(c.input)), c.col);
        const auto it = got.find(itt::unix_time(c.at));
        // A missing value still needs its entry in the map. A period that is absent altogether
        // fails here and is not taken for NaN.
        ASSERT_NE(it, got.end());
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(it->second)) << it->second;
        else
            EXPECT_NEAR(it->second, c.value, 0.005 + 1e-9);
    }
}

TEST(FilterCore, EveryValueOfThePublicInputsAsTheRulesGiveIt)
{
    const std::pair<const char*, product_kind> cases[] = {
        {"g1-gaps-sec", product_kind::minute}, {"m1-llo-sec", product_kind::minute},
        {"m2-bou-sec", product_kind::minute},  {"m3-bou-sec-offset", product_kind::minute},
        {"h1-bou-min", product_kind::hour},    {"d1-bou-min", product_kind::hour},
        {"d1-bou-min", product_kind::day},     {"g2-gaps-min", product_kind::hour},
        {"g2-gaps-min", product_kind::day},
    };
    for (const auto& [input, kind] : cases) {
        const rows_t rows = itt::join_rows(itt::read_case(input));
        for (int col = 0; col < 4; ++col) {
            SCOPED_TRACE(std::string(input) + " " + bt::rule_of(kind).name + " column " +
                         std::to_string(col));
            const auto got = through_core(kind, rows, col);
            const auto want = oracle(kind, rows, col);
            // Equal sizes, together with finding each wanted time below, prove that both maps hold
            // the same periods. The search alone would let extra ones pass.
            ASSERT_EQ(got.size(), want.size());
            // Guards against a case that passes only because neither side produced anything.
            ASSERT_FALSE(got.empty());
            for (const auto& [t, v] : want) {
                const auto it = got.find(t);
                ASSERT_NE(it, got.end()) << t;
                if (std::isnan(v))
                    EXPECT_TRUE(std::isnan(it->second)) << t;
                else
                    EXPECT_NEAR(it->second, v, 1e-6) << t;
            }
        }
    }
}

// The gap cases hold values missing on purpose: some results must be missing,
// others kept, or the cases test nothing.
TEST(FilterCore, TheGapCasesLoseSomeValuesAndKeepOthers)
{
    const auto minutes =
        through_core(product_kind::minute, itt::join_rows(itt::read_case("g1-gaps-sec")), 0);
    const auto days =
        through_core(product_kind::day, itt::join_rows(itt::read_case("g2-gaps-min")), 0);
    const auto hours =
        through_core(product_kind::hour, itt::join_rows(itt::read_case("g2-gaps-min")), 0);
    for (const auto* m : {&minutes, &days, &hours}) {
        int missing = 0;
        // isnan counts as 1 when true, so this adds up the missing periods.
        for (const auto& [t, v] : *m) missing += std::isnan(v);
        EXPECT_GT(missing, 0);
        EXPECT_LT(missing, static_cast<int>(m->size()));
    }
}

// The published hourly and daily products whose inputs are in inputs/, to
// the hundredth their text holds.
TEST(FilterCore, PublishedHourlyAndDailyProducts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"h1-bou-min", "cb15d05/BOU20200831vhor.hor"},
        {"d1-bou-min", "cb15d05/BOU20200831vday.day"},
    };
    for (const auto& [input, ref] : cases) {
        SCOPED_TRACE(ref);
        const itt::iaga_file want =
            itt::read_iaga(std::string(itt::observatory) + "/reference/" + ref);
        // The product is told from the file name: "vhor.hor" contains "hor", "vday.day" does not.
        const product_kind kind = std::string(ref).find("hor") != std::string::npos
                                      ? product_kind::hour
                                      : product_kind::day;
        // Published rows are stamped at the middle of the period while through_core uses its
        // start. Taking off the stamp offset turns 00:29:30 into 00:00:00 for an hour.
        const std::int64_t stamp = bt::rule_of(kind).stamp_us / us;
        const rows_t rows = itt::join_rows(itt::read_case(input));
        ASSERT_FALSE(want.rows.empty());
        for (int col = 0; col < 4; ++col) {
            const auto got = through_core(kind, rows, col);
            EXPECT_EQ(got.size(), want.rows.size());
            for (const auto& [t, v] : want.rows) {
                const auto it = got.find(t - stamp);
                ASSERT_NE(it, got.end()) << t;
                // got is unrounded and the text holds hundredths, so the two cannot be expected to
                // agree exactly.
                EXPECT_NEAR(it->second, v[col], 0.01) << t << " column " << col;
            }
        }
    }
}

// A cosine of period P through the filter comes out scaled by the gain
// G(P) = sum w_k cos(2 pi (k - 45) / P) and unshifted, the weights being
// symmetric about the minute.
TEST(FilterCore, GainOnASineIsThatOfTheDiscreteGaussian)
{
    // The periods run from well below the filter's width, where little is left of the wave, to an
    // hour, which passes almost unchanged.
    for (const double period : {20.0, 45.0, 60.0, 120.0, 300.0, 3600.0}) {
        double g = 0, sum = 0;
        for (int k = -45; k <= 45; ++k) {
            const double w = std::exp(-k * k / (2 * 15.9 * 15.9));
            sum += w;
            g += w * std::cos(2 * M_PI * k / period);
        }
        // The same sum normalises the gain, so a constant input would have a gain of exactly 1.
        g /= sum;
        for (const double phase : {0.0, 0.7}) {
            // Ten minutes read 9 * 60 + 91 = 631 samples; the 691 here cover that with a minute to
            // spare.
            std::vector<double> x(60 * 10 + 91);
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = 1000 * std::cos(2 * M_PI * static_cast<double>(i) / period + phase);
            double out[10];
            bt::product_values(bt::rule_of(product_kind::minute), x.data(), 10, out);
            // Window m starts at sample 60 * m and is centred 45 samples later, so the expected
            // cosine is taken at 60 * m + 45. A shift by even one sample would fail for the short
            // periods.
            for (int m = 0; m < 10; ++m)
                EXPECT_NEAR(out[m], 1000 * g * std::cos(2 * M_PI * (60 * m + 45) / period + phase),
                            1e-9)
                    << period << " " << m;
        }
        // Close to the continuous Gaussian's gain, but for what the cut at
        // 45 s changes.
        if (period >= 60) {
            // For a period of 60 s the exponent is about -1.386, a gain near 0.25. Shorter periods
            // are left out because the cut taps weigh more against their tiny gain.
            EXPECT_NEAR(g, std::exp(-2 * M_PI * M_PI * 15.9 * 15.9 / (period * period)), 1e-2);
        }
    }
}

TEST(FilterCore, StepResponse)
{
    const double* w = bt::minute_weights();
    // x = 0 before second s, 1 from s on; the window starts at 0.
    for (int s = 0; s <= 91; ++s) {
        double x[91];
        double want = 0;
        for (int k = 0; k < 91; ++k) {
            x[k] = k >= s ? 1 : 0;
            // The response to a step is the sum of the weights from tap s on, so going through
            // each s tests the place of every single tap.
            if (k >= s) want += w[k];
        }
        EXPECT_NEAR(bt::minute_value(x), want, 1e-15) << s;
    }
    double x[91];
    for (int k = 0; k < 91; ++k) x[k] = k >= 45 ? 7 : -3;
    // Taps 45 to 90 hold half the weight plus half the centre tap: 0.5 + 0.0252 / 2 = 0.5126. The
    // step of 10 from -3 thus gives about 2.126.
    EXPECT_NEAR(bt::minute_value(x), -3 + 10 * (0.5 + w[45] / 2), 1e-12);
}

// Missing samples either side of the 90 % weight: blocks of missing seconds
// around a tap, growing until the weight left falls below 0.9.
TEST(FilterCore, NinetyPercentWeightRule)
{
    const double* w = bt::minute_weights();
    // Centres at 0 and 90 put the block over the light taps at the ends, 45 over the heaviest
    // ones. The same number of missing seconds costs a different weight in each place.
    for (const int centre : {0, 20, 45, 60, 90}) {
        bool kept_one = false, lost_one = false;
        for (int width = 1; width <= 91; ++width) {
            double x[91], s = 0, v = 0;
            for (int k = 0; k < 91; ++k) {
                // The block starts width / 2 before the centre, rounded down: centre 45 and width
                // 4 cover taps 43 to 46. At centre 0 the same width covers -2 to 1, of which only
                // taps 0 and 1 exist.
                const bool gone = k >= centre - width / 2 && k < centre - width / 2 + width;
                // The values rise with the tap, so a result computed from the wrong samples would
                // differ from v / s.
                x[k] = gone ? nan : 100 + k;
                if (!gone) {
                    s += w[k];
                    v += w[k] * x[k];
                }
            }
            const double got = bt::minute_value(x);
            SCOPED_TRACE("centre " + std::to_string(centre) + " width " + std::to_string(width));
            if (s >= 0.9) {
                kept_one = true;
                EXPECT_NEAR(got, v / s, 1e-9); // renormalised, not counted as zeros
            } else {
                lost_one = true;
                EXPECT_TRUE(std::isnan(got)) << got << " with weight " << s;
            }
        }
        // Each centre must reach both outcomes; otherwise the limit was never crossed there and
        // one branch above went untested.
        EXPECT_TRUE(kept_one && lost_one);
    }
    // Every sample missing.
    double none[91];
    // With no weight present at all the answer must be NaN and not 0.
    for (double& v : none) v = nan;
    EXPECT_TRUE(std::isnan(bt::minute_value(none)));
}

TEST(FilterCore, MeansNeedTheirShareOfValues)
{
    struct row {
        product_kind kind;
        int missing; // how many values missing, at the start, the end or spread
        bool value;
    };
    // The pairs sit on either side of the limit: 6 or 7 missing of 60, 144 or 145 missing of 1440.
    const row rows[] = {
        {product_kind::hour, 0, true},   {product_kind::hour, 6, true},
        {product_kind::hour, 7, false},  {product_kind::hour, 60, false},
        {product_kind::day, 0, true},    {product_kind::day, 144, true},
        {product_kind::day, 145, false}, {product_kind::day, 1440, false},
    };
    for (const row& r : rows) {
        const bt::product_rule& rule = bt::rule_of(r.kind);
        // The place of the gaps must not matter to a plain mean, unlike the weighted minutes: 0
        // puts them at the start, 1 at the end, 2 spreads them evenly.
        for (const int where : {0, 1, 2}) {
            std::vector<double> x(static_cast<std::size_t>(rule.count));
            double sum = 0;
            int n = 0;
            for (int i = 0; i < rule.count; ++i) {
                // In the spread case a sample is dropped wherever i * missing / count, in whole
                // numbers, steps up by one. Over the period that happens exactly missing times: 6
                // of 60 drops i = 9, 19 and so on up to 59.
                const bool gone = where == 0   ? i < r.missing
                                  : where == 1 ? i >= rule.count - r.missing
                                               : (i * r.missing) / rule.count !=
                                                     ((i + 1) * r.missing) / rule.count;
                // The slope makes the mean depend on which samples are present, so dividing by the
                // wrong count or reading the wrong ones would show.
                x[static_cast<std::size_t>(i)] = gone ? nan : 20000 + 0.37 * i;
                if (!gone) {
                    sum += 20000 + 0.37 * i;
                    ++n;
                }
            }
            SCOPED_TRACE(std::string(rule.name) + " missing " + std::to_string(r.missing) +
                         " placed " + std::to_string(where) + " (" + std::to_string(n) +
                         " present)");
            // Makes sure the placement above removed just the number of samples the row asks for
            // before the limit is judged.
            ASSERT_EQ(n, rule.count - r.missing);
            const double got = bt::product_value(rule, x.data());
            if (r.value)
                EXPECT_NEAR(got, sum / n, 1e-9);
            else
                EXPECT_TRUE(std::isnan(got)) << got;
        }
    }
}

// Which periods have a value for an input span, in seconds since 1970.
TEST(FilterCore, SpanEdges)
{
    struct row {
        product_kind kind;
        const char *first, *last;           // the input span
        const char *want_first, *want_last; // the first and last period; "" none
    };
    // The spans miss or meet a limit by one sample. The minute 00:00 needs input from 23:59:15 to
    // 00:00:45: starting at 23:59:16 loses it, and ending at 00:00:44 leaves no period at all.
    const row rows[] = {
        {product_kind::minute, "2020-03-09 23:59:16", "2020-03-10 00:15:00", "2020-03-10 00:01:00",
         "2020-03-10 00:14:00"},
        {product_kind::minute, "2020-03-09 23:59:15", "2020-03-10 00:15:45", "2020-03-10 00:00:00",
         "2020-03-10 00:15:00"},
        {product_kind::minute, "2020-03-09 23:59:15", "2020-03-10 00:00:44", "", ""},
        {product_kind::minute, "2020-03-09 23:59:15", "2020-03-10 00:00:45", "2020-03-10 00:00:00",
         "2020-03-10 00:00:00"},
        {product_kind::hour, "2020-03-10 00:01:00", "2020-03-10 03:59:00", "2020-03-10 01:00:00",
         "2020-03-10 03:00:00"},
        {product_kind::hour, "2020-03-10 00:00:00", "2020-03-10 03:58:00", "2020-03-10 00:00:00",
         "2020-03-10 02:00:00"},
        {product_kind::hour, "2020-03-10 00:01:00", "2020-03-10 00:59:00", "", ""},
        {product_kind::day, "2020-03-09 00:00:00", "2020-03-11 23:58:00", "2020-03-09 00:00:00",
         "2020-03-10 00:00:00"},
        {product_kind::day, "2020-03-09 00:01:00", "2020-03-11 23:59:00", "2020-03-10 00:00:00",
         "2020-03-11 00:00:00"},
    };
    for (const row& r : rows) {
        const bt::product_rule& rule = bt::rule_of(r.kind);
        SCOPED_TRACE(std::string(rule.name) + " " + r.first + " .. " + r.last);
        const bt::period_range p =
            bt::product_periods(rule, itt::unix_time(r.first) * us, itt::unix_time(r.last) * us);
        // An empty string starts with the terminating zero, which marks a span without any
        // complete period. The continue keeps the empty strings from being read as times.
        if (*r.want_first == 0) {
            EXPECT_LT(p.last, p.first);
            continue;
        }
        // Period numbers count from 1970, so number times length is the start. No lead is added
        // here, as the table gives the period itself and not its first sample.
        EXPECT_EQ(p.first * rule.period_us / us, itt::unix_time(r.want_first));
        EXPECT_EQ(p.last * rule.period_us / us, itt::unix_time(r.want_last));
    }
}

} // namespace
