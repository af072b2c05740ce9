// bvxtool plot: a magnetogram as a standalone SVG picture. One panel per
// channel of one series (the data sets of one site and sampling, read
// through the library's series reader), stacked on a shared time axis. Each
// pixel column of a panel holds the minimum and maximum of the samples that
// fall into it, so an hour or years cost about two points per column and a
// spike stays visible; missing samples break the line, and a strip along the
// top of each panel marks the columns with samples, without any, and with
// both, so that a gap shorter than a column shows too. The picture's size is
// bounded whatever the range and the channels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_channels.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_escape.h"
#include "tools/cmd_gaps.h"
#include "tools/cmd_output.h"
#include "tools/cmd_series.h"
#include "tools/cmd_time.h"
#include "tools/cmd_timeaxis.h"

namespace {

__extension__ typedef __int128 i128;

// Most panels a picture holds: with the strips and at most two points a
// column, each panel takes at most some 55 kB, the picture under 2 MB.
constexpr std::size_t max_panels = 32;
// Longest text (bytes) of a label or title part drawn.
constexpr std::size_t max_text = 80;

const char* const usage_head =
    "usage: bvxtool plot SOURCE... [--site NAME] [--sampling D] [--from T] [--to T]\n"
    "                   [--channels LIST] [--out FILE.svg] [--recursive]\n"
    "\n"
    "Draws the channels of one series (the data sets of one site and sampling\n"
    "among the sources) as stacked panels on a shared time axis (UTC) into a\n"
    "standalone SVG file, from an hour to years. Where there are more samples\n"
    "than pixel columns, each column shows their minimum and maximum. Missing\n"
    "samples are gaps in the line; a strip along the top of each panel is green\n"
    "where the channel has samples, red where it has none, and orange where a\n"
    "pixel column holds both (a gap shorter than a column). The title gives the\n"
    "first and the last sample time of the range.\n"
    "By default the magnetic field: channels X, Y and Z (also named Bx, By, Bz)\n"
    "when all three are there, otherwise every channel with samples; at most 32\n"
    "panels. Sources holding several sites or samplings need --site or\n"
    "--sampling to choose one.\n"
    "\n";
const char* const usage_tail =
    "  --channels LIST  the channels to draw, by name or by the header's channel\n"
    "                   number, comma-separated, top to bottom\n"
    "  --out FILE.svg   where to write (- for standard output); needed unless\n"
    "                   the sources hold one data set, whose default is NAME.svg\n"
    "                   in the current directory; a file's name must end in .svg\n"
    "                   (a device or FIFO is written as it is)\n";
const std::string usage_text = std::string(usage_head) + bt::series_usage + usage_tail;
const char* const usage = usage_text.c_str();

// Picture geometry, in pixels.
constexpr int width = 1200;
constexpr int margin_left = 88;
constexpr int margin_right = 40;
constexpr int margin_top = 58;
constexpr int margin_bottom = 58;
constexpr int panel_height = 190;
constexpr int panel_gap = 16;
constexpr int columns = width - margin_left - margin_right;
// The availability strip: 4 pixels high, 1 below the panel's top edge.
constexpr double strip_y = 3;
constexpr int strip_width = 4;

const char* const colours[] = {"#1f4e9c", "#1b7a3d", "#b3331f", "#7a3fa0", "#9c6416"};

// The samples of one channel that fall into one pixel column.
struct bucket {
    int col = 0; // the pixel column, 0 .. columns - 1
    int n = 0;
    double min = 0, max = 0, first = 0;
    double x = 0;            // position of the sample when n == 1
    bool gap_before = false; // no line from the previous sample to this column
};

struct panel {
    std::size_t k = 0; // the series' channel
    std::string label;
    // The columns that hold a sample, left to right (at most one bucket a column).
    std::vector<bucket> cols;
    bool any = false;
    bool pending_gap = true; // a missing sample since the last valid one
    double lo = 0, hi = 0;   // value range of the panel's axis
    bt::column_marks marks{columns, 0, 1};
};

// A tick value: fixed decimals as the step needs, or the general form for
// steps too small or too large to write out.
std::string num(double v, double step)
{
    char buf[64];
    if (step >= 1e-6 && step < 1e12) {
        const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    } else {
        std::snprintf(buf, sizeof buf, "%.6g", v);
    }
    std::string s = buf;
    if (s == "-0" ||
        (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos))
        s.erase(0, 1);
    return s;
}

// 1, 2 or 5 times a power of ten, near raw.
double nice_step(double raw)
{
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / p;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * p;
}

// Where the samples of a series fall on the picture's time axis [t0, t1).
struct time_map {
    std::int64_t origin, sampling, t0, t1;
    double span() const { return static_cast<double>(t1 - t0); }
    // The column of index i, 0 .. columns - 1.
    int column(std::int64_t i) const
    {
        const i128 d = (i128{origin} + i128{i} * sampling - t0) * columns;
        const i128 c = d >= 0 ? d / (i128{t1} - t0) : -1;
        return static_cast<int>(std::clamp<i128>(c, 0, columns - 1));
    }
    // The first index after i in a column after i's.
    std::int64_t next_column(std::int64_t i) const
    {
        const int c = column(i);
        if (c >= columns - 1) return std::numeric_limits<std::int64_t>::max();
        // The least j with (origin + j s - t0) columns >= (c + 1) (t1 - t0).
        const i128 need = i128{c + 1} * (i128{t1} - t0) + (i128{t0} - origin) * columns;
        const i128 den = i128{sampling} * columns;
        i128 j = need >= 0 ? (need + den - 1) / den : -((-need) / den);
        if (j <= i) j = i + 1;
        return static_cast<std::int64_t>(
            std::min<i128>(j, std::numeric_limits<std::int64_t>::max()));
    }
    double x(std::int64_t i) const
    {
        const double t = static_cast<double>(static_cast<std::int64_t>(
            static_cast<std::uint64_t>(origin) +
            static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(sampling)));
        return margin_left + (t - static_cast<double>(t0)) / span() * columns;
    }
};

// The least and the greatest finite value of v[0, n), starting from lo0 and
// hi0 (finite); the count of finite values and of NaNs (missing). Four
// running pairs side by side, without branches: a NaN compares false and
// leaves them alone; an infinity (rare: only -inf is stored) sends the
// column through the careful loop.
void column_range(const double* v, std::int64_t n, double lo0, double hi0, double& lo, double& hi,
                  std::int64_t& count, std::int64_t& missing)
{
    double l[4] = {lo0, lo0, lo0, lo0}, h[4] = {hi0, hi0, hi0, hi0};
    std::int64_t nan[4] = {0, 0, 0, 0};
    std::int64_t k = 0;
    for (; k + 4 <= n; k += 4)
        for (int u = 0; u < 4; ++u) {
            const double x = v[k + u];
            l[u] = x < l[u] ? x : l[u];
            h[u] = x > h[u] ? x : h[u];
            nan[u] += x != x;
        }
    for (; k < n; ++k) {
        const double x = v[k];
        l[0] = x < l[0] ? x : l[0];
        h[0] = x > h[0] ? x : h[0];
        nan[0] += x != x;
    }
    lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
    hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
    missing = nan[0] + nan[1] + nan[2] + nan[3];
    count = n - missing;
    if (std::isfinite(lo) && std::isfinite(hi)) return;
    lo = lo0;
    hi = hi0;
    count = 0;
    for (k = 0; k < n; ++k) {
        const double x = v[k];
        if (!std::isfinite(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        ++count;
    }
}

// Adds n values of indices [i, i + n) to the panel's columns, and to its
// presence pr (whose cursor stands at i).
void add_values(panel& p, bt::presence& pr, const time_map& m, std::int64_t i, const double* v,
                std::int64_t n)
{
    std::int64_t j = 0;
    while (j < n) {
        // The samples of one column: [j, stop). (Indices before the earliest
        // data set's date are negative.)
        const std::int64_t next = m.next_column(i + j);
        const std::int64_t stop = next >= i + n ? n : next - i;
        const std::int64_t start = j;
        // NaN is missing; an infinity has no place on the axis either.
        while (j < stop && !std::isfinite(v[j])) ++j;
        if (j == stop) {
            p.pending_gap = true;
            pr.add_values(v + start, stop - start);
            continue;
        }
        const int col = m.column(i + j);
        if (p.cols.empty() || p.cols.back().col != col) {
            p.cols.emplace_back();
            bucket& b = p.cols.back();
            b.col = col;
            b.min = b.max = b.first = v[j];
            b.x = m.x(i + j);
            b.gap_before = p.pending_gap;
        }
        bucket& b = p.cols.back();
        // The rest of the column in one tight pass.
        double lo, hi;
        std::int64_t count, missing;
        column_range(v + j, stop - j, b.min, b.max, lo, hi, count, missing);
        // A column without a missing sample is one present run.
        if (missing == 0 && start == j)
            pr.add_present(stop - start);
        else
            pr.add_values(v + start, stop - start);
        b.min = lo;
        b.max = hi;
        b.n += count;
        p.pending_gap = !std::isfinite(v[stop - 1]);
        if (!p.any || lo < p.lo) p.lo = lo;
        if (!p.any || hi > p.hi) p.hi = hi;
        p.any = true;
        j = stop;
    }
}

// The line of one panel: one subpath per run of samples without a gap.
std::string panel_path(const panel& p, double top)
{
    // Halves keep the range finite for any finite values.
    const double half = p.hi / 2 - p.lo / 2;
    auto y = [&](double v) { return top + (p.hi / 2 - v / 2) / half * panel_height; };
    std::string d;
    int points = 0; // in the current subpath
    char buf[64];
    auto point = [&](double px, double py) {
        std::snprintf(buf, sizeof buf, "%c%.1f %.1f", points == 0 ? 'M' : 'L', px, py);
        d += buf;
        ++points;
    };
    auto end_subpath = [&] {
        if (points == 1) d += "h0"; // a lone sample: a dot through the round cap
        points = 0;
    };
    for (const bucket& b : p.cols) {
        const int c = b.col;
        if (b.gap_before) end_subpath();
        if (b.n == 1) {
            point(b.x, y(b.first));
            continue;
        }
        const double xc = margin_left + c + 0.5;
        if (std::abs(b.first - b.min) <= std::abs(b.first - b.max)) {
            point(xc, y(b.min));
            point(xc, y(b.max));
        } else {
            point(xc, y(b.max));
            point(xc, y(b.min));
        }
    }
    end_subpath();
    return d;
}

// Reads panel p's channel over the series' range into its columns and marks.
bool read_panel(bvx_series& s, const time_map& m, panel& p, std::vector<double>& buf,
                std::string& error)
{
    bt::presence pr(s.first());
    pr.on_run = [&](const bt::stretch& r, bool present) { p.marks.mark(s, r, present); };
    const auto block = static_cast<std::int64_t>(buf.size());
    for (const bvx_series::run& r : s.runs()) {
        if (r.first > pr.cursor()) p.pending_gap = true;
        pr.add_absent(r.first - pr.cursor());
        for (std::int64_t i = r.first; i < r.end; i += block) {
            const std::int64_t n = std::min(block, r.end - i);
            if (!s.read(p.k, i, n, buf.data())) {
                error = s.error();
                return false;
            }
            add_values(p, pr, m, i, buf.data(), n);
        }
    }
    pr.add_absent(s.end() - pr.cursor());
    pr.finish();
    return true;
}

} // namespace

int cmd_plot(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    std::vector<bt::option_spec> known = {{"--out", true}, {"--channels", true}};
    known.insert(known.end(), bt::series_options.begin(), bt::series_options.end());
    if (!bt::parse_args(args, known, a, err)) return bt::usage_error("plot", err, usage);
    if (a.help) return bt::print_help(usage);
    // The picture is SVG: a file of another name (p.png) would hold SVG
    // under a name that says otherwise. "-", devices and FIFOs take it as
    // it is.
    if (const std::string* o = a.get("--out")) {
        std::string ext = o->size() >= 4 ? o->substr(o->size() - 4) : std::string();
        for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        if (ext != ".svg" && bt::names_regular_file(*o))
            return bt::usage_error("plot",
                                   "--out " + *o +
                                       ": the picture is SVG; name the file NAME.svg (or give - "
                                       "for standard output)",
                                   usage);
    }
    bt::series_choice c;
    if (const int rc = bt::choose_series("plot", a, usage, true, c)) return rc;
    const bool one = c.listing.datasets.size() == 1;
    if (!one && !a.has("--out"))
        return bt::usage_error("plot",
                               "the sources hold " + std::to_string(c.listing.datasets.size()) +
                                   " data sets: name the picture with --out",
                               usage);
    // What the messages name: the data set, or the series.
    const std::string subject =
        one ? bt::header_path(c.catalog.header(0)) : bt::series_name(c.keys[0]);
    // A range that misses the data draws nothing: say where the data are.
    std::int64_t data_first = 0, data_last = 0;
    const bool has_data = bt::data_hull(c, 0, data_first, data_last);
    const int digits = bt::fraction_digits(data_first, c.keys[0].sampling_us);
    const bool from_given = c.from != bvx_series::open_end, to_given = c.to != bvx_series::open_end;
    if (has_data && from_given && c.from > data_last)
        return bt::fail("plot", subject,
                        "--from " + bt::iso_time(c.from, digits) +
                            " lies after the end of the data (last sample " +
                            bt::iso_time(data_last, digits) + ")");
    if (has_data && to_given && c.to <= data_first)
        return bt::fail("plot", subject,
                        "--to " + bt::iso_time(c.to, digits) +
                            " lies before the start of the data (first sample " +
                            bt::iso_time(data_first, digits) + ")");

    bvx_series s;
    if (const int rc = bt::open_series("plot", c, 0, s)) return rc;
    if (s.set_count() == 0)
        return bt::fail("plot", subject,
                        has_data
                            ? "no data set holds a sample from " + bt::iso_time(c.from, digits) +
                                  " to " + bt::iso_time(c.to, digits)
                            : std::string("holds no sample to draw"));
    if (const std::string why = s.times_problem(); !why.empty()) return bt::fail("plot", why);

    std::vector<std::size_t> chosen = bt::field_or_all(s);
    if (const std::string* list = a.get("--channels"))
        if (!bt::pick_channels(s, *list, chosen, err)) return bt::fail("plot", subject, err);
    std::vector<panel> panels;
    for (const std::size_t k : chosen)
        if (s.channels()[k].samples) {
            panels.emplace_back();
            panels.back().k = k;
        }
    if (panels.empty()) return bt::fail("plot", subject, "holds no channel with samples to draw");
    if (panels.size() > max_panels)
        return bt::fail("plot", subject,
                        std::to_string(panels.size()) +
                            " channels to draw; a picture holds at most " +
                            std::to_string(max_panels) + ": choose them with --channels");

    // The picture spans [t0, t1): the range given, else from the first
    // sample to the end of the last one's sampling step.
    const std::int64_t t0 = from_given ? c.from : s.time_of(s.first());
    const std::int64_t t1 = to_given ? c.to : s.time_of(s.end());
    const time_map m{s.origin_us(), s.sampling_us(), t0, t1 > t0 ? t1 : t0 + 1};

    // Every data file is read before the picture is begun, so that a
    // damaged one leaves no picture behind.
    std::vector<double> buf(65536);
    for (panel& p : panels) {
        p.marks = bt::column_marks(columns, m.t0, m.t1);
        if (!read_panel(s, m, p, buf, err)) return bt::fail("plot", err);
        const bvx_series::channel& ch = s.channels()[p.k];
        p.label = bt::clip_text(ch.label, max_text) +
                  (ch.unit.empty() ? "" : " [" + bt::clip_text(ch.unit, max_text) + "]");
    }

    std::string path = bt::base_name(c.listing.datasets.front()) + ".svg";
    if (const std::string* o = a.get("--out")) path = *o;
    bt::output out;
    if (!out.open(path, err)) return bt::fail("plot", path, err);

    const int n = static_cast<int>(panels.size());
    const int height = margin_top + n * panel_height + (n - 1) * panel_gap + margin_bottom;
    const int right = margin_left + columns;
    char line[512];
    out.put(bt::svg_begin(width, height));

    // Title: site and the range's first and last sample; below it the data
    // sets and their sampling.
    char tb[40];
    const int digits_s = bt::fraction_digits(s.origin_us(), s.sampling_us());
    auto when = [&](std::int64_t us) {
        return std::string(tb, static_cast<std::size_t>(bt::format_time(tb, us, ' ', digits_s)));
    };
    const ibvx& first_set = s.set(0);
    const ibvx& last_set = s.set(s.set_count() - 1);
    const std::string site =
        first_set.site.empty() ? bt::base_name(first_set.file) : first_set.site;
    const std::string span_text = s.end() > s.first()
                                      ? when(s.time_of(s.first())) + " \xe2\x80\x93 " +
                                            when(s.time_of(s.end() - 1)) + " UTC (last sample)"
                                      : when(t0) + " \xe2\x80\x93 " + when(t1) + " UTC (no sample)";
    out.put("<text x=\"" + std::to_string(margin_left) +
            "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" +
            bt::xml_escape(bt::clip_text(site, max_text)) + "  " + span_text + "</text>\n");
    const std::string sets =
        s.set_count() == 1
            ? bt::clip_text(bt::base_name(first_set.file), max_text) + ".bvx"
            : std::to_string(s.set_count()) + " data sets, " +
                  bt::clip_text(bt::base_name(first_set.file), max_text) + ".bvx to " +
                  bt::clip_text(bt::base_name(last_set.file), max_text) + ".bvx";
    DT::time step;
    step.us = s.sampling_us();
    out.put("<text x=\"" + std::to_string(margin_left) + "\" y=\"42\" fill=\"#555555\">" +
            bt::xml_escape(sets) + ", sampling " + bt::xml_escape(step.get()) + "</text>\n");

    const bt::time_ticks tt = bt::choose_ticks(m.t0, m.t1);
    auto tx = [&](std::int64_t t) {
        return margin_left + static_cast<double>(t - m.t0) / m.span() * columns;
    };

    for (int k = 0; k < n; ++k) {
        panel& p = panels[static_cast<std::size_t>(k)];
        const int top = margin_top + k * (panel_height + panel_gap);
        const int bottom = top + panel_height;
        out.put("<g>\n");
        // Value axis: pad the data range a little, ticks at a round step.
        if (p.any) {
            double pad = (p.hi / 2 - p.lo / 2) * 0.1;
            if (!(pad > 0)) pad = std::max(std::abs(p.hi) * 1e-6, 0.5);
            p.lo = std::max(p.lo - pad, -std::numeric_limits<double>::max());
            p.hi = std::min(p.hi + pad, std::numeric_limits<double>::max());
        } else {
            p.lo = 0;
            p.hi = 1;
        }
        const double half = p.hi / 2 - p.lo / 2;
        const double vstep = nice_step(half / 3);
        std::string grid, labels;
        const double first = std::ceil(p.lo / vstep) * vstep;
        for (int i = 0; p.any && i < 20; ++i) {
            const double v = first + i * vstep;
            if (v > p.hi) break;
            const double y = top + (p.hi / 2 - v / 2) / half * panel_height;
            std::snprintf(line, sizeof line,
                          "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>\n", margin_left, y,
                          right, y);
            grid += line;
            std::snprintf(line, sizeof line,
                          "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
                          margin_left - 6, y + 4, num(v, vstep).c_str());
            labels += line;
        }
        for (const std::int64_t t : tt.at) {
            std::snprintf(line, sizeof line,
                          "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>\n", tx(t), top,
                          tx(t), bottom);
            grid += line;
        }
        out.put("<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n" + grid + "</g>\n");
        out.put("<g fill=\"#333333\">\n" + labels + "</g>\n");
        std::snprintf(line, sizeof line,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                      "stroke=\"#888888\"/>\n",
                      margin_left, top, columns, panel_height);
        out.put(line);
        // The availability strip: samples, none, both within a column.
        static const struct {
            unsigned char mark;
            const char* colour;
        } strip[] = {{bt::column_marks::has_present, "#2e9e4f"},
                     {bt::column_marks::has_absent, "#ef8a7e"},
                     {bt::column_marks::both, "#f39c12"}};
        for (const auto& st : strip) {
            const std::string d = p.marks.strokes(st.mark, margin_left, top + strip_y);
            if (d.empty()) continue;
            out.put("<path class=\"strip\" fill=\"none\" stroke=\"" + std::string(st.colour) +
                    "\" stroke-width=\"" + std::to_string(strip_width) + "\" d=\"" + d + "\"/>\n");
        }

        std::snprintf(line, sizeof line,
                      "<text transform=\"translate(20,%d) rotate(-90)\" text-anchor=\"middle\" "
                      "font-size=\"13\">",
                      top + panel_height / 2);
        out.put(line);
        out.put(bt::xml_escape(p.label) + "</text>\n");

        if (p.any) {
            out.put("<path fill=\"none\" stroke=\"");
            out.put(colours[k % 5]);
            out.put("\" stroke-width=\"1\" stroke-linejoin=\"round\" stroke-linecap=\"round\" "
                    "d=\"");
            out.put(panel_path(p, top));
            out.put("\"/>\n");
            std::vector<bucket>().swap(p.cols);
        } else {
            std::snprintf(line, sizeof line,
                          "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" fill=\"#999999\" "
                          "font-size=\"14\">no data</text>\n",
                          margin_left + columns / 2, top + panel_height / 2 + 5);
            out.put(line);
        }
        out.put("</g>\n");
    }

    // Time axis under the last panel.
    const int axis = margin_top + n * panel_height + (n - 1) * panel_gap;
    out.put(bt::time_axis_svg(tt, tx, axis, margin_left + columns / 2));
    out.put("</svg>\n");
    if (!out.close(err)) return bt::fail("plot", out.name(), err);
    return 0;
}
