// bvxtool export: a data set as CSV or as IAGA-2002 day files.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/bvxtool.h"
#include "tools/cmd_common.h"

namespace {

const char* const usage =
    "usage: bvxtool export DATASET --format csv|iaga2002 [--out FILE|DIR]\n"
    "                      [--iaga-code CODE] [--data-type TYPE]\n"
    "\n"
    "Writes the samples of a data set (NAME.bvx or NAME) as text.\n"
    "\n"
    "  --format csv        one row per sample: ISO 8601 time (UTC), then one column\n"
    "                      per channel in header order; an empty cell is a missing\n"
    "                      sample; values carry the digits that give back the\n"
    "                      stored sample exactly. To standard output, or to --out\n"
    "                      FILE, or to DIR/NAME.csv when --out names a directory.\n"
    "  --format iaga2002   one IAGA-2002 file per UTC day the data set touches, each\n"
    "                      covering the whole day (99999.00 where there is no\n"
    "                      sample, 88888.00 for an element not recorded), into the\n"
    "                      directory --out DIR (default: the current directory).\n"
    "                      The first four channels with samples are the four\n"
    "                      elements; a one-letter channel name is the element's\n"
    "                      letter, otherwise X, Y, Z, F by position. The sampling\n"
    "                      must be one second or longer.\n"
    "  --iaga-code CODE    three letters or digits (default: the first three\n"
    "                      letters of the site, upper case)\n"
    "  --data-type TYPE    variation (default), provisional, quasi-definitive or\n"
    "                      definitive\n";

constexpr int block = 8192;

// Reads block after block of every channel over [from, to).
class block_reader {
public:
    explicit block_reader(std::vector<chan*> chans) : chans_(std::move(chans))
    {
        for (std::size_t k = 0; k < chans_.size(); ++k) bufs_.emplace_back(block);
    }
    // Fills row j of the block that starts at index i (count n); false on a
    // channel failure (failed() tells which).
    bool load(std::int64_t i, int n)
    {
        for (std::size_t k = 0; k < chans_.size(); ++k) {
            chan* c = chans_[k];
            double* b = bufs_[k].data();
            if (c == nullptr || c->code < 0 || c->code > 3) {
                std::fill(b, b + n, std::nan(""));
                continue;
            }
            if (c->read(n, b, static_cast<int>(i)) > 0) {
                failed_ = c;
                return false;
            }
        }
        return true;
    }
    double value(std::size_t k, int j) const { return bufs_[k][static_cast<std::size_t>(j)]; }
    const chan* failed() const { return failed_; }

private:
    std::vector<chan*> chans_;
    std::vector<std::vector<double>> bufs_;
    const chan* failed_ = nullptr;
};

// ---------------------------------------------------------------------------
// CSV

// Time of day for consecutive samples, with the date part rebuilt only when
// the day changes.
class row_clock {
public:
    explicit row_clock(int digits) : digits_(digits) {}
    int format(char* p, std::int64_t us)
    {
        std::int64_t day = us / bt::us_per_day;
        if (us % bt::us_per_day < 0) --day;
        if (day != day_) {
            day_ = day;
            char buf[40];
            const int n = bt::format_time(buf, day * bt::us_per_day, 'T', 0);
            prefix_.assign(buf, static_cast<std::size_t>(n - 8)); // "YYYY-MM-DDT"
        }
        std::memcpy(p, prefix_.data(), prefix_.size());
        char* q = p + prefix_.size();
        const std::int64_t tod = us - day * bt::us_per_day;
        const int s = static_cast<int>(tod / 1000000);
        const int f = static_cast<int>(tod % 1000000);
        auto two = [&](int v) {
            *q++ = static_cast<char>('0' + v / 10);
            *q++ = static_cast<char>('0' + v % 10);
        };
        two(s / 3600);
        *q++ = ':';
        two(s / 60 % 60);
        *q++ = ':';
        two(s % 60);
        if (digits_ > 0) {
            *q++ = '.';
            int v = digits_ >= 6 ? f : f / 1000;
            const int n = digits_ >= 6 ? 6 : 3;
            for (int i = n - 1; i >= 0; --i) {
                q[i] = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            q += n;
        }
        *q++ = 'Z';
        return static_cast<int>(q - p);
    }

private:
    int digits_;
    std::int64_t day_ = -1;
    std::string prefix_;
};

int export_csv(ibvx& h, const bt::parsed_args& a)
{
    std::string path = "-";
    if (const std::string* o = a.get("--out")) {
        path = *o;
        if (bt::is_directory(path)) path = bt::path_join(path, bt::base_name(h.file) + ".csv");
    }
    bt::output out;
    std::string err;
    if (!out.open(path, err)) return bt::fail("export", path, err);

    out.put("time");
    std::vector<bt::encoder> enc;
    for (const chan* c : h.chans) {
        out.put(',');
        out.put(bt::csv_field(bt::chan_label(*c)));
        enc.emplace_back(*c);
    }
    out.put('\n');

    const bt::span sp = bt::dataset_span(h);
    block_reader rd(h.chans);
    row_clock clock(bt::fraction_digits(h));
    const std::size_t row_max = 40 + h.chans.size() * 34;
    for (std::int64_t i = sp.first; i < sp.end; i += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, sp.end - i));
        if (!rd.load(i, n)) {
            out.discard();
            return bt::fail("export", rd.failed()->file, bt::chan_problem(*rd.failed()));
        }
        for (int j = 0; j < n; ++j) {
            char* p = out.reserve(row_max);
            char* q = p + clock.format(p, bt::sample_time(h, i + j));
            for (std::size_t k = 0; k < enc.size(); ++k) {
                *q++ = ',';
                const double v = rd.value(k, j);
                if (!std::isnan(v)) q += enc[k].format(q, v);
            }
            *q++ = '\n';
            out.commit(static_cast<std::size_t>(q - p));
        }
    }
    if (!out.close(err)) return bt::fail("export", out.name(), err);
    return 0;
}

