// bvxtool filter: one-minute values from one-second data sets, hourly and
// daily means from one-minute ones, written as data sets of the product (the
// computations: cmd_filter_core.h). The input is read through the series
// reader a day, a month or a year at a time, so memory stays bounded however
// long the series; the data sets are written through the staged write.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "datafile/bvx_readback.h"
#include "datafile/bvx_series.h"
#include "datafile/bvx_status.h"
#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_filter_core.h"
#include "tools/cmd_iaga_header.h"
#include "tools/cmd_output.h"
#include "tools/cmd_series.h"
#include "tools/cmd_time.h"

namespace {

const char* const sub = "filter";

// The usage text is in two parts because bt::series_usage goes between them when usage_text is put
// together.
const char* const usage_head =
    "usage: bvxtool filter SOURCE... --interval minute|hour|day --out DIR\n"
    "                      [--site NAME] [--sampling D] [--from T] [--to T]\n"
    "                      [--recursive]\n"
    "\n"
    "Makes the observatory products of one series (one site): one-minute values\n"
    "from one-second data, hourly or daily means from one-minute data. Each\n"
    "channel is filtered on its own; a value exists only where its whole window\n"
    "lies inside the input, from its first to its last stored sample.\n"
    "\n";
const char* const usage_tail =
    "  --interval minute  one-minute values from one-second input: a Gaussian of\n"
    "                     91 taps (T-45 s .. T+45 s, sigma 15.90 s) centred on\n"
    "                     the minute; missing when the samples present carry less\n"
    "                     than 90 % of the weight. Data sets SITE_YYYYMMDD_min,\n"
    "                     one per UTC day.\n"
    "  --interval hour    hourly means of one-minute input (hh:00 .. hh:59, at\n"
    "                     least 54 of 60 present), stamped hh:29:30. Data sets\n"
    "                     SITE_YYYYMM_hor, one per month.\n"
    "  --interval day     daily means of one-minute input (00:00 .. 23:59, at\n"
    "                     least 1296 of 1440 present), stamped 11:59:30. Data\n"
    "                     sets SITE_YYYY_day, one per year.\n"
    "  --out DIR          existing folder for the data sets; each one replaces a\n"
    "                     data set of its name whole\n"
    "\n"
    "The data sets keep the input's channels (names and units), store\n"
    "hundredths (u4, scale 0.01), and carry the input's IAGA-2002 header\n"
    "records with the product's Data Interval Type; their comment says what was\n"
    "done and from which data sets. A day, month or year without any value gets\n"
    "no data set.\n";
// Order matters here: usage points into the buffer of usage_text, so the string has to be built
// first and then stay unchanged.
const std::string usage_text = std::string(usage_head) + bt::series_usage + usage_tail;
const char* const usage = usage_text.c_str();

// Floor of a / b for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    // C++ division cuts toward zero, so a negative a with a remainder is lowered by one:
    // floor_div(-1, 1440) is 0 - 1 = -1, which puts the minute before time zero into the day
    // before it.
    return a / b - (a % b < 0);
}

// The periods of the data set that holds period p: a UTC day of minutes, a
// month of hours, a year of days: [first, end).
struct group {
    std::int64_t first = 0, end = 0;
};

// Minutes need plain division: period 1500 gives d = 1 and [1440, 2880). Hours and days go by the
// calendar date of the period's start, so a month of 31 days spans 31 x 24 = 744 hours. The day
// numbers of DT::absDay are turned straight into periods, which needs them to count from the same
// day zero as the microsecond times.
group group_of(const bt::product_rule& r, std::int64_t p)
{
    const std::int64_t t = p * r.period_us;
    if (r.kind == bt::product_kind::minute) {
        const std::int64_t per_day = bt::us_per_day / r.period_us;
        const std::int64_t d = floor_div(p, per_day);
        return {d * per_day, (d + 1) * per_day};
    }
    const bt::civil c = bt::to_civil(t);
    const std::int64_t per_day = bt::us_per_day / r.period_us;
    if (r.kind == bt::product_kind::hour) {
        const std::int64_t a = DT::absDay(1, c.month, c.year);
        const std::int64_t b = a + DT::lMonth(c.month, c.year);
        return {a * per_day, b * per_day};
    }
    const std::int64_t a = DT::absDay(1, 1, c.year);
    // The first of January of the next year is the exclusive end, so a leap year gets its 366
    // periods without a case of its own.
    const std::int64_t b = DT::absDay(1, 1, c.year + 1);
    return {a * per_day, b * per_day};
}

