// bvxtool plot: a magnetogram as a standalone SVG picture. One panel per
// channel, stacked on a shared time axis. Each pixel column of a panel holds
// the minimum and maximum of the samples that fall into it, so a day of
// one-second samples costs about two points per column; missing samples
// break the line, so gaps stay gaps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tools/bvxtool.h"
#include "tools/cmd_channels.h"
#include "tools/cmd_args.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_time.h"
#include "tools/cmd_escape.h"
#include "tools/cmd_output.h"

namespace {

const char* const usage =
    "usage: bvxtool plot DATASET [--out FILE.svg] [--from T] [--to T] [--channels LIST]\n"
    "\n"
    "Draws the channels of a data set (NAME.bvx or NAME) as stacked panels on a\n"
    "shared time axis (UTC) into a standalone SVG file; missing samples are gaps.\n"
    "By default the magnetic field: channels X, Y and Z (also named Bx, By, Bz)\n"
    "when all three are there, otherwise every channel with samples.\n"
    "\n"
    "  --channels LIST  the channels to draw, by name or by the header's channel\n"
    "                   number, comma-separated, top to bottom\n"
    "  --out FILE.svg   where to write (default: NAME.svg in the current\n"
    "                   directory; - for standard output)\n"
    "  --from T, --to T the time span to draw (default: the whole data set);\n"
    "                   T is YYYY-MM-DD[Thh:mm[:ss[.fff]]][Z] or DD.MM.YYYY hh:mm:ss\n";

// Picture geometry, in pixels.
constexpr int width = 1200;
constexpr int margin_left = 88;
constexpr int margin_right = 40;
constexpr int margin_top = 58;
constexpr int margin_bottom = 58;
constexpr int panel_height = 190;
constexpr int panel_gap = 16;
constexpr int columns = width - margin_left - margin_right;
// Most panels a picture can hold with its pixel positions in an int.
constexpr std::size_t max_panels = 10000000;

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
    chan* c = nullptr;
    // The columns that hold a sample, left to right: a panel costs memory in
    // proportion to its samples (at most one bucket per column). Only the
    // first panels keep them from the first reading (see kept_panels); the
    // others are read again when they are drawn.
    std::vector<bucket> cols;
    bool keep = true; // fill cols (else only the value range)
    bool any = false;
    bool pending_gap = true; // a missing sample since the last valid one
    double lo = 0, hi = 0;   // value range of the panel's axis
};

// Panels whose columns are kept from the first reading of the samples (some
// 16 MiB); the samples of the panels after them are read a second time when
// the panel is drawn, so that memory does not grow with the channels.
constexpr std::size_t kept_panels = (std::size_t{16} << 20) / (columns * sizeof(bucket));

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

