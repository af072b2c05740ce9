// bvxtool export --format iaga2002: one IAGA-2002 file per UTC day (per
// month for hourly values, per year for daily ones), each covering its whole
// period, with the element columns chosen by channel name or carried by the
// data set.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/cmd_args.h"
#include "tools/cmd_channels.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_export.h"
#include "tools/cmd_iaga_elements.h"
#include "tools/cmd_iaga_header.h"
#include "tools/cmd_number.h"
#include "tools/cmd_output.h"
#include "tools/cmd_time.h"

const char* const bt::iaga_options[] = {"--elements",      "--source",    "--station-name",
                                        "--latitude",      "--longitude", "--elevation",
                                        "--interval-type", "--comment",   nullptr};

namespace {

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

std::string header_line(const std::string& label, const std::string& value)
{
    std::string r(1, ' ');
    r.append(fit(ascii(trim(label)), 23));
    r.append(fit(ascii(trim(value)), 45));
    r.append("|\n");
    return r;
}

// Writes "%10.2f" of v; 99999.00 (missing) for NaN, and also for every value
// whose text a reader would take for a code (88888.00 is "not recorded",
// 99999.00 missing, and readers take all from 88888 up in magnitude as
// such): the text reads as 88888 or more, or is no number (an infinity).
// Those are counted in *unwritable; the wider texts, which would touch the
// column before, are among them. -0.00 is written 0.00.
void put_value(char* p, double v, std::int64_t* unwritable)
{
    char buf[64];
    int n = 0;
    if (!std::isnan(v)) {
        if (std::isfinite(v)) {
            const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
            n = r.ec == std::errc() ? static_cast<int>(r.ptr - buf) : 99;
        }
        if (n == 5 && std::memcmp(buf, "-0.00", 5) == 0) std::memmove(buf, buf + 1, --n);
        // The digits without the sign: "ddddd.dd" reads as 88888 or more
        // when it is longer or, as long, not below "88888.00".
        const int neg = n > 0 && buf[0] == '-';
        const int digits = n - neg;
        if (n == 0 || digits > 8 || (digits == 8 && std::memcmp(buf + neg, "88888.00", 8) >= 0)) {
            ++*unwritable;
            n = 0;
        }
    }
    if (n == 0) {
        std::memcpy(buf, "99999.00", 8);
        n = 8;
    }
    std::memset(p, ' ', static_cast<std::size_t>(10 - n));
    std::memcpy(p + 10 - n, buf, static_cast<std::size_t>(n));
}

// " # text" comment lines of the header, the text wrapped at 66 characters;
// an empty or blank text is one empty comment line.
std::string comment_lines(const std::string& text)
{
    std::string r, t = ascii(trim(text));
    do {
        std::size_t n = t.size() <= 66 ? t.size() : t.rfind(' ', 66);
        if (n == std::string::npos || (n == 0 && !t.empty())) n = 66;
        r += " # " + fit(t.substr(0, n), 66) + "|\n";
        t = trim(t.substr(n));
    } while (!t.empty());
    return r;
}

std::string seconds_text(std::int64_t us)
{
    char buf[40];
    const int n = bt::format_double(buf, static_cast<double>(us) / 1e6);
    return std::string(buf, static_cast<std::size_t>(n));
}

// The twelve header records every IAGA-2002 file begins with, in order.
const char* const standard_labels[] = {
    "Format",           "Source of Data",     "Station Name",
    "IAGA Code",        "Geodetic Latitude",  "Geodetic Longitude",
    "Elevation",        "Reported",           "Sensor Orientation",
    "Digital Sampling", "Data Interval Type", "Data Type"};

bool is_standard_label(const std::string& label)
{
    const std::string key = bt::iaga_label_key(label);
    for (const char* l : standard_labels)
        if (bt::iaga_label_key(l) == key) return true;
    return false;
}

// The files of an export: one per UTC day, or per month (hourly values) or
// per year (daily values), as observatories deliver them.
enum class period { day, month, year };

// The first day (day number) of the period that holds day d, and of the next.
std::pair<std::int64_t, std::int64_t> period_of(period p, std::int64_t d)
{
    if (p == period::day) return {d, d + 1};
    const bt::civil c = bt::to_civil(d * bt::us_per_day);
    if (p == period::month)
        return {DT::absDay(1, c.month, c.year),
                c.month == 12 ? DT::absDay(1, 1, c.year + 1) : DT::absDay(1, c.month + 1, c.year)};
    return {DT::absDay(1, 1, c.year), DT::absDay(1, 1, c.year + 1)};
}

} // namespace

