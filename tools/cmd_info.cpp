// bvxtool info: the header in a readable form and per-channel statistics.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_time.h"
#include "tools/cmd_number.h"
#include "tools/cmd_escape.h"
#include "tools/cmd_output.h"

namespace {

const char* const usage =
    "usage: bvxtool info DATASET [--json]\n"
    "\n"
    "Shows the header of a data set (NAME.bvx or NAME): site, position, start,\n"
    "end (time of the last sample), sampling, length, and per channel its\n"
    "unit, sample type, offset and length, the count and share of missing\n"
    "samples over the data set's length, minimum, maximum and mean.\n"
    "\n"
    "  --json    one JSON object instead of the text form; latitude, longitude\n"
    "            and height are given as written (strings) and as numbers\n"
    "            (latitude_value, ...: null when empty or not a number)\n";

struct stats {
    std::int64_t missing = 0;
    std::int64_t total = 0;
    double min = 0, max = 0, sum = 0;
    bool failed = false;
    std::string problem;
    std::int64_t valid() const { return total - missing; }
};

stats channel_stats(chan& c, const bt::span& sp, std::vector<double>& buf)
{
    stats s;
    s.total = sp.size();
    if (c.code < 0 || c.code > 3) {
        // "txt" channels hold no samples: every position counts as missing.
        s.missing = s.total;
        return s;
    }
    // Outside its data file a channel has only missing samples: count them
    // without reading.
    const std::int64_t lo = std::max<std::int64_t>(sp.first, c.offset);
    const std::int64_t hi = std::min<std::int64_t>(sp.end, std::int64_t{c.offset} + c.length);
    s.missing = s.total - std::max<std::int64_t>(0, hi - lo);
    const int block = static_cast<int>(buf.size());
    bool any = false;
    for (std::int64_t i = lo; i < hi; i += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, hi - i));
        if (c.read(n, buf.data(), static_cast<int>(i)) > 0) {
            s.failed = true;
            s.problem = bt::chan_problem(c);
            return s;
        }
        for (int j = 0; j < n; ++j) {
            const double v = buf[static_cast<std::size_t>(j)];
            if (std::isnan(v)) {
                ++s.missing;
                continue;
            }
            if (!any || v < s.min) s.min = v;
            if (!any || v > s.max) s.max = v;
            any = true;
            s.sum += v;
        }
    }
    return s;
}

std::string exact(const chan& c, double v)
{
    char buf[40];
    return std::string(buf, static_cast<std::size_t>(bt::encoder(c).format(buf, v)));
}

// JSON has no infinities or NaN: null stands for them.
std::string shortest(double v)
{
    if (!std::isfinite(v)) return "null";
    char buf[40];
    return std::string(buf, static_cast<std::size_t>(bt::format_double(buf, v)));
}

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
    line("end", sp.size() > 0 ? when(bt::sample_time(h, sp.end - 1)) + "  (last sample)" : "");
    line("sampling", h.sampling.get());
    line("length", std::to_string(sp.size()) + " samples");
    std::string comment = h.comment;
    while (!comment.empty() && (comment.back() == ' ' || comment.back() == '\n' ||
                                comment.back() == '\r' || comment.back() == '\t'))
        comment.pop_back();
    for (std::size_t p = 0; (p = comment.find('\n', p)) != std::string::npos; p += 12)
        comment.replace(p, 1, "\n           ");
    line("comment", comment);
    line("channels", std::to_string(h.chans.size()));
    if (h.chans.empty()) return;

    const std::vector<std::string> head = {"channel", "name",    "unit",    "type",
                                           "offset",  "length",  "missing", "share",
                                           "minimum", "maximum", "mean"};
    const bool right[] = {true, false, false, false, true, true, true, true, true, true, true};
    std::vector<std::vector<std::string>> rows;
    rows.push_back(head);
    for (std::size_t k = 0; k < h.chans.size(); ++k) {
        const chan& c = *h.chans[k];
        const stats& s = st[k];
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
            std::snprintf(share, sizeof share, "%.2f%%",
                          s.total > 0 ? 100.0 * static_cast<double>(s.missing) /
                                            static_cast<double>(s.total)
                                      : 0.0);
            r.push_back(std::to_string(s.missing));
            r.push_back(share);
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
    const bool negative = t.front() == '-';
    if (t.front() == '+' || t.front() == '-') t.remove_prefix(1);
    // A number starts with a digit or the point (from_chars alone would
    // also take "inf" and "nan").
    if (t.empty() || !((t.front() >= '0' && t.front() <= '9') || t.front() == '.')) return "null";
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return "null";
    return shortest(negative ? -v : v);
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
    out.put("  \"end\": " +
            (sp.size() > 0 ? str(bt::iso_time(bt::sample_time(h, sp.end - 1), digits))
                           : std::string("null")) +
            ",\n");
    out.put("  \"sampling\": " + str(h.sampling.get()) + ",\n");
    out.put("  \"sampling_seconds\": " + shortest(static_cast<double>(h.sampling.us) / 1e6) +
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
        if (s.failed) {
            out.put(", \"error\": " + str(s.problem) + "}");
            continue;
        }
        const bool any = s.valid() > 0;
        out.put(", \"missing\": " + std::to_string(s.missing) + ", \"missing_share\": " +
                shortest(s.total > 0 ? static_cast<double>(s.missing) / static_cast<double>(s.total)
                                     : 0.0) +
                ", \"min\": " + (any && std::isfinite(s.min) ? exact(c, s.min) : "null") +
                ", \"max\": " + (any && std::isfinite(s.max) ? exact(c, s.max) : "null") +
                ", \"mean\": " + (any ? shortest(s.sum / static_cast<double>(s.valid())) : "null") +
                "}");
    }
    out.put(h.chans.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

} // namespace

int cmd_info(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    if (!bt::parse_args(args, {{"--json", false}}, a, err))
        return bt::usage_error("info", err, usage);
    if (a.help) return bt::print_help(usage);
    if (a.positional.size() != 1)
        return bt::usage_error(
            "info", a.positional.empty() ? "no data set given" : "one data set only", usage);

    ibvx h;
    if (!bt::open_dataset(h, a.positional[0], err))
        return bt::fail("info", bt::header_path(h), err);

    const bt::span sp = bt::dataset_span(h);
    std::vector<stats> st;
    std::vector<double> buf(8192);
    st.reserve(h.chans.size());
    for (chan* c : h.chans) {
        bt::doing("reading", c->file);
        st.push_back(channel_stats(*c, sp, buf));
        c->stream.close(); // read once: a header of many channels keeps no file open
    }

    bt::output out;
    out.open("-", err);
    if (a.has("--json"))
        print_json(out, h, sp, st);
    else
        print_text(out, h, sp, st);
    if (!out.close(err)) return bt::fail("info", out.name(), err);

    int rc = 0;
    for (std::size_t k = 0; k < h.chans.size(); ++k)
        if (st[k].failed) rc = bt::fail("info", h.chans[k]->file, st[k].problem);
    return rc;
}