// The caller passes the stamp of the first stored value. A stamp lies less than one period after
// its period's start, so it cannot slip into the next day, month or year. Site TST on 5 March 2024
// gives TST_20240305_min, TST_202403_hor or TST_2024_day.
std::string dataset_name(const bt::product_rule& r, const std::string& site, std::int64_t t)
{
    const bt::civil c = bt::to_civil(t);
    char buf[48];
    if (r.kind == bt::product_kind::minute)
        std::snprintf(buf, sizeof buf, "_%04d%02d%02d_min", c.year, c.month, c.day);
    else if (r.kind == bt::product_kind::hour)
        std::snprintf(buf, sizeof buf, "_%04d%02d_hor", c.year, c.month);
    else
        std::snprintf(buf, sizeof buf, "_%04d_day", c.year);
    return site + buf;
}

// What was done, for the comment.
const char* what_was_done(const bt::product_rule& r)
{
    // The numbers in these texts are written out by hand and must change together with the rules
    // table: 54 and 1296 are its need, hh:29:30 and 11:59:30 its stamps.
    switch (r.kind) {
    case bt::product_kind::minute:
        return "one-minute values: Gaussian filter, 91 taps, sigma 15.90 s, centred on the "
               "minute, 90 % weight rule";
    case bt::product_kind::hour:
        return "hourly means of the one-minute values hh:00 to hh:59, at least 54 of 60 "
               "present, stamped hh:29:30";
    case bt::product_kind::day:
        return "daily means of the one-minute values 00:00 to 23:59, at least 1296 of 1440 "
               "present, stamped 11:59:30";
    }
    // Reached only with a value that is none of the three enumerators.
    return "";
}

// The source data sets by base name; with many, how many and the first and
// last.
std::string sources_text(const std::vector<std::string>& names)
{
    // Up to ten names are written out; 31 names become "from 31 data sets, A to B", which is why
    // they have to come in time order.
    constexpr std::size_t listed = 10;
    std::string r = "from ";
    if (names.size() <= listed) {
        for (std::size_t i = 0; i < names.size(); ++i) r += (i ? ", " : "") + names[i];
        return r;
    }
    return r + std::to_string(names.size()) + " data sets, " + names.front() + " to " +
           names.back();
}