// ---------------------------------------------------------------------------
// IAGA-2002

std::string fit(std::string s, std::size_t w)
{
    s.resize(w, ' ');
    return s;
}

std::string trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Header texts are plain ASCII: anything else becomes a blank.
std::string ascii(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
    return r;
}

std::string header_line(const char* label, const std::string& value)
{
    std::string r(1, ' ');
    r.append(fit(label, 23));
    r.append(fit(ascii(trim(value)), 45));
    r.append("|\n");
    return r;
}

// Writes "%10.2f" of v; 99999.00 (missing) for NaN and infinities and for
// values that do not fit in ten characters.
void put_value(char* p, double v)
{
    char buf[64];
    int n = 0;
    if (std::isfinite(v)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
        n = r.ec == std::errc() ? static_cast<int>(r.ptr - buf) : 99;
    }
    if (n == 0 || n > 10) {
        std::memcpy(buf, "99999.00", 8);
        n = 8;
    }
    std::memset(p, ' ', static_cast<std::size_t>(10 - n));
    std::memcpy(p + 10 - n, buf, static_cast<std::size_t>(n));
}

std::string seconds_text(std::int64_t us)
{
    char buf[40];
    const int n = bt::format_double(buf, static_cast<double>(us) / 1e6);
    return std::string(buf, static_cast<std::size_t>(n));
}