void add_sample(panel& p, double frac, double v)
{
    if (!std::isfinite(v)) {
        p.pending_gap = true;
        return;
    }
    if (!p.keep) {
        if (!p.any || v < p.lo) p.lo = v;
        if (!p.any || v > p.hi) p.hi = v;
        p.any = true;
        return;
    }
    int col = static_cast<int>(frac * columns);
    col = std::clamp(col, 0, columns - 1);
    // Samples come in time order: a column is either the last one or new.
    if (p.cols.empty() || col > p.cols.back().col) {
        p.cols.emplace_back();
        p.cols.back().col = col;
    }
    bucket& b = p.cols.back();
    if (b.n == 0) {
        b.min = b.max = b.first = v;
        b.x = margin_left + frac * columns;
        b.gap_before = p.pending_gap;
    } else {
        b.min = std::min(b.min, v);
        b.max = std::max(b.max, v);
    }
    ++b.n;
    p.pending_gap = false;
    if (!p.any || v < p.lo) p.lo = v;
    if (!p.any || v > p.hi) p.hi = v;
    p.any = true;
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

struct time_ticks {
    std::int64_t step = 0; // microseconds
    std::vector<std::int64_t> at;
};

time_ticks choose_ticks(std::int64_t t0, std::int64_t t1)
{
    static const std::int64_t steps[] = {1000,
                                         2000,
                                         5000,
                                         10000,
                                         20000,
                                         50000,
                                         100000,
                                         200000,
                                         500000,
                                         1000000,
                                         2000000,
                                         5000000,
                                         10000000,
                                         15000000,
                                         30000000,
                                         60000000,
                                         120000000,
                                         300000000,
                                         600000000,
                                         900000000,
                                         1800000000,
                                         3600000000,
                                         7200000000,
                                         10800000000,
                                         21600000000,
                                         43200000000,
                                         86400000000,
                                         2 * 86400000000,
                                         5 * 86400000000,
                                         10 * 86400000000,
                                         30 * 86400000000,
                                         100 * 86400000000,
                                         365 * 86400000000};
    time_ticks t;
    const std::int64_t span = t1 - t0;
    t.step = steps[std::size(steps) - 1];
    for (const std::int64_t s : steps)
        if (span / s <= 10) {
            t.step = s;
            break;
        }
    std::int64_t first = t0 / t.step * t.step;
    if (first < t0) first += t.step;
    for (std::int64_t v = first; v <= t1 && t.at.size() < 200; v += t.step) t.at.push_back(v);
    return t;
}

std::string tick_label(std::int64_t us, std::int64_t step)
{
    char buf[40];
    bt::format_time(buf, us, ' ', 3);
    if (step >= bt::us_per_day) return std::string(buf, 10); // YYYY-MM-DD
    if (step >= 60000000) return std::string(buf + 11, 5);   // hh:mm
    if (step >= 1000000) return std::string(buf + 11, 8);    // hh:mm:ss
    return std::string(buf + 11, 12);                        // hh:mm:ss.fff
}

// A --from after the last sample, or a --to before the first, leaves
// nothing to draw: the words that say so, or "" when the span meets the data.
std::string outside_the_data(const ibvx& h, const bt::span& sp, const std::int64_t* from,
                             const std::int64_t* to)
{
    if (sp.size() <= 0 || h.sampling.us <= 0) return "";
    const int digits = bt::fraction_digits(h);
    const std::int64_t first = bt::sample_time(h, sp.first), last = bt::sample_time(h, sp.end - 1);
    if (from != nullptr && *from > last)
        return "--from " + bt::iso_time(*from, digits) +
               " lies after the end of the data (last sample " + bt::iso_time(last, digits) + ")";
    if (to != nullptr && *to < first)
        return "--to " + bt::iso_time(*to, digits) +
               " lies before the start of the data (first sample " + bt::iso_time(first, digits) +
               ")";
    return "";
}

} // namespace