std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// The checks come first: options, choice of one series, site name, output folder, then the series
// itself, so no working folder is made for a run they turn down. After that the loop takes the
// product's periods group by group: read the input, compute, create, write and publish one data
// set. Reaching the end returns 0 and takes at least one data set written.
int cmd_filter(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    std::vector<bt::option_spec> known = {{"--interval", true}, {"--out", true}};
    known.insert(known.end(), bt::series_options.begin(), bt::series_options.end());
    if (!bt::parse_args(args, known, a, err)) return bt::usage_error(sub, err, usage);
    // Answered before the checks for sources and required options, so --help works without them.
    if (a.help) return bt::print_help(usage);
    if (a.positional.empty()) return bt::usage_error(sub, "no data set given", usage);
    const std::string* interval = a.get("--interval");
    if (interval == nullptr) return bt::usage_error(sub, "--interval is required", usage);
    const bt::product_rule* rule = nullptr;
    // The accepted words are the names in the rules table, compared exactly; for anything else
    // rule stays null and the error below follows.
    for (const bt::product_kind k :
         {bt::product_kind::minute, bt::product_kind::hour, bt::product_kind::day})
        if (*interval == bt::rule_of(k).name) rule = &bt::rule_of(k);
    if (rule == nullptr)
        return bt::usage_error(sub, "--interval wants minute, hour or day, not '" + *interval + "'",
                               usage);
    const std::string* out_opt = a.get("--out");
    if (out_opt == nullptr || out_opt->empty())
        return bt::usage_error(sub, "--out DIR is required", usage);
    const std::string out = *out_opt;

    bt::series_choice c;
    if (const int rc = bt::choose_series(sub, a, usage, false, c)) return rc;
    const char* const needs = rule->input_us == 1000000 ? "one-second" : "one-minute";
    std::vector<bvx_catalog::key> keys;
    std::string others;
    // Sources may mix samplings: with --interval hour a one-second series is set aside here, and
    // it is named only when no one-minute series is left.
    for (const bvx_catalog::key& k : c.keys) {
        if (k.sampling_us == rule->input_us)
            keys.push_back(k);
        else
            others += (others.empty() ? "" : ", ") + bt::series_name(k);
    }
    if (keys.empty())
        return bt::usage_error(sub,
                               std::string("--interval ") + rule->name + " needs " + needs +
                                   " input; the sources hold " + others,
                               usage);
    if (keys.size() > 1) {
        std::string list;
        for (const bvx_catalog::key& k : keys)
            list += (list.empty() ? "" : ", ") + bt::series_name(k);
        return bt::usage_error(sub,
                               "the sources hold " + std::string(needs) +
                                   " data of several sites (" + list + "); choose one with --site",
                               usage);
    }
    // Exactly one key is left. c is narrowed to it before open_series gets it, so the series set
    // aside above do not enter the input.
    c.keys = keys;
    const std::string site = keys[0].site;
    const std::string subject = bt::series_name(keys[0]);
    // The site becomes the start of a file name under out, so a slash in it would lead into
    // another folder.
    if (site.empty() || site.find('/') != std::string::npos || site == "." || site == "..")
        return bt::fail(sub, subject, "its site cannot name a data set");
    if (const char* why = bvx_name_problem(site))
        return bt::fail(sub, subject, std::string("its site cannot name a data set: ") + why);

    // Looked at before the series is opened, so a wrong --out fails early. stat follows links, so
    // a link to a folder is accepted.
    struct stat ob;
    if (::stat(out.c_str(), &ob) != 0) return bt::fail(sub, out, std::strerror(errno));
    if (!S_ISDIR(ob.st_mode)) return bt::fail(sub, out, "not a folder");

    bvx_series s;
    if (const int rc = bt::open_series(sub, c, 0, s)) return rc;
    const std::vector<bvx_series::run> runs = s.runs();
    if (runs.empty()) return bt::fail(sub, subject, "no samples; nothing written");
    if (const std::string bad = s.times_problem(); !bad.empty()) return bt::fail(sub, bad);
    // index_at below divides by the input sampling and drops any remainder; an origin on a whole
    // second or minute keeps that division exact. One-minute samples at hh:mm:30 are turned down
    // here, since no window start would meet one.
    if (s.origin_us() % rule->input_us != 0)
        return bt::fail(sub, subject,
                        std::string("its samples do not fall on whole ") +
                            (rule->input_us == 1000000 ? "seconds" : "minutes") +
                            "; nothing written");
    // The input span: from the first to the last stored sample, missing or not.
    const std::int64_t span_first = s.time_of(runs.front().first);
    const std::int64_t span_last = s.time_of(runs.back().end - 1);
    // One-second input from 00:00:00 to 23:59:59 of one day gives the minutes 00:01 to 23:59: the
    // value of 00:00 would need 45 s of the day before, while the window of 23:59 ends at
    // 23:59:45. Gaps inside the span do not narrow this range; they are judged value by value.
    const bt::period_range periods = bt::product_periods(*rule, span_first, span_last);
    if (periods.last < periods.first)
        return bt::fail(sub, subject,
                        "from " + bt::iso_time(span_first, 0) + " to " +
                            bt::iso_time(span_last, 0) + " too short for any " + rule->name +
                            " value; nothing written");

    // Maps output channel j to its index in the series, leaving out channels without samples.
    std::vector<std::size_t> chans;
    for (std::size_t k = 0; k < s.channels().size(); ++k)
        if (s.channels()[k].samples) chans.push_back(k);

    // Called before prepare, so that it is in force before a working folder exists.
    bvx_cleanup_on_signals();
    bvxstage stage;
    if (const int e = stage.prepare(out); e != 0)
        return bt::fail(sub, stage.failed_path().empty() ? out : stage.failed_path(),
                        std::string("cannot make a working folder: ") + std::strerror(e));

    // Offset from a period's start to the last sample of its window: -45 s + 90 s = 45 s for
    // minutes, 59 minutes for hours, 1439 minutes for days.
    const std::int64_t reach = (rule->lead_us + (rule->count - 1) * rule->input_us);
    // Index of the input sample at time t (a whole number of samplings from
    // the origin).
    auto index_at = [&](std::int64_t t) { return (t - s.origin_us()) / rule->input_us; };
    std::vector<double> in, values;
    std::int64_t written = 0, unwritable = 0;
    std::size_t run = 0;
    // The loop header has no step: both ways through the body move p to pb or beyond, and pb is
    // greater than p, so the loop ends.
    for (std::int64_t p = periods.first; p <= periods.last;) {
        const group g = group_of(*rule, p);
        // The input span may cut the first group at its start and the last one at its end; groups
        // in between are whole.
        const std::int64_t pa = p, pb = std::min(g.end, periods.last + 1);
        // [ia, ib) goes from the first sample of the first window to the last sample of the last
        // one. A whole day of minutes takes 1439 x 60 + 91 = 86431 samples, from 23:59:15 of the
        // day before to 23:59:45.
        const std::int64_t ia = index_at(pa * rule->period_us + rule->lead_us);
        const std::int64_t ib = index_at((pb - 1) * rule->period_us + reach) + 1;
        // Skip what no data set stores: on to the first period that reaches
        // the next run.
        while (run < runs.size() && runs[run].end <= ia) ++run;
        // run only moves forward, which works because ia grows from group to group.
        if (run == runs.size()) break;
        // The next run starts after this group's input, so whole groups can be jumped. The floor
        // may land one period too early, which costs no more than another pass. Going back to the
        // first period of q's group keeps that data set whole, and the lower bound pb keeps p
        // moving ahead.
        if (runs[run].first >= ib) {
            const std::int64_t t = s.time_of(runs[run].first) - reach;
            const std::int64_t q = std::max(pb, floor_div(t, rule->period_us));
            p = std::max(pb, group_of(*rule, q).first);
            continue;
        }
        // Moved on before the work, so that the continue for a group without values does not meet
        // the same group again.
        p = pb;

        const std::int64_t n = pb - pa;
        in.resize(static_cast<std::size_t>(ib - ia));
        // One block of n values per channel: channel j has values[j x n] to values[j x n + n - 1].
        // All channels are computed before a data set is created, because a group without any
        // value gets none.
        values.assign(static_cast<std::size_t>(n) * chans.size(), 0.0);
        bool any = false;
        for (std::size_t j = 0; j < chans.size(); ++j) {
            bt::doing("reading", subject);
            // product_values takes NaN as missing, so the stretches between runs have to come back
            // from read as NaN.
            if (!s.read(chans[j], ia, ib - ia, in.data())) return bt::fail(sub, s.error());
            double* v = values.data() + j * static_cast<std::size_t>(n);
            bt::product_values(*rule, in.data(), n, v);
            for (std::int64_t i = 0; i < n; ++i) any = any || !std::isnan(v[i]);
        }
        if (!any) continue;

        // The data sets read for it, earliest first.
        std::vector<std::size_t> from;
        // Compared with the input range and not with the group, so a day of minutes also names the
        // data set of the day before when its last 45 s were used.
        for (std::size_t j = 0; j < s.set_count(); ++j)
            if (s.set_first(j) < ib && s.set_end(j) > ia) from.push_back(j);
        // Keeps from.front() and the list of names below from being empty.
        if (from.empty()) from.push_back(0);
        std::vector<std::string> names;
        for (const std::size_t j : from) names.push_back(bt::base_name(s.set(j).file));
        bt::iaga_header h;
        bool carried = false;
        // The header comes from the earliest contributing data set that has one, else from the
        // first such set in the whole series, else it is built with the input's sampling.
        for (const std::size_t j : from)
            if ((carried = bt::iaga_header_read(s.set(j).comment, h))) break;
        for (std::size_t j = 0; !carried && j < s.set_count(); ++j)
            carried = bt::iaga_header_read(s.set(j).comment, h);
        if (!carried) {
            // Starts afresh, whatever the failed reads may have left in h.
            h = bt::iaga_header();
            h.set("Digital Sampling", rule->input_us == 1000000 ? "1 second" : "1 minute");
        }
        // Set after the header is carried over, so that it replaces the interval type of the
        // unfiltered input.
        h.set("Data Interval Type", rule->interval_type);
        const ibvx& src = s.set(from.front());

        // Time of the first stored value: an hourly group that starts at midnight gets 00:29:30.
        // The others follow at period_us, so missing values have to keep their place as NaN.
        const std::int64_t t0 = pa * rule->period_us + rule->stamp_us;
        const std::string name = dataset_name(*rule, site, t0);
        const std::string path = bt::path_join(out, name);
        bt::doing("writing", path + ibvx::ext);
        bvx ds;
        if (const int e = stage.create(ds, path); e != 0)
            return bt::fail(sub,
                            stage.failed_path().empty() ? path + ibvx::ext : stage.failed_path(),
                            std::string("cannot create the data set: ") + std::strerror(e));
        ds.date.us = t0;
        ds.sampling.us = rule->period_us;
        ds.site = site;
        ds.latitude = src.latitude;
        ds.longitude = src.longitude;
        ds.height = src.height;
        ds.comment = bt::iaga_header_comment(
            std::string(what_was_done(*rule)) + "\n" + sources_text(names), h);
        // n is at most 1440 minutes, 744 hours or 366 days, so the cast cannot overflow.
        ds.length = static_cast<int>(n);
        bool ok = true;
        for (std::size_t j = 0; j < chans.size() && ok; ++j) {
            const bvx_series::channel& ch = s.channels()[chans[j]];
            // Numbers run from 1 without gaps, even where the series has a channel without samples
            // in between.
            const int number = static_cast<int>(j) + 1;
            // The 2 given here and the scale of 0.01 must agree with the arguments of bvx_holds
            // below, or the count of unwritable values would be wrong.
            chan* cp = ds.add(number, 2, 0);
            if (cp == nullptr) {
                ok = false;
                break;
            }
            cp->name = ch.name;
            cp->unit = ch.unit;
            cp->scale = 0.01;
            const double* v = values.data() + j * static_cast<std::size_t>(n);
            for (std::int64_t i = 0; i < n; ++i)
                unwritable += !std::isnan(v[i]) && !bvx_holds(2, 0.01, 0.0, v[i]);
            // A result above zero counts as failure and ends the loop through ok.
            ok = ds.write(number, static_cast<int>(n), v) <= 0;
        }
        if (!ok || !ds.close(0)) {
            // Copied before abandon, so the message does not depend on what that call leaves in
            // ds.
            const int st = ds.status;
            stage.abandon(ds);
            return bt::fail(sub, path + ibvx::ext,
                            std::string("cannot write the data set: ") + bvx_status_text(st));
        }
        // Published group by group and not all at the end, so an error further on returns after
        // earlier data sets were already published.
        if (const int e = stage.publish(); e != 0)
            return bt::fail(sub, path + ibvx::ext,
                            e == EISDIR
                                ? "cannot replace it: " + stage.failed_path() + " is a folder"
                                : "cannot put it in place: " + stage.failed_path() + ": " +
                                      std::strerror(e));
        ++written;
    }
    // Values out of range give a warning and do not change the exit status.
    if (unwritable > 0)
        std::fprintf(stderr,
                     "bvxtool filter: %s: %lld values beyond what hundredths in u4 hold stored "
                     "as missing\n",
                     subject.c_str(), static_cast<long long>(unwritable));
    // Reached when windows fit into the span but too many of their samples are missing; a span
    // that is too short was turned down earlier.
    if (written == 0)
        return bt::fail(sub, subject,
                        std::string("no ") + rule->name +
                            " value has enough input; nothing written");
    std::fprintf(stderr, "bvxtool filter: %s written into %s\n",
                 plural(written, "data set", "data sets").c_str(), out.c_str());
    return 0;
}