int export_iaga(ibvx& h, const bt::parsed_args& a)
{
    // Options first: they are usage errors whatever the data set holds.
    std::string code;
    if (const std::string* c = a.get("--iaga-code")) {
        // Checked as usage before the data set was opened.
        code = *c;
        for (char& ch : code)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    } else {
        for (const char ch : h.site) {
            if (code.size() == 3) break;
            if (ch >= 'a' && ch <= 'z')
                code += static_cast<char>(ch - 'a' + 'A');
            else if (ch >= 'A' && ch <= 'Z')
                code += ch;
        }
        if (code.empty())
            return bt::fail("export", bt::header_path(h),
                            "the site holds no letters for an IAGA code; give --iaga-code");
    }
    std::string type = "variation";
    if (const std::string* t = a.get("--data-type")) {
        type = *t;
        for (char& ch : type)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    static const char* const types[4][2] = {{"variation", "Variation"},
                                            {"provisional", "Provisional"},
                                            {"quasi-definitive", "Quasi-definitive"},
                                            {"definitive", "Definitive"}};
    int ti = 0;
    for (int i = 0; i < 4; ++i)
        if (type == types[i][0]) ti = i;

    std::string dir = ".";
    if (const std::string* o = a.get("--out")) dir = *o;
    if (!bt::is_directory(dir)) return bt::fail("export", dir, "not a directory");

    const std::int64_t s = h.sampling.us;
    if (s < 1000000)
        return bt::fail("export", bt::header_path(h),
                        "sampling " + h.sampling.get() +
                            " is shorter than the one second IAGA-2002 holds");
    const bt::span sp = bt::dataset_span(h);
    if (sp.size() == 0)
        return bt::fail("export", bt::header_path(h), "holds no samples; no file written");

    // The four element columns.
    std::vector<chan*> cols;
    for (chan* c : h.chans)
        if (c->code >= 0 && c->code <= 3 && cols.size() < 4) cols.push_back(c);
    std::string letters;
    for (std::size_t k = 0; k < 4; ++k) {
        char l = "XYZF"[k];
        if (k < cols.size()) {
            const std::string n = trim(cols[k]->name);
            if (n.size() == 1 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
                l = static_cast<char>(n[0] >= 'a' ? n[0] - 'a' + 'A' : n[0]);
        }
        letters += l;
    }
    const std::size_t recorded = cols.size();
    cols.resize(4, nullptr);

    std::string station = ascii(trim(h.site));
    if (!station.empty() && station[0] >= 'a' && station[0] <= 'z')
        station[0] = static_cast<char>(station[0] - 'a' + 'A');
    std::string sampling, interval, suffix;
    // In the largest unit that divides the sampling: "1 second", "2 days".
    static const std::pair<std::int64_t, const char*> units[] = {
        {bt::us_per_day, "day"}, {3600000000LL, "hour"}, {60000000, "minute"}};
    std::string count = seconds_text(s), unit = "second";
    for (const auto& u : units)
        if (s % u.first == 0) {
            count = std::to_string(s / u.first);
            unit = u.second;
            break;
        }
    sampling = count + " " + unit + (count == "1" ? "" : "s");
    interval = count + "-" + unit + " instantaneous";
    suffix = s == 60000000         ? "min"
             : s == 3600000000LL   ? "hor"
             : s == bt::us_per_day ? "day"
                                   : "sec";

    std::string head;
    head += header_line("Format", "IAGA-2002");
    head += header_line("Source of Data", "");
    head += header_line("Station Name", station);
    head += header_line("IAGA Code", code);
    head += header_line("Geodetic Latitude", h.latitude);
    head += header_line("Geodetic Longitude", h.longitude);
    head += header_line("Elevation", h.height);
    head += header_line("Reported", letters);
    head += header_line("Sensor Orientation", letters.substr(0, 3));
    head += header_line("Digital Sampling", sampling);
    head += header_line("Data Interval Type", interval);
    head += header_line("Data Type", types[ti][1]);
    std::string cols_line = "DATE       TIME         DOY     ";
    for (std::size_t k = 0; k < 4; ++k) cols_line += fit(code + letters[k], k < 3 ? 10 : 7);
    head += cols_line + "|\n";

    std::string lower = code;
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');

    const std::int64_t t_first = bt::sample_time(h, sp.first);
    block_reader rd(cols);
    // Ceiling of (t - date) / s: the first sample index at or after t.
    auto index_at = [&](std::int64_t t) {
        const std::int64_t d = t - h.date.us;
        return d >= 0 ? (d + s - 1) / s : -((-d) / s);
    };
    // Day after day that holds a sample time of the data set: with a
    // sampling longer than a day, the days between samples are skipped.
    for (std::int64_t day = t_first / bt::us_per_day; day >= 0;) {
        const bt::civil c = bt::to_civil(day * bt::us_per_day);
        if (c.year > 9999)
            return bt::fail("export", bt::header_path(h),
                            "reaches beyond the year 9999, which IAGA-2002 cannot write");
        char name[64];
        std::snprintf(name, sizeof name, "%s%04d%02d%02d%c%s.%s", lower.c_str(), c.year, c.month,
                      c.day, "vpqd"[ti], suffix.c_str(), suffix.c_str());
        const std::string path = bt::path_join(dir, name);
        bt::output out;
        std::string err;
        if (!out.open(path, err)) return bt::fail("export", path, err);
        out.put(head);

        const std::int64_t ia = index_at(day * bt::us_per_day);
        const std::int64_t ib = index_at((day + 1) * bt::us_per_day);
        for (std::int64_t i = ia; i < ib; i += block) {
            const int n = static_cast<int>(std::min<std::int64_t>(block, ib - i));
            // Only the part inside the data set is read; the rest is missing.
            const std::int64_t lo = std::max(i, sp.first), hi = std::min(i + n, sp.end);
            if (lo < hi && !rd.load(lo, static_cast<int>(hi - lo))) {
                out.discard();
                return bt::fail("export", rd.failed()->file, bt::chan_problem(*rd.failed()));
            }
            for (int j = 0; j < n; ++j) {
                const std::int64_t idx = i + j;
                const bool in = idx >= lo && idx < hi;
                char* p = out.reserve(72);
                bt::format_time(p, bt::sample_time(h, idx), ' ', 3);
                std::snprintf(p + 23, 8, " %03d   ", c.doy);
                for (std::size_t k = 0; k < 4; ++k) {
                    if (k >= recorded) {
                        std::memcpy(p + 30 + 10 * k, "  88888.00", 10);
                        continue;
                    }
                    put_value(p + 30 + 10 * k,
                              in ? rd.value(k, static_cast<int>(idx - lo)) : std::nan(""));
                }
                p[70] = '\n';
                out.commit(71);
            }
        }
        if (!out.close(err)) return bt::fail("export", path, err);
        const std::int64_t next_day = ib < sp.end ? bt::sample_time(h, ib) / bt::us_per_day : -1;
        day = next_day > day ? next_day : -1;
    }
    return 0;
}

} // namespace

int cmd_export(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    if (!bt::parse_args(
            args,
            {{"--format", true}, {"--out", true}, {"--iaga-code", true}, {"--data-type", true}}, a,
            err))
        return bt::usage_error("export", err, usage);
    if (a.help) return bt::print_help(usage);
    if (a.positional.size() != 1)
        return bt::usage_error(
            "export", a.positional.empty() ? "no data set given" : "one data set only", usage);
    const std::string* format = a.get("--format");
    if (format == nullptr) return bt::usage_error("export", "--format is required", usage);
    const bool csv = *format == "csv";
    if (!csv && *format != "iaga2002")
        return bt::usage_error("export", "unknown format " + *format, usage);
    if (csv && (a.has("--iaga-code") || a.has("--data-type")))
        return bt::usage_error("export", "--iaga-code and --data-type belong to iaga2002", usage);
    if (const std::string* c = a.get("--iaga-code")) {
        bool ok = c->size() == 3;
        for (const char ch : *c)
            ok = ok &&
                 ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'));
        if (!ok)
            return bt::usage_error("export", "--iaga-code wants three letters or digits", usage);
    }
    if (const std::string* t = a.get("--data-type")) {
        std::string v = *t;
        for (char& ch : v)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (v != "variation" && v != "provisional" && v != "quasi-definitive" && v != "definitive")
            return bt::usage_error("export", "unknown data type " + *t, usage);
    }

    ibvx h;
    if (!bt::open_dataset(h, a.positional[0], err))
        return bt::fail("export", bt::header_path(h), err);
    return csv ? export_csv(h, a) : export_iaga(h, a);
}