std::string bt::iaga_code_of(const std::string& text)
{
    std::string code;
    for (char ch : text) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return "";
        code += ch;
    }
    return code.size() == 3 ? code : "";
}

int bt::export_iaga(bt::export_source& in, const bt::parsed_args& a, const char* usage)
{
    bvx_series& s = in.series;
    // The IAGA-2002 header records the (first) data set carries, if any.
    bt::iaga_header carried;
    const bool has_records = s.set_count() > 0 && bt::iaga_header_read(s.set(0).comment, carried);
    // Options first: they are usage errors whatever the data set holds.
    std::string code;
    if (const std::string* c = a.get("--iaga-code")) {
        // Checked as usage before the data set was opened.
        code = bt::iaga_code_of(*c);
    } else if (const std::string* r = carried.find("IAGA Code");
               r != nullptr && !bt::iaga_code_of(*r).empty()) {
        code = bt::iaga_code_of(*r);
    } else {
        // The site's first three letters or digits; never a shorter code.
        for (const char ch : in.site) {
            if (code.size() == 3) break;
            if (ch >= 'a' && ch <= 'z')
                code += static_cast<char>(ch - 'a' + 'A');
            else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
                code += ch;
        }
        if (code.size() < 3)
            return bt::fail("export", in.subject,
                            "the site \"" + in.site +
                                "\" gives fewer than three letters or digits for the IAGA "
                                "code; give one with --iaga-code");
    }
    static const char* const types[4][2] = {{"variation", "Variation"},
                                            {"provisional", "Provisional"},
                                            {"quasi-definitive", "Quasi-definitive"},
                                            {"definitive", "Definitive"}};
    // The type: --data-type, else the carried Data Type record, else
    // variation.
    int ti = 0;
    if (const std::string* t = a.get("--data-type")) {
        std::string type = *t;
        for (char& ch : type)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        for (int i = 0; i < 4; ++i)
            if (type == types[i][0]) ti = i;
    } else if (const std::string* r = carried.find("Data Type"); r != nullptr && !r->empty()) {
        const char first = static_cast<char>(std::tolower(static_cast<unsigned char>((*r)[0])));
        for (int i = 0; i < 4; ++i)
            if (first == types[i][0][0]) ti = i;
    }

    std::string dir = ".";
    if (const std::string* o = a.get("--out")) dir = *o;
    if (!bt::is_directory(dir)) return bt::fail("export", dir, "not a directory");

    const std::int64_t sampling_us = s.sampling_us();
    DT::time sampling_time;
    sampling_time.us = sampling_us;
    if (sampling_us < 1000000)
        return bt::fail("export", in.subject,
                        "sampling " + sampling_time.get() +
                            " is shorter than the one second IAGA-2002 holds");
    // Files only for the days (months, years) that hold a sample index of a
    // data file.
    const std::vector<bvx_series::run> runs = s.runs();
    if (runs.empty()) return bt::fail("export", in.subject, "holds no samples; no file written");
    if (const std::string bad = s.times_problem(); !bad.empty()) return bt::fail("export", bad);
    const bvx_series::run sp{runs.front().first, runs.back().end};

    // The four element columns: those the carried data header names, else
    // by channel name.
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < s.channels().size(); ++k)
        if (s.channels()[k].samples) candidates.push_back(k);
    std::string why;
    if (const std::string* list = a.get("--channels"))
        if (!bt::pick_channels(s, *list, candidates, why))
            return bt::fail("export", in.subject, why);
    bt::iaga_elements el;
    const bool own_columns =
        has_records && !a.has("--elements") &&
        bt::carried_iaga_elements(s, candidates, carried.columns, code, el, why) == 0;
    if (!own_columns) {
        const int chosen = bt::choose_iaga_elements(s, candidates, a.get("--elements"), el, why);
        if (chosen != 0)
            return chosen == 2 ? bt::usage_error("export", why, usage)
                               : bt::fail("export", in.subject, why);
        for (std::size_t k = 0; k < 4; ++k) el.names.push_back(code + el.letters[k]);
    }
    const std::vector<int>& cols = el.cols;

    std::string station = ascii(trim(in.site));
    if (!station.empty() && station[0] >= 'a' && station[0] <= 'z')
        station[0] = static_cast<char>(station[0] - 'a' + 'A');
    auto option_or = [&](const char* name, const std::string& dflt) {
        const std::string* v = a.get(name);
        return v != nullptr ? *v : dflt;
    };
    std::string sampling, interval, suffix;
    // In the largest unit that divides the sampling: "1 second", "2 days".
    static const std::pair<std::int64_t, const char*> units[] = {
        {bt::us_per_day, "day"}, {3600000000LL, "hour"}, {60000000, "minute"}};
    std::string count = seconds_text(sampling_us), unit = "second";
    for (const auto& u : units)
        if (sampling_us % u.first == 0) {
            count = std::to_string(sampling_us / u.first);
            unit = u.second;
            break;
        }
    sampling = count + " " + unit + (count == "1" ? "" : "s");
    interval = count + "-" + unit + " instantaneous";
    suffix = sampling_us == 60000000         ? "min"
             : sampling_us == 3600000000LL   ? "hor"
             : sampling_us == bt::us_per_day ? "day"
                                             : "sec";
    const period per = suffix == "hor"   ? period::month
                       : suffix == "day" ? period::year
                                         : period::day;

    // The header of a file: the options, else the records carried by the
    // data set that holds the file's first day, else what the data set
    // says; latitude, longitude and elevation from its header fields. Then
    // the other records it carries and its comment records, in their order.
    auto head_of = [&](const ibvx& h) {
        bt::iaga_header r;
        if (!bt::iaga_header_read(h.comment, r)) r = bt::iaga_header();
        auto carried_or = [&](const char* label, const std::string& dflt) {
            const std::string* v = r.find(label);
            return v != nullptr ? *v : dflt;
        };
        std::string reported = el.letters;
        if (own_columns) {
            reported.clear();
            for (const std::string& n : el.names) reported += bt::iaga_column_element(n, code);
        }
        std::string head;
        head += header_line("Format", "IAGA-2002");
        head +=
            header_line("Source of Data", option_or("--source", carried_or("Source of Data", "")));
        head += header_line("Station Name",
                            option_or("--station-name", carried_or("Station Name", station)));
        head += header_line("IAGA Code", code);
        head += header_line("Geodetic Latitude", option_or("--latitude", h.latitude));
        head += header_line("Geodetic Longitude", option_or("--longitude", h.longitude));
        head += header_line("Elevation", option_or("--elevation", h.height));
        head += header_line("Reported", own_columns ? carried_or("Reported", reported) : reported);
        head += header_line("Sensor Orientation",
                            carried_or("Sensor Orientation", el.letters.substr(0, 3)));
        head += header_line("Digital Sampling", carried_or("Digital Sampling", sampling));
        head +=
            header_line("Data Interval Type",
                        option_or("--interval-type", carried_or("Data Interval Type", interval)));
        head +=
            header_line("Data Type", a.has("--data-type") ? std::string(types[ti][1])
                                                          : carried_or("Data Type", types[ti][1]));
        for (const auto& rec : r.records)
            if (!is_standard_label(rec.first)) head += header_line(rec.first, rec.second);
        for (const std::string& c : r.comments) head += comment_lines(c);
        for (const auto& o : a.options)
            if (o.first == "--comment") head += comment_lines(o.second);
        std::string cols_line = "DATE       TIME         DOY     ";
        for (std::size_t k = 0; k < 4; ++k) cols_line += fit(ascii(el.names[k]), k < 3 ? 10 : 7);
        return head + cols_line + "|\n";
    };
    // The time of each data set's last stored sample: the data set of a
    // file is the first (by first sample) that has not ended before the
    // file's first day begins.
    std::vector<std::int64_t> set_last;
    for (std::size_t j = 0; j < s.set_count(); ++j) set_last.push_back(s.time_of(s.set_end(j) - 1));

    std::string lower = code;
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');

    const std::int64_t t_first = s.time_of(sp.first);
    std::int64_t unwritable = 0;
    bt::series_block rd(s, cols, bt::export_block);
    // Ceiling of (t - origin) / sampling: the first sample index at or after t.
    auto index_at = [&](std::int64_t t) {
        const std::int64_t d = t - s.origin_us();
        return d >= 0 ? d / sampling_us + (d % sampling_us != 0) : -((-d) / sampling_us);
    };
    // Period after period that holds a sample index of a data file: the
    // periods between (a sampling longer than a day, gaps between channels'
    // runs or data sets) are skipped.
    std::size_t run = 0; // the run that holds or follows the next index
    for (std::int64_t day = t_first / bt::us_per_day; day >= 0;) {
        const auto [pa, pb] = period_of(per, day);
        const bt::civil c = bt::to_civil(pa * bt::us_per_day);
        if (c.year > 9999)
            return bt::fail("export", in.subject,
                            "reaches beyond the year 9999, which IAGA-2002 cannot write");
        char date[16];
        if (per == period::day)
            std::snprintf(date, sizeof date, "%04d%02d%02d", c.year, c.month, c.day);
        else if (per == period::month)
            std::snprintf(date, sizeof date, "%04d%02d", c.year, c.month);
        else
            std::snprintf(date, sizeof date, "%04d", c.year);
        char name[64];
        std::snprintf(name, sizeof name, "%s%s%c%s.%s", lower.c_str(), date, "vpqd"[ti],
                      suffix.c_str(), suffix.c_str());
        const std::string path = bt::path_join(dir, name);
        bt::output out;
        std::string err;
        if (!out.open(path, err)) return bt::fail("export", path, err);
        std::size_t holder = 0;
        while (holder + 1 < s.set_count() && set_last[holder] < pa * bt::us_per_day) ++holder;
        out.put(head_of(s.set(holder)));

        const std::int64_t ia = index_at(pa * bt::us_per_day);
        const std::int64_t ib = index_at(pb * bt::us_per_day);
        std::int64_t row_day = pa;
        int doy = c.doy;
        for (std::int64_t i = ia; i < ib && !out.failed(); i += bt::export_block) {
            const int n = static_cast<int>(std::min<std::int64_t>(bt::export_block, ib - i));
            // Only the part inside the stored runs' hull is read; the rest is
            // missing.
            const std::int64_t lo = std::max(i, sp.first), hi = std::min(i + n, sp.end);
            if (lo < hi && !rd.load(lo, static_cast<int>(hi - lo))) {
                out.discard();
                return bt::fail("export", s.error());
            }
            for (int j = 0; j < n; ++j) {
                const std::int64_t idx = i + j;
                const bool inside = idx >= lo && idx < hi;
                const std::int64_t t = s.time_of(idx);
                if (t / bt::us_per_day != row_day) {
                    row_day = t / bt::us_per_day;
                    doy = bt::to_civil(t).doy;
                }
                char* p = out.reserve(72);
                bt::format_time(p, t, ' ', 3);
                std::snprintf(p + 23, 8, " %03d   ", doy);
                for (std::size_t k = 0; k < 4; ++k) {
                    if (cols[k] < 0) {
                        std::memcpy(p + 30 + 10 * k, "  88888.00", 10);
                        continue;
                    }
                    put_value(p + 30 + 10 * k,
                              inside ? rd.value(k, static_cast<int>(idx - lo)) * el.factors[k]
                                     : std::nan(""),
                              &unwritable);
                }
                p[70] = '\n';
                out.commit(71);
            }
        }
        if (!out.close(err)) return bt::fail("export", path, err);
        while (run < runs.size() && runs[run].end <= ib) ++run;
        const std::int64_t next_day =
            run < runs.size() ? s.time_of(std::max(ib, runs[run].first)) / bt::us_per_day : -1;
        day = next_day >= pb ? next_day : -1;
    }
    if (unwritable > 0)
        std::fprintf(stderr,
                     "bvxtool export: %s: %lld values that IAGA-2002 cannot hold written as "
                     "99999.00\n",
                     in.subject.c_str(), static_cast<long long>(unwritable));
    return 0;
}