int cmd_plot(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    if (!bt::parse_args(args,
                        {{"--out", true}, {"--from", true}, {"--to", true}, {"--channels", true}},
                        a, err))
        return bt::usage_error("plot", err, usage);
    if (a.help) return bt::print_help(usage);
    if (a.positional.size() != 1)
        return bt::usage_error(
            "plot", a.positional.empty() ? "no data set given" : "one data set only", usage);
    std::int64_t from = 0, to = 0;
    const std::string* from_text = a.get("--from");
    const std::string* to_text = a.get("--to");
    if (from_text != nullptr && !bt::parse_time(*from_text, from))
        return bt::usage_error("plot", "not a time: " + *from_text, usage);
    if (to_text != nullptr && !bt::parse_time(*to_text, to))
        return bt::usage_error("plot", "not a time: " + *to_text, usage);

    ibvx h;
    if (!bt::open_dataset(h, a.positional[0], err))
        return bt::fail("plot", bt::header_path(h), err);

    std::vector<chan*> chosen = bt::field_or_all(h);
    if (const std::string* list = a.get("--channels"))
        if (!bt::pick_channels(h, *list, chosen, err))
            return bt::fail("plot", bt::header_path(h), err);
    std::vector<panel> panels;
    for (chan* c : chosen)
        if (c->code >= 0 && c->code <= 3) {
            panels.emplace_back();
            panels.back().c = c;
        }
    if (panels.empty())
        return bt::fail("plot", bt::header_path(h), "holds no channel with samples to draw");
    // Panel positions are ints of pixels.
    if (panels.size() > max_panels)
        return bt::fail("plot", bt::header_path(h),
                        "holds " + std::to_string(panels.size()) + " channels; at most " +
                            std::to_string(max_panels) + " can be drawn");

    // The samples the data files hold, each at a time a date can hold; by
    // default the picture spans them (to the end of the last sampling step).
    const std::vector<bt::span> runs = bt::stored_runs(h);
    const std::string bad_time = bt::times_out_of_range(h, runs);
    if (!bad_time.empty()) return bt::fail("plot", bt::header_path(h), bad_time);
    const bt::span sp = runs.empty() ? bt::span{} : bt::span{runs.front().first, runs.back().end};
    const std::int64_t s = h.sampling.us;
    std::int64_t data_t0 = h.date.us, last = h.date.us;
    if (!runs.empty()) {
        bt::sample_time_in_range(h, sp.first, data_t0);
        bt::sample_time_in_range(h, sp.end - 1, last);
    }
    const std::int64_t data_t1 = last <= bt::max_time_us - s ? last + s : bt::max_time_us + 1;
    const std::int64_t t0 = from_text ? from : data_t0;
    const std::int64_t t1 = to_text ? to : data_t1;
    // (Both given the wrong way round stays a usage error, below.)
    if (const std::string why =
            from_text && to_text && t1 <= t0
                ? std::string()
                : outside_the_data(h, sp, from_text ? &t0 : nullptr, to_text ? &t1 : nullptr);
        !why.empty())
        return bt::fail("plot", bt::header_path(h), why);
    if (t1 <= t0) return bt::usage_error("plot", "--to must lie after --from", usage);

    // Samples with t0 <= time <= t1, within the data set. The sampling may be
    // negative in a strange header: then time runs backwards with the index.
    std::int64_t i0 = sp.first, i1 = sp.end;
    if (s > 0) {
        const std::int64_t d0 = t0 - h.date.us, d1 = t1 - h.date.us;
        // Ceiling and floor of the quotients, without sums that could leave
        // the 64-bit range for a sampling of millennia.
        const std::int64_t c0 = d0 >= 0 ? d0 / s + (d0 % s != 0) : -((-d0) / s);
        const std::int64_t f1 = d1 >= 0 ? d1 / s : -((-d1) / s + ((-d1) % s != 0));
        i0 = std::max(i0, c0);
        i1 = std::min(i1, f1 + 1);
    }
    const double span_us = static_cast<double>(t1 - t0);
    constexpr int block = 8192;
    std::vector<double> buf(block);
    // Reads the samples of p's channel that fall into the picture; false on
    // a failure of its data file.
    auto read_panel = [&](panel& p) {
        // Only the channel's own samples need reading: the rest is missing,
        // and a line starts afresh at the first sample anyway. Its file is
        // closed when they are read, so a header of many channels does not
        // run out of file handles.
        struct closer {
            chan* c;
            ~closer() { c->stream.close(); }
        } close_after{p.c};
        bt::doing("reading", p.c->file);
        const std::int64_t lo = std::max<std::int64_t>(i0, p.c->offset);
        const std::int64_t hi = std::min<std::int64_t>(i1, std::int64_t{p.c->offset} + p.c->length);
        if (p.keep && hi > lo)
            p.cols.reserve(static_cast<std::size_t>(std::min<std::int64_t>(hi - lo, columns)));
        for (std::int64_t i = lo; i < hi; i += block) {
            const int n = static_cast<int>(std::min<std::int64_t>(block, hi - i));
            if (p.c->read(n, buf.data(), static_cast<int>(i)) > 0) return false;
            for (int j = 0; j < n; ++j) {
                const double frac = static_cast<double>(bt::sample_time(h, i + j) - t0) / span_us;
                if (frac < 0 || frac > 1) continue;
                add_sample(p, frac, buf[static_cast<std::size_t>(j)]);
            }
        }
        return true;
    };
    // Every data file is read before the picture is begun, so that a
    // damaged one leaves no picture behind.
    for (std::size_t k = 0; k < panels.size(); ++k) {
        panel& p = panels[k];
        p.keep = k < kept_panels;
        if (!read_panel(p)) return bt::fail("plot", p.c->file, bt::chan_problem(*p.c));
    }

    std::string path = bt::base_name(h.file) + ".svg";
    if (const std::string* o = a.get("--out")) path = *o;
    bt::output out;
    if (!out.open(path, err)) return bt::fail("plot", path, err);

    const int n = static_cast<int>(panels.size());
    const int height = margin_top + n * panel_height + (n - 1) * panel_gap + margin_bottom;
    const int right = margin_left + columns;
    char line[512];
    std::snprintf(line, sizeof line,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Arial, Helvetica, "
                  "sans-serif\" font-size=\"12\">\n"
                  "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
                  width, height, width, height);
    out.put(line);

    // Title: site and span; below it the data set and its sampling.
    char tb[40];
    auto when = [&](std::int64_t us) {
        return std::string(tb, static_cast<std::size_t>(bt::format_time(tb, us, ' ', 0)));
    };
    const std::string site = h.site.empty() ? bt::base_name(h.file) : h.site;
    out.put("<text x=\"" + std::to_string(margin_left) +
            "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" + bt::xml_escape(site) + "  " +
            when(t0) + " \xe2\x80\x93 " + when(t1) + " UTC</text>\n");
    out.put("<text x=\"" + std::to_string(margin_left) + "\" y=\"42\" fill=\"#555555\">" +
            bt::xml_escape(bt::base_name(h.file)) + ".bvx, sampling " +
            bt::xml_escape(h.sampling.get()) + "</text>\n");

    const time_ticks tt = choose_ticks(t0, t1);
    auto tx = [&](std::int64_t t) {
        return margin_left + static_cast<double>(t - t0) / span_us * columns;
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
        const double step = nice_step(half / 3);
        std::string grid, labels;
        const double first = std::ceil(p.lo / step) * step;
        for (int i = 0; p.any && i < 20; ++i) {
            const double v = first + i * step;
            if (v > p.hi) break;
            const double y = top + (p.hi / 2 - v / 2) / half * panel_height;
            std::snprintf(line, sizeof line,
                          "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>\n", margin_left, y,
                          right, y);
            grid += line;
            std::snprintf(line, sizeof line,
                          "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
                          margin_left - 6, y + 4, num(v, step).c_str());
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

        std::string label = bt::chan_label(*p.c);
        if (!p.c->unit.empty()) label += " [" + p.c->unit + "]";
        std::snprintf(line, sizeof line,
                      "<text transform=\"translate(20,%d) rotate(-90)\" text-anchor=\"middle\" "
                      "font-size=\"13\">",
                      top + panel_height / 2);
        out.put(line);
        out.put(bt::xml_escape(label) + "</text>\n");

        if (p.any && !p.keep) {
            // Read again, now with its columns (the value range is known).
            panel q;
            q.c = p.c;
            if (!read_panel(q)) {
                out.discard();
                return bt::fail("plot", p.c->file, bt::chan_problem(*p.c));
            }
            p.cols = std::move(q.cols);
        }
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

    // Time axis under the last panel: tick marks, times, and the date where
    // the day begins (and under the first tick).
    const int axis = margin_top + n * panel_height + (n - 1) * panel_gap;
    out.put("<g fill=\"#333333\" text-anchor=\"middle\">\n");
    for (std::size_t i = 0; i < tt.at.size(); ++i) {
        const std::int64_t t = tt.at[i];
        std::snprintf(line, sizeof line,
                      "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#888888\"/>\n",
                      tx(t), axis, tx(t), axis + 5);
        out.put(line);
        std::snprintf(line, sizeof line, "<text x=\"%.1f\" y=\"%d\">%s</text>\n", tx(t), axis + 18,
                      tick_label(t, tt.step).c_str());
        out.put(line);
        if (tt.step < bt::us_per_day && (i == 0 || t % bt::us_per_day == 0)) {
            char d[40];
            bt::format_time(d, t, ' ', 0);
            d[10] = 0;
            std::snprintf(line, sizeof line,
                          "<text x=\"%.1f\" y=\"%d\" fill=\"#555555\">%s</text>\n", tx(t),
                          axis + 33, d);
            out.put(line);
        }
    }
    std::snprintf(line, sizeof line, "<text x=\"%d\" y=\"%d\" fill=\"#555555\">time (UTC)</text>\n",
                  margin_left + columns / 2, axis + 50);
    out.put(line);
    out.put("</g>\n</svg>\n");
    if (!out.close(err)) return bt::fail("plot", out.name(), err);
    return 0;
}
