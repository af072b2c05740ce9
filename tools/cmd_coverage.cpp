// bvxtool coverage: where the series of the sources have samples, as a
// picture (one bar per series, or per channel, on a shared time axis) or as
// JSON (the runs of present samples). The samples are read through the
// library's series reader; what counts as present, and the columns of the
// picture, follow the rules of cmd_gaps.h, which info --gaps shares.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_channels.h"
#include "tools/cmd_escape.h"
#include "tools/cmd_gaps.h"
#include "tools/cmd_number.h"
#include "tools/cmd_output.h"
#include "tools/cmd_series.h"
#include "tools/cmd_time.h"
#include "tools/cmd_timeaxis.h"

namespace {

// The help is split in two so that bt::series_usage, the option text shared with other
// subcommands, can stand between the two halves.
const char* const usage_head =
    "usage: bvxtool coverage SOURCE... [--site NAME] [--sampling D] [--from T] [--to T]\n"
    "                       [--channels LIST] [--recursive] [--out FILE.svg] [--json]\n"
    "\n"
    "Where the series of the sources (one per site and sampling) have samples:\n"
    "one row per series, where a sample counts as present when any channel has\n"
    "a value there, or with --channels one row per channel named. The picture\n"
    "(--out FILE.svg) draws each row as a bar on a shared time axis (UTC): green\n"
    "where samples are present, pale orange where a pixel column holds both\n"
    "present and absent ones (a gap shorter than a column), empty where none is\n"
    "present, with the coverage in percent at its end. --json writes one JSON\n"
    "object instead, {\"rows\": [...]}, with each row's runs of present samples,\n"
    "each [first sample, the next absent one or the end of the range).\n"
    "\n";
const char* const usage_tail =
    "  --channels LIST  one row per channel, by name or by the header's channel\n"
    "                   number, comma-separated\n"
    "  --out FILE       where to write (- for standard output); needed for the\n"
    "                   picture; JSON goes to standard output without it\n"
    "  --json           JSON instead of the picture\n";
// Joined once at start-up. The pointer usage below refers to this string's buffer, so the string
// must stay unchanged for the whole run.
const std::string usage_text = std::string(usage_head) + bt::series_usage + usage_tail;
const char* const usage = usage_text.c_str();

// Picture geometry, in pixels.
constexpr int width = 1200;
// The left margin holds the row labels, which end 8 pixels before the bars; the right one holds
// the percentages, which start 6 pixels after them.
constexpr int margin_left = 200;
constexpr int margin_right = 72;
constexpr int margin_top = 58;
constexpr int margin_bottom = 58;
constexpr int row_height = 22;
constexpr int bar_width = 14;
// 1200 - 200 - 72 = 928 pixel columns. The same number sizes the column marks, the grey background
// and the time scale, so all three stay aligned.
constexpr int columns = width - margin_left - margin_right;
// In bytes, and applied to the site and the channel label separately, so a row with both can be
// longer than this.
constexpr std::size_t max_label = 28;

// One row: a series and the channels whose samples count.
struct row {
    // Index into the keys of the series choice. Rows of one series are added one after another,
    // and the sample pass relies on that to open each series once.
    std::size_t key = 0;
    // Empty when nothing can be read for the row; the whole range then counts as absent.
    std::vector<std::size_t> chans;
    std::string channel; // the channel's label with --channels, else ""
};

// Adds the quotes that bt::json_escape leaves out.
std::string json_str(const std::string& s)
{
    return "\"" + bt::json_escape(s) + "\"";
}

// The rows of series keys[k] (open in s): one for the series, or one per
// channel of the list. False with reason when the list names none there.
bool rows_of(const bvx_series& s, std::size_t k, const std::string* list, std::vector<row>& out,
             std::string& reason)
{
    // Channels whose samples member is unset are left out, so that the reader is not asked for
    // them.
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < s.channels().size(); ++i)
        if (s.channels()[i].samples) all.push_back(i);
    // The single row is added even when no channel has samples, so every series that opens shows
    // up in the result.
    if (list == nullptr) {
        out.push_back({k, all, ""});
        return true;
    }
    // pick_channels fills a separate list, so a refused list leaves out without partial rows of
    // this series.
    std::vector<std::size_t> chosen;
    if (!bt::pick_channels(s, *list, chosen, reason)) return false;
    for (const std::size_t c : chosen) {
        // A named channel without samples still gets its row, with chans empty: the user asked for
        // it and sees it as fully absent.
        row r{k, {}, s.channels()[c].label};
        if (s.channels()[c].samples) r.chans.push_back(c);
        out.push_back(r);
    }
    return true;
}

} // namespace

