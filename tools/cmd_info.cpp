// bvxtool info: a data set's header in a readable form with per-channel
// statistics, or what the series of the sources hold (their headers, and
// with --gaps their samples' coverage). Every sample is read through the
// library's series reader.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/bvx_status.h"
#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_time.h"
#include "tools/cmd_number.h"
#include "tools/cmd_escape.h"
#include "tools/cmd_gaps.h"
#include "tools/cmd_output.h"
#include "tools/cmd_series.h"

namespace {

// Two report paths share one shape: gather results first, print afterwards. cmd_info lets
// choose_series pick the sources, then hands a single data set without range or gap options to
// dataset_info and everything else to series_info. The first fills one stats per header channel,
// the second one series_report per series, and the text and JSON printers work from these results
// without reading samples. The paths treat failures differently: series_info prints no report once
// a series has failed, while dataset_info prints what it has, marks the failed channels and then
// returns an error code.
const char* const usage_head =
    "usage: bvxtool info SOURCE... [--site NAME] [--sampling D] [--from T] [--to T]\n"
    "                   [--gaps] [--json] [--recursive]\n"
    "\n"
    "One data set (NAME.bvx or NAME), without --from, --to and --gaps: its\n"
    "header (site, position, start, end (time of the last sample), sampling,\n"
    "length) and per channel its unit, sample type, offset and length, the\n"
    "count and share of missing samples over the data set's length, minimum,\n"
    "maximum and mean.\n"
    "\n"
    "Otherwise the series the sources hold, one per site and sampling, from the\n"
    "headers alone: sampling, channels and units, the first and the last\n"
    "sample, the data sets used, and the time of the range that no data set\n"
    "covers. --gaps reads the samples too: the coverage (the share of samples\n"
    "at which any channel has a value), the number of gaps and the 20 longest,\n"
    "each from its first missing sample to the next sample.\n"
    "\n";
const char* const usage_tail =
    "  --gaps           read the samples: coverage and gaps\n"
    "  --json           one JSON object instead of the text form: a data set's\n"
    "                   header (latitude, longitude and height as written and\n"
    "                   as numbers, latitude_value ...: null when empty or not a\n"
    "                   number), or {\"series\": [...]}, one element per series\n";
const std::string usage_text = std::string(usage_head) + bt::series_usage + usage_tail;
// Points into usage_text, so it must stay below it: objects at this level are initialized in the
// order of their definitions. The string is constant and lives as long as the program, which keeps
// the pointer valid.
const char* const usage = usage_text.c_str();

// Result for one channel. min, max and sum carry a meaning only when valid() is above 0; until
// then they are the initial zeros. With failed set, the counts stop at the block that could not be
// read, so the printers test failed first and use none of the figures.
struct stats {
    std::int64_t missing = 0;
    std::int64_t total = 0;
    double min = 0, max = 0, sum = 0;
    bool failed = false;
    std::string problem;
    std::int64_t valid() const { return total - missing; }
};

// Statistics of channel k of the one data set of series s (whose channel k
// is the header's channel k) over the data set's span.
stats channel_stats(bvx_series& s, const ibvx& h, std::size_t k, const bt::span& sp,
                    std::vector<double>& buf)
{
    const chan& c = *h.chans[k];
    stats st;
    st.total = sp.size();
    if (c.code < 0 || c.code > 3) {
        // "txt" channels hold no samples: every position counts as missing.
        st.missing = st.total;
        return st;
    }
    // Outside its data file a channel has only missing samples: count them
    // without reading.
    const std::int64_t lo = std::max<std::int64_t>(sp.first, c.offset);
    // The sum is formed in 64 bits so that an offset and length that are large together do not
    // overflow. The part to read is [lo, hi), the overlap of span and channel: span 0 to 1000,
    // offset 100 and length 850 give lo 100 and hi 950.
    const std::int64_t hi = std::min<std::int64_t>(sp.end, std::int64_t{c.offset} + c.length);
    // Positions outside the overlap are missing from the start, 1000 - 850 = 150 in that example.
    // Without an overlap hi - lo can be negative; the clamp to 0 then makes every position
    // missing, and the loop below does not run.
    st.missing = st.total - std::max<std::int64_t>(0, hi - lo);
    // The buffer's size is the block length, so the caller must pass a buffer that is not empty,
    // or i would never advance. With 8192 elements, 20000 samples are read as 8192, 8192 and 3616.
    const auto block = static_cast<std::int64_t>(buf.size());
    bool any = false;
    for (std::int64_t i = lo; i < hi; i += block) {
        const std::int64_t n = std::min(block, hi - i);
        // The index is tested before the read because the header may list more channels than the
        // reader offers; such a channel is reported as failed, the same as an unsuccessful read.
        if (k >= s.channels().size() || !s.read(k, i, n, buf.data())) {
            st.failed = true;
            st.problem = bvx_channel_failure(c);
            return st;
        }
        for (std::int64_t j = 0; j < n; ++j) {
            const double v = buf[static_cast<std::size_t>(j)];
            // The reader hands over a missing sample as NaN. It has to be left out before the sum,
            // since one NaN would turn the whole mean into NaN. Infinite values pass this test and
            // do count as valid.
            if (std::isnan(v)) {
                ++st.missing;
                continue;
            }
            // The first valid value sets both limits, because the initial 0 would otherwise remain
            // the minimum of all-positive data or the maximum of all-negative data. Samples 5,
            // NaN, 7 add one to missing and give min 5, max 7 and sum 12, so a mean of 6.
            if (!any || v < st.min) st.min = v;
            if (!any || v > st.max) st.max = v;
            any = true;
            st.sum += v;
        }
    }
    return st;
}

// Formats v through the channel's own encoder. It serves for the minimum and maximum, which are
// samples of the channel; the mean need not be a value the channel can store and is formatted as
// an ordinary double by the callers.
std::string exact(const chan& c, double v)
{
    char buf[40];
    return std::string(buf, static_cast<std::size_t>(bt::encoder(c).format(buf, v)));
}

// Fills s with blanks up to w characters, before it when right is set, otherwise after it. Text
// that is already as long as w or longer comes back uncut, so a column's width has to be worked
// out from all its cells beforehand.
std::string pad(const std::string& s, std::size_t w, bool right)
{
    if (s.size() >= w) return s;
    return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

void print_text(bt::output& out, const ibvx& h, const bt::span& sp, const std::vector<stats>& st)
{
    const int digits = bt::fraction_digits(h);
    char tb[40];
    auto when = [&](std::int64_t us) {
        return std::string(tb, static_cast<std::size_t>(bt::format_time(tb, us, ' ', digits))) +
               " UTC";
    };
    auto line = [&](const char* key, const std::string& v) {
        out.put(pad(key, 11, false));
        out.put(v.empty() ? "-" : v);
        out.put('\n');
    };
    line("data set", bt::header_path(h));
    line("site", h.site);
    line("latitude", h.latitude);
    line("longitude", h.longitude);
    line("height", h.height);
    line("start", when(bt::sample_time(h, sp.first)));
    // sp.end is one past the last sample, so the last time is that of sp.end - 1: index 999 for a
    // span of 0 to 1000. An empty span has no such sample and passes an empty text, which line
    // prints as "-".
    line("end", sp.size() > 0 ? when(bt::sample_time(h, sp.end - 1)) + "  (last sample)" : "");
    line("sampling", h.sampling.get());
    line("length", std::to_string(sp.size()) + " samples");
    std::string comment = h.comment;
    while (!comment.empty() && (comment.back() == ' ' || comment.back() == '\n' ||
                                comment.back() == '\r' || comment.back() == '\t'))
        comment.pop_back();
    // Indents the further lines of a comment to the value column. The inserted text is a newline
    // and 11 blanks, the key width, so p moves on by 12; a smaller step from the same newline
    // would find it again and never finish.
    for (std::size_t p = 0; (p = comment.find('\n', p)) != std::string::npos; p += 12)
        comment.replace(p, 1, "\n           ");
    line("comment", comment);
    line("channels", std::to_string(h.chans.size()));
    if (h.chans.empty()) return;

    const std::vector<std::string> head = {"channel", "name",    "unit",    "type",
                                           "offset",  "length",  "missing", "share",
                                           "minimum", "maximum", "mean"};
    // Alignment per column, parallel to head. Every row must have the same 11 cells, because
    // widths and alignment are looked up by cell index: six from the header, then five statistics,
    // whichever of the branches below supplies them.
    const bool right[] = {true, false, false, false, true, true, true, true, true, true, true};
    std::vector<std::vector<std::string>> rows;
    rows.push_back(head);
    for (std::size_t k = 0; k < h.chans.size(); ++k) {
        const chan& c = *h.chans[k];
        const stats& s = st[k];
        // Codes 0 to 4 have a name in chan::cod and anything else shows as "?", which keeps an
        // unexpected code from indexing outside the table. The range is one wider than in
        // channel_stats, which reads samples for codes 0 to 3 only.
        std::vector<std::string> r = {std::to_string(c.channel),
                                      c.name,
                                      c.unit,
                                      c.code >= 0 && c.code <= 4 ? chan::cod[c.code] : "?",
                                      std::to_string(c.offset),
                                      std::to_string(c.length)};
        if (s.failed) {
            r.insert(r.end(), 5, "?");
        } else {
            char share[32];
            // An empty span would divide zero by zero, so its share is set to 0. For 150 missing
            // of 1000 the cell reads 15.00%.
            std::snprintf(share, sizeof share, "%.2f%%",
                          s.total > 0 ? 100.0 * static_cast<double>(s.missing) /
                                            static_cast<double>(s.total)
                                      : 0.0);
            r.push_back(std::to_string(s.missing));
            r.push_back(share);
            // Without a valid sample there is nothing to divide the sum by, and min and max are
            // still their initial zeros, which would look like measured values; three dashes stand
            // in for them.
            if (s.valid() > 0) {
                char mean[32];
                std::snprintf(mean, sizeof mean, "%.10g", s.sum / static_cast<double>(s.valid()));
                r.push_back(exact(c, s.min));
                r.push_back(exact(c, s.max));
                r.push_back(mean);
            } else {
                r.insert(r.end(), 3, "-");
            }
        }
        for (auto& f : r)
            if (f.empty()) f = "-";
        rows.push_back(r);
    }
    // The heading row is part of rows, so a column is at least as wide as its title. The widths
    // need a pass over all rows before the first one can be printed.
    std::vector<std::size_t> w(head.size(), 0);
    for (const auto& r : rows)
        for (std::size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], r[i].size());
    out.put('\n');
    for (const auto& r : rows) {
        std::string l;
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i > 0) l += "  ";
            l += pad(r[i], w[i], right[i]);
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out.put(l);
        out.put('\n');
    }
}

// A header's position text as a JSON number: the decimal number it holds
// (blanks around it allowed; an optional sign, digits with at most one
// point, an optional exponent), or null when it is empty, anything else, or
// beyond the double range.
std::string position_value(const std::string& text)
{
    std::size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return "null";
    std::string_view t(text.data() + b, e + 1 - b);
    // The sign is taken off by hand because from_chars refuses a leading '+'; a '-' is handled the
    // same way and put back at the end. Only one sign is removed, so "+-5" fails the digit test
    // below, and a lone "+" leaves an empty view that is caught before front() is used.
    const bool negative = t.front() == '-';
    if (t.front() == '+' || t.front() == '-') t.remove_prefix(1);
    // A number starts with a digit or the point (from_chars alone would
    // also take "inf" and "nan").
    if (t.empty() || !((t.front() >= '0' && t.front() <= '9') || t.front() == '.')) return "null";
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The conversion has to use up the whole trimmed text: "12.5 N" stops at the blank and becomes
    // null, while " +12.50 " gives 12.5.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return "null";
    return bt::json_number(negative ? -v : v);
}

void print_json(bt::output& out, const ibvx& h, const bt::span& sp, const std::vector<stats>& st)
{
    const int digits = bt::fraction_digits(h);
    auto str = [](const std::string& s) {
        std::string r(1, '"');
        r.append(bt::json_escape(s));
        r.push_back('"');
        return r;
    };
    out.put("{\n");
    out.put("  \"file\": " + str(bt::header_path(h)) + ",\n");
    out.put("  \"site\": " + str(h.site) + ",\n");
    out.put("  \"latitude\": " + str(h.latitude) + ",\n");
    out.put("  \"longitude\": " + str(h.longitude) + ",\n");
    out.put("  \"height\": " + str(h.height) + ",\n");
    out.put("  \"latitude_value\": " + position_value(h.latitude) + ",\n");
    out.put("  \"longitude_value\": " + position_value(h.longitude) + ",\n");
    out.put("  \"height_value\": " + position_value(h.height) + ",\n");
    out.put("  \"comment\": " + str(h.comment) + ",\n");
    out.put("  \"start\": " + str(bt::iso_time(bt::sample_time(h, sp.first), digits)) + ",\n");
    // With no samples there is no last time, and the member becomes the JSON value null without
    // quotes rather than an empty string.
    out.put("  \"end\": " +
            (sp.size() > 0 ? str(bt::iso_time(bt::sample_time(h, sp.end - 1), digits))
                           : std::string("null")) +
            ",\n");
    out.put("  \"sampling\": " + str(h.sampling.get()) + ",\n");
    // The interval is held in microseconds: 250000 becomes 0.25.
    out.put("  \"sampling_seconds\": " + bt::json_number(static_cast<double>(h.sampling.us) / 1e6) +
            ",\n");
    out.put("  \"length\": " + std::to_string(sp.size()) + ",\n");
    out.put("  \"channels\": [");
    for (std::size_t k = 0; k < h.chans.size(); ++k) {
        const chan& c = *h.chans[k];
        const stats& s = st[k];
        out.put(k == 0 ? "\n" : ",\n");
        out.put("    {\"channel\": " + std::to_string(c.channel) + ", \"name\": " + str(c.name) +
                ", \"unit\": " + str(c.unit) +
                ", \"type\": " + str(c.code >= 0 && c.code <= 4 ? chan::cod[c.code] : "?") +
                ", \"offset\": " + std::to_string(c.offset) +
                ", \"length\": " + std::to_string(c.length));
        // A failed channel keeps its header members but has "error" in place of all the
        // statistics. The object is closed here, so the rest of the loop body must be skipped.
        if (s.failed) {
            out.put(", \"error\": " + str(s.problem) + "}");
            continue;
        }
        // Decides between values and null for min, max and mean. The limits are also tested for
        // being finite, since JSON has no notation for infinity and channel_stats lets infinite
        // samples through.
        const bool any = s.valid() > 0;
        // The share is a fraction here, not the percentage of the text form: 150 missing of 1000
        // gives 0.15.
        out.put(", \"missing\": " + std::to_string(s.missing) + ", \"missing_share\": " +
                bt::json_number(s.total > 0
                                    ? static_cast<double>(s.missing) / static_cast<double>(s.total)
                                    : 0.0) +
                ", \"min\": " + (any && std::isfinite(s.min) ? exact(c, s.min) : "null") +
                ", \"max\": " + (any && std::isfinite(s.max) ? exact(c, s.max) : "null") +
                ", \"mean\": " +
                (any ? bt::json_number(s.sum / static_cast<double>(s.valid())) : "null") + "}");
    }
    out.put(h.chans.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// ---------------------------------------------------------------------------
// The series form

std::string duration_text(std::int64_t us)
{
    DT::time t;
    t.us = us;
    return t.get();
}

// What info says of one series.
struct series_report {
    bvx_catalog::key key;
    int digits = 0;
    std::vector<std::pair<std::string, std::string>> channels; // name, unit
    bool any = false;                                          // a stored sample in the range
    // Set only when any is true; otherwise both remain 0, which the printers must not show as a
    // time.
    std::int64_t first_us = 0, last_us = 0;
    bool ranged = false;
    std::int64_t range_first_us = 0, range_last_us = 0; // the range's first and last sample
    // Counts every position of the range, whether a data set covers it or not. When it is 0, the
    // range times above are not set.
    std::int64_t samples = 0;                           // in the range
    struct set_line {
        std::string path;
        std::int64_t first_us = 0, last_us = 0;
    };
    std::vector<set_line> sets;
    // Found from the headers alone: a missing value inside a data set does not count here, only in
    // the fields for --gaps.
    std::int64_t uncovered = 0, stretches = 0; // samples, runs
    // --gaps
    bool gaps = false;
    std::int64_t present = 0, gap_count = 0;
    // The second time is that of the first sample after the gap, so the difference of the two is
    // the gap's duration.
    std::vector<std::pair<std::int64_t, std::int64_t>> longest; // [from, to) in us
    std::int64_t sampling_us = 0;
};

// Fills r from series s; false with error on a failure.
bool report_series(bvx_series& s, bool ranged, bool gaps, series_report& r, std::string& error)
{
    r.sampling_us = s.sampling_us();
    r.digits = bt::fraction_digits(s.origin_us(), s.sampling_us());
    for (const bvx_series::channel& c : s.channels()) r.channels.emplace_back(c.label, c.unit);
    // Runs are half-open index ranges of stored samples in ascending order; the first and last
    // times below rely on that order, and the last sample of a run is end - 1.
    const std::vector<bvx_series::run> runs = s.runs();
    r.any = !runs.empty();
    if (r.any) {
        r.first_us = s.time_of(runs.front().first);
        r.last_us = s.time_of(runs.back().end - 1);
    }
    r.ranged = ranged;
    r.samples = s.end() - s.first();
    if (r.samples > 0) {
        r.range_first_us = s.time_of(s.first());
        r.range_last_us = s.time_of(s.end() - 1);
    }
    for (std::size_t j = 0; j < s.set_count(); ++j)
        r.sets.push_back(
            {bt::header_path(s.set(j)), s.time_of(s.set_first(j)), s.time_of(s.set_end(j) - 1)});
    // The range that no data set covers, from the headers.
    bt::presence covered(s.first());
    // Each step first fills the hole between the cursor and the run, then adds the run itself. For
    // a range of 0 to 100 with runs 10 to 40 and 60 to 100 that is 10 absent, 30 present, 20
    // absent and 40 present, so uncovered is 100 - 70 = 30.
    for (const bvx_series::run& x : runs) {
        covered.add_absent(x.first - covered.cursor());
        covered.add_present(x.end - x.first);
    }
    // Covers what remains after the last run, or the whole range when there are no runs. It has to
    // come before finish, and finish before the totals are taken.
    covered.add_absent(s.end() - covered.cursor());
    covered.finish();
    r.uncovered = r.samples - covered.present();
    r.stretches = covered.gaps();
    // Everything up to here needs no sample data. r.gaps stays false on this return, which makes
    // the printers leave out the coverage part.
    if (!gaps) return true;
    r.gaps = true;
    // Indexes of the channels flagged as having samples. They are read together into one presence,
    // so that a position is judged over all of them and not per channel.
    std::vector<std::size_t> all;
    for (std::size_t k = 0; k < s.channels().size(); ++k)
        if (s.channels()[k].samples) all.push_back(k);
    bt::presence p(s.first());
    if (!bt::read_presence(s, all, p, error)) return false;
    r.present = p.present();
    r.gap_count = p.gaps();
    for (const bt::stretch& g : p.longest())
        r.longest.emplace_back(s.time_of(g.first), s.time_of(g.end));
    return true;
}

void print_series_text(bt::output& out, const series_report& r)
{
    char tb[40];
    // Both calls in a "from to" line share tb. That works because each call copies the characters
    // into its own string before the next one overwrites the buffer.
    auto when = [&](std::int64_t us) {
        return std::string(tb, static_cast<std::size_t>(bt::format_time(tb, us, ' ', r.digits)));
    };
    auto line = [&](const char* key, const std::string& v) {
        out.put(pad(key, 11, false));
        out.put(v.empty() ? "-" : v);
        out.put('\n');
    };
    line("site", r.key.site);
    line("sampling", duration_text(r.key.sampling_us));
    std::string chans;
    for (const auto& [name, unit] : r.channels)
        chans += (chans.empty() ? "" : ", ") + name + (unit.empty() ? "" : " [" + unit + "]");
    line("channels", chans);
    if (r.ranged)
        line("range", r.samples > 0
                          ? when(r.range_first_us) + " to " + when(r.range_last_us) +
                                " UTC  (last sample), " + std::to_string(r.samples) + " samples"
                          : "");
    line("first", r.any ? when(r.first_us) + " UTC" : "");
    line("last", r.any ? when(r.last_us) + " UTC  (last sample)" : "");
    line("data sets", std::to_string(r.sets.size()));
    // The empty key still takes up the key column, so the paths line up under the number of data
    // sets.
    for (const auto& d : r.sets)
        line("", d.path + "  " + when(d.first_us) + " to " + when(d.last_us));
    // Samples times the interval gives the duration: 30 uncovered samples at 1000000 us are 30
    // seconds.
    line("uncovered", r.uncovered == 0 ? "none"
                                       : duration_text(r.uncovered * r.sampling_us) + " in " +
                                             std::to_string(r.stretches) +
                                             (r.stretches == 1 ? " stretch" : " stretches"));
    if (!r.gaps) return;
    char pc[64];
    std::snprintf(pc, sizeof pc, "%.3f%%", bt::coverage_percent(r.present, r.samples));
    line("coverage", std::string(pc) + "  (" + std::to_string(r.present) + " of " +
                         std::to_string(r.samples) + " samples)");
    line("gaps", std::to_string(r.gap_count) + (r.longest.empty() ? "" : ", the longest:"));
    for (const auto& [a, b] : r.longest)
        line("", when(a) + " to " + when(b) + " UTC  " + duration_text(b - a));
}

void print_series_json(bt::output& out, const series_report& r, bool first)
{
    auto str = [](const std::string& s) { return "\"" + bt::json_escape(s) + "\""; };
    // Turns a time into a quoted string, or null when has is false. The caller passes the
    // condition that tells whether the field was set, so an initial 0 does not appear as a date.
    auto t = [&](bool has, std::int64_t us) {
        return has ? str(bt::iso_time(us, r.digits)) : std::string("null");
    };
    const double step = static_cast<double>(r.sampling_us) / 1e6;
    // The comma goes before an element, not after it, so the printer need not know which series is
    // the last; the caller writes the closing bracket.
    out.put(first ? "\n" : ",\n");
    out.put(
        "    {\"site\": " + str(r.key.site) +
        ", \"sampling\": " + str(duration_text(r.key.sampling_us)) + ", \"sampling_seconds\": " +
        bt::json_number(static_cast<double>(r.key.sampling_us) / 1e6) + ",\n     \"channels\": [");
    for (std::size_t k = 0; k < r.channels.size(); ++k)
        out.put((k == 0 ? "" : ", ") + std::string("{\"name\": ") + str(r.channels[k].first) +
                ", \"unit\": " + str(r.channels[k].second) + "}");
    out.put("],\n");
    if (r.ranged)
        out.put("     \"range_first\": " + t(r.samples > 0, r.range_first_us) +
                ", \"range_last\": " + t(r.samples > 0, r.range_last_us) + ",\n");
    out.put("     \"first\": " + t(r.any, r.first_us) + ", \"last\": " + t(r.any, r.last_us) +
            ", \"samples\": " + std::to_string(r.samples) + ",\n     \"data_sets\": [");
    for (std::size_t j = 0; j < r.sets.size(); ++j)
        out.put((j == 0 ? "\n       " : ",\n       ") + std::string("{\"file\": ") +
                str(r.sets[j].path) + ", \"first\": " + t(true, r.sets[j].first_us) +
                ", \"last\": " + t(true, r.sets[j].last_us) + "}");
    out.put(r.sets.empty() ? "],\n" : "\n     ],\n");
    out.put(
        "     \"uncovered_seconds\": " + bt::json_number(static_cast<double>(r.uncovered) * step) +
        ", \"uncovered_stretches\": " + std::to_string(r.stretches));
    // The part before ends without a comma because these members are optional; the block brings
    // its own leading comma, and the closing brace follows in either case.
    if (r.gaps) {
        out.put(",\n     \"present\": " + std::to_string(r.present) + ", \"coverage_percent\": " +
                bt::json_number(bt::coverage_percent(r.present, r.samples)) +
                ", \"gaps\": " + std::to_string(r.gap_count) + ",\n     \"longest_gaps\": [");
        for (std::size_t g = 0; g < r.longest.size(); ++g) {
            const auto& [a, b] = r.longest[g];
            out.put((g == 0 ? "\n       " : ",\n       ") + std::string("{\"from\": ") +
                    t(true, a) + ", \"to\": " + t(true, b) +
                    ", \"seconds\": " + bt::json_number(static_cast<double>(b - a) / 1e6) + "}");
        }
        out.put(r.longest.empty() ? "]" : "\n     ]");
    }
    out.put("}");
}

// Works through all the series even after a failure, so that one run covers every series that has
// a problem. The reports are held back until the loop is done and printed only if none failed,
// which keeps a partial list from passing for a full one.
int series_info(bt::series_choice& c, bool json, bool gaps)
{
    std::vector<series_report> reports;
    int rc = 0;
    // One reader for all: opening the next series closes the data files the
    // last one kept open.
    bvx_series s;
    for (std::size_t k = 0; k < c.keys.size(); ++k) {
        if (bt::open_series("info", c, k, s) != 0) {
            rc = 1;
            continue;
        }
        // Must precede report_series, which converts sample indexes to times throughout.
        if (const std::string why = s.times_problem(); !why.empty()) {
            rc = bt::fail("info", why);
            continue;
        }
        series_report r;
        r.key = c.keys[k];
        std::string err;
        // One bound that differs from open_end is enough to make the report ranged; it then shows
        // the range's own first and last sample beside those of the stored data.
        if (!report_series(s, c.from != bvx_series::open_end || c.to != bvx_series::open_end, gaps,
                           r, err)) {
            rc = bt::fail("info", err);
            continue;
        }
        reports.push_back(std::move(r));
    }
    if (rc != 0) return rc;
    bt::output out;
    std::string err;
    out.open("-", err);
    if (json) {
        out.put("{\n  \"series\": [");
        for (std::size_t i = 0; i < reports.size(); ++i) print_series_json(out, reports[i], i == 0);
        out.put(reports.empty() ? "]\n}\n" : "\n  ]\n}\n");
    } else {
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (i > 0) out.put('\n');
            print_series_text(out, reports[i]);
        }
    }
    // Closing is part of producing the output: an error it reports makes the command fail even
    // though all the text was put.
    if (!out.close(err)) return bt::fail("info", out.name(), err);
    return 0;
}

int dataset_info(bt::series_choice& c, bool json)
{
    const ibvx& h = c.catalog.header(0);
    bvx_series s;
    if (const int rc = bt::open_series("info", c, 0, s)) return rc;
    const bt::span sp = bt::dataset_span(h);
    std::vector<stats> st;
    // One buffer serves all channels in turn, and its size sets how many samples channel_stats
    // reads at a time.
    std::vector<double> buf(8192);
    st.reserve(h.chans.size());
    // st[k] belongs to h.chans[k]. Failed and sample-free channels get an entry too, since the
    // printers and the loop at the end use the same index for both.
    for (std::size_t k = 0; k < h.chans.size(); ++k) st.push_back(channel_stats(s, h, k, sp, buf));

    bt::output out;
    std::string err;
    out.open("-", err);
    if (json)
        print_json(out, h, sp, st);
    else
        print_text(out, h, sp, st);
    if (!out.close(err)) return bt::fail("info", out.name(), err);

    int rc = 0;
    // Runs after the output is closed, so one unreadable channel does not cost the user the
    // figures of the others. Each failed channel gets a message with its data file, and the return
    // code shows the failure.
    for (std::size_t k = 0; k < h.chans.size(); ++k)
        if (st[k].failed) rc = bt::fail("info", h.chans[k]->file, st[k].problem);
    return rc;
}

} // namespace

int cmd_info(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    std::vector<bt::option_spec> known = {{"--json", false}, {"--gaps", false}};
    known.insert(known.end(), bt::series_options.begin(), bt::series_options.end());
    // Parsing comes before the help test, so a faulty argument is reported as a usage error even
    // when help is asked for as well.
    if (!bt::parse_args(args, known, a, err)) return bt::usage_error("info", err, usage);
    if (a.help) return bt::print_help(usage);
    bt::series_choice c;
    if (const int rc = bt::choose_series("info", a, usage, false, c)) return rc;
    // A range or --gaps forces the series form even for a single data set, because channel_stats
    // works over the whole data set and knows neither bounds nor gaps.
    if (c.one_dataset && !a.has("--from") && !a.has("--to") && !a.has("--gaps"))
        return dataset_info(c, a.has("--json"));
    return series_info(c, a.has("--json"), a.has("--gaps"));
}