// Works in two passes. The first opens every series to collect the rows and the common time range,
// the second reads samples and writes each row. The split is needed because the axis has to be
// known before the first bar can be placed, and because a refused series then ends the run before
// any output is opened.
int cmd_coverage(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    std::vector<bt::option_spec> known = {{"--out", true}, {"--channels", true}, {"--json", false}};
    known.insert(known.end(), bt::series_options.begin(), bt::series_options.end());
    if (!bt::parse_args(args, known, a, err)) return bt::usage_error("coverage", err, usage);
    if (a.help) return bt::print_help(usage);
    const bool json = a.has("--json");
    if (!json && !a.has("--out"))
        return bt::usage_error("coverage", "name the picture with --out (or ask for --json)",
                               usage);
    bt::series_choice c;
    if (const int rc = bt::choose_series("coverage", a, usage, false, c)) return rc;
    const std::string* list = a.get("--channels");
    // An open end means the option was not given; that side of the axis then comes from the data.
    const bool from_given = c.from != bvx_series::open_end, to_given = c.to != bvx_series::open_end;

    // First the headers: every series opens, its rows, and the time axis
    // that holds them all; each refusal is one line.
    bvx_series s;
    std::vector<row> rows;
    // Failures are remembered rather than returned at once, so one run reports every series that
    // cannot be used.
    int rc = 0;
    bool any = false;
    std::int64_t t0 = 0, t1 = 0, last = 0;
    int digits = 0;
    for (std::size_t k = 0; k < c.keys.size(); ++k) {
        if (bt::open_series("coverage", c, k, s) != 0) {
            rc = 1;
            continue;
        }
        if (const std::string why = s.times_problem(); !why.empty()) {
            rc = bt::fail("coverage", why);
            continue;
        }
        if (!rows_of(s, k, list, rows, err)) {
            rc = bt::fail("coverage", bt::series_name(c.keys[k]), err);
            continue;
        }
        // The largest number of fraction digits wins, since the title prints its times in one
        // format for all series.
        digits = std::max(digits, bt::fraction_digits(s.origin_us(), s.sampling_us()));
        // A series without data sets keeps its rows but has no times to contribute to the axis.
        if (s.set_count() == 0) continue;
        const std::int64_t a0 = from_given ? c.from : s.time_of(s.first());
        const std::int64_t a1 = to_given ? c.to : s.time_of(s.end());
        // end() is one past the last index, so the last sample is at end() - 1. An empty range has
        // no such sample and falls back to its start.
        const std::int64_t l = s.end() > s.first() ? s.time_of(s.end() - 1) : a0;
        // The first contributing series sets the values outright; taking the minimum with the
        // initial 0 would stretch the axis back to time zero.
        t0 = any ? std::min(t0, a0) : a0;
        t1 = any ? std::max(t1, a1) : a1;
        last = any ? std::max(last, l) : l;
        any = true;
    }
    if (rc != 0) return rc;
    // With nothing to span, JSON can still list its rows, and a picture can be drawn only when
    // both ends of the axis were given.
    if (!any) {
        if (!json && !(from_given && to_given))
            return bt::fail("coverage", a.positional.front(),
                            "no data set holds a sample (give --from and --to for an empty "
                            "picture)");
        t0 = from_given ? c.from : 0;
        t1 = to_given ? c.to : t0 + 1;
        last = t0;
    }
    // Keeps the axis at least one microsecond long, because tx divides by t1 - t0.
    if (t1 <= t0) t1 = t0 + 1;

    // Standard output is the default only for JSON; a picture without --out was refused above.
    std::string path = "-";
    if (const std::string* o = a.get("--out")) path = *o;
    bt::output out;
    if (!out.open(path, err)) return bt::fail("coverage", path, err);

    const int n = static_cast<int>(rows.size());
    const int height = margin_top + n * row_height + margin_bottom;
    const bt::time_ticks tt = bt::choose_ticks(t0, t1);
    // Linear map from time to x: t0 lands at 200, t1 at 200 + 928 = 1128, and the middle of the
    // range at 664.
    auto tx = [&](std::int64_t t) {
        return margin_left + static_cast<double>(t - t0) / static_cast<double>(t1 - t0) * columns;
    };
    char line[512];
    if (json) {
        out.put("{\n  \"rows\": [");
    } else {
        out.put(bt::svg_begin(width, height));
        char tb[40];
        // Formats into the shared buffer tb but returns a copy, so two calls can be used in one
        // expression.
        auto when = [&](std::int64_t us) {
            return std::string(tb, static_cast<std::size_t>(bt::format_time(tb, us, ' ', digits)));
        };
        // The title ends with the last sample's time, not with t1, which is the exclusive end of
        // the axis. The escaped bytes are an en dash in UTF-8.
        out.put("<text x=\"" + std::to_string(margin_left) +
                "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">Coverage  " + when(t0) +
                " \xe2\x80\x93 " + when(last) + " UTC (last sample)</text>\n");
        std::string grid;
        // Grid lines are written before the rows, so the bars are painted over them.
        for (const std::int64_t t : tt.at) {
            std::snprintf(line, sizeof line,
                          "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>\n", tx(t),
                          margin_top, tx(t), margin_top + n * row_height);
            grid += line;
        }
        out.put("<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n" + grid + "</g>\n");
    }

    // Then the samples, row by row, each written once read.
    std::size_t open_key = c.keys.size();
    for (int i = 0; i < n; ++i) {
        const row& r = rows[static_cast<std::size_t>(i)];
        // Channel rows of the same series reuse the open reader. By now output has been started,
        // so a failure discards it before returning.
        if (open_key != r.key && bt::open_series("coverage", c, r.key, s) != 0) {
            out.discard();
            return 1;
        }
        open_key = r.key;
        const int rdigits = bt::fraction_digits(s.origin_us(), s.sampling_us());
        // Marks and presence counts start afresh for each row, but every row uses the same t0 and
        // t1, which is what makes the bars comparable.
        bt::column_marks marks(columns, t0, t1);
        bt::presence p(s.first());
        bool first_run = true;
        if (json) {
            const bvx_catalog::key& key = c.keys[r.key];
            DT::time step;
            step.us = key.sampling_us;
            const bool has = s.end() > s.first();
            // The opening of the JSON row has to go out before the samples are read, because the
            // callback below writes the runs as they are found.
            out.put(std::string(i == 0 ? "\n" : ",\n") + "    {\"site\": " + json_str(key.site) +
                    ", \"sampling\": " + json_str(step.get()) + ", \"channel\": " +
                    (list == nullptr ? std::string("null") : json_str(r.channel)) +
                    ",\n     \"from\": " +
                    (has ? json_str(bt::iso_time(s.time_of(s.first()), rdigits)) : "null") +
                    ", \"to\": " +
                    (has ? json_str(bt::iso_time(s.time_of(s.end()), rdigits)) : "null") +
                    ",\n     \"runs\": [");
        }
        // Absent runs are marked too: a column can only be recognised as mixed when both kinds
        // reach it. JSON lists the present runs alone.
        p.on_run = [&](const bt::stretch& x, bool present) {
            marks.mark(s, x, present);
            if (!json || !present) return;
            out.put(std::string(first_run ? "\n       [" : ",\n       [") +
                    json_str(bt::iso_time(s.time_of(x.first), rdigits)) + ", " +
                    json_str(bt::iso_time(s.time_of(x.end), rdigits)) + "]");
            // Cleared only when a run was written, so it also tells the closing code below whether
            // the list stayed empty.
            first_run = false;
        };
        if (!r.chans.empty()) {
            if (!bt::read_presence(s, r.chans, p, err)) {
                out.discard();
                return bt::fail("coverage", err);
            }
        } else {
            // Nothing to read, so the full length is entered as absent and finished by hand; the
            // counts below then work as for any other row.
            p.add_absent(s.end() - s.first());
            p.finish();
        }
        // Further rows would be wasted work once writing has failed; the close at the end is where
        // the status is decided.
        if (out.failed()) break;
        // The count of sample positions in the range, present or not, and so the base of the
        // percentage.
        const std::int64_t total = s.end() - s.first();
        if (json) {
            out.put(std::string(first_run ? "]" : "\n     ]") +
                    ",\n     \"samples\": " + std::to_string(total) +
                    ", \"present\": " + std::to_string(p.present()) + ", \"coverage_percent\": " +
                    bt::json_number(bt::coverage_percent(p.present(), total)) +
                    ", \"gaps\": " + std::to_string(p.gaps()) + "}");
            continue;
        }
        // Row 0 starts at y = 58 with its middle at 69, so its 14-pixel bar runs from 62 to 76;
        // row 1 starts at 80.
        const int y = margin_top + i * row_height;
        const double mid = y + row_height / 2.0;
        DT::time step;
        step.us = c.keys[r.key].sampling_us;
        // An empty site name is drawn as a pair of quotes, so the label does not seem to lack its
        // first part.
        const std::string site = c.keys[r.key].site.empty() ? "\"\"" : c.keys[r.key].site;
        std::string label = bt::clip_text(site, max_label) + " " + step.get();
        if (!r.channel.empty()) label += " " + bt::clip_text(r.channel, max_label);
        std::snprintf(line, sizeof line,
                      "<g>\n<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" fill=\"#333333\">",
                      margin_left - 8, mid + 4);
        out.put(line);
        // The label is written directly instead of through line, so its length after escaping does
        // not depend on that buffer.
        out.put(bt::xml_escape(label) + "</text>\n");
        std::snprintf(line, sizeof line,
                      "<rect x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%d\" fill=\"#f0f0f0\"/>\n",
                      margin_left, mid - bar_width / 2.0, columns, bar_width);
        out.put(line);
        // Columns with only absent samples have no entry here: they show the grey background drawn
        // just before.
        static const struct {
            unsigned char mark;
            const char* colour;
        } bars[] = {{bt::column_marks::has_present, "#2e9e4f"},
                    {bt::column_marks::both, "#f5b971"}};
        for (const auto& b : bars) {
            const std::string d = marks.strokes(b.mark, margin_left, mid);
            if (d.empty()) continue;
            out.put("<path class=\"bar\" fill=\"none\" stroke=\"" + std::string(b.colour) +
                    "\" stroke-width=\"" + std::to_string(bar_width) + "\" d=\"" + d + "\"/>\n");
        }
        char pc[64];
        std::snprintf(pc, sizeof pc, "%.3f%%", bt::coverage_percent(p.present(), total));
        std::snprintf(line, sizeof line,
                      "<text x=\"%d\" y=\"%.1f\" fill=\"#333333\">%s</text>\n</g>\n",
                      margin_left + columns + 6, mid + 4, pc);
        out.put(line);
    }
    // The bracket goes on its own line only after at least one row, so an empty list reads as [].
    if (json)
        out.put(rows.empty() ? "]\n}\n" : "\n  ]\n}\n");
    else
        out.put(bt::time_axis_svg(tt, tx, margin_top + n * row_height, margin_left + columns / 2) +
                "</svg>\n");
    // Success is reported only after the output has closed without error.
    if (!out.close(err)) return bt::fail("coverage", out.name(), err);
    return 0;
}
