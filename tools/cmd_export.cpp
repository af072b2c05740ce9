// bvxtool export: the samples of a data set, or of a time range across the
// data sets of one site and sampling, as CSV or as IAGA-2002 day files
// (miniSEED: cmd_export_miniseed.cpp). Everything is read through the
// data-file library's series reader.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/bvxtool.h"
#include "tools/cmd_channels.h"
#include "tools/cmd_args.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_time.h"
#include "tools/cmd_number.h"
#include "tools/cmd_escape.h"
#include "tools/cmd_output.h"
#include "tools/cmd_export_miniseed.h"
#include "tools/cmd_iaga_elements.h"
#include "tools/cmd_iaga_header.h"
#include "tools/cmd_series.h"

namespace {

const char* const usage_head =
    "usage: bvxtool export SOURCE... --format csv|iaga2002|miniseed [--out FILE|DIR]\n"
    "                      [--site NAME] [--sampling D] [--from T] [--to T]\n"
    "                      [--recursive] [--channels LIST]\n"
    "                      [IAGA-2002 or miniSEED options]\n"
    "\n"
    "Writes the samples of a data set, or of a time range across the data sets of\n"
    "one site and sampling read as one series, as text, or as miniSEED. Where two\n"
    "data sets hold the same sample they must agree. With several data sets --out\n"
    "is needed (a file for csv and miniseed: - is standard output for csv).\n"
    "\n";
const char* const usage_tail =
    "  --channels LIST     the channels to write, by name or by the header's channel\n"
    "                      number, comma-separated, in the order given (for\n"
    "                      iaga2002: the channels the elements are chosen from)\n"
    "  --format csv        one row per sample that some data set stores: ISO 8601\n"
    "                      time (UTC), then one column per channel in header order\n"
    "                      (of several data sets: the earliest's, then the others'\n"
    "                      new names); an empty cell is a missing sample; values\n"
    "                      carry the digits that give back the stored sample\n"
    "                      exactly (the shortest text of the value where the data\n"
    "                      sets store a channel differently). To standard output,\n"
    "                      or to --out FILE, or to DIR/NAME.csv when --out names a\n"
    "                      directory.\n"
    "  --format iaga2002   one IAGA-2002 file per UTC day that holds a sample, each\n"
    "                      covering the whole day (99999.00 where there is no\n"
    "                      sample, 88888.00 for an element not recorded), into the\n"
    "                      directory --out DIR (default: the current directory).\n"
    "                      Elements are chosen by channel name, never by position:\n"
    "                      a channel named X, Y, Z, F, H, D, E or G (any case, or\n"
    "                      as Bx) is that element; the columns are the first of\n"
    "                      XYZ, HDZ, HEZ, DHZ whose three channels are present,\n"
    "                      then F or G (else 88888.00). Values in nT, D in minutes\n"
    "                      of arc; a value that would read as 88888 or more in\n"
    "                      magnitude (a code to readers) or too wide for its\n"
    "                      column is 99999.00 (counted on standard error). The\n"
    "                      sampling must be one second or longer. A data set\n"
    "                      that carries IAGA-2002 header records (import-iaga2002,\n"
    "                      filter) is written with them and its own columns.\n"
    "                      Hourly values: one file per month; daily: per year.\n"
    "  --elements LIST     choose the elements: XYZF, or X=NAME,Y=NAME,Z=NAME[,F=NAME]\n"
    "  --iaga-code CODE    three letters or digits (default: the first three\n"
    "                      letters or digits of the site, upper case)\n"
    "  --data-type TYPE    variation (default, or the data set's own Data Type\n"
    "                      record), provisional, quasi-definitive or definitive\n"
    "  --source TEXT, --station-name TEXT, --latitude DEG, --longitude DEG,\n"
    "  --elevation M, --interval-type TEXT   header lines (latitude, longitude and\n"
    "                      elevation default to the header of the data set that\n"
    "                      holds the day)\n"
    "  --comment TEXT      a comment line of the header (repeatable)\n"
    "  --format miniseed   one miniSEED file (--out FILE, or DIR/NAME.mseed; default\n"
    "                      NAME.mseed here): one trace per channel, big-endian\n"
    "                      records, quality D; a gap starts a new record series\n"
    "                      (midnight and the edge between data sets do not).\n"
    "                      Integer channels are written as the stored number minus\n"
    "                      the type's middle (physical = sample x scale x\n"
    "                      sensitivity + base), in Steim-2 (u4 stretches that\n"
    "                      Steim-2 cannot hold as 32-bit integers); f4 channels as\n"
    "                      32-bit floats when scale x sensitivity is 1 and base 0,\n"
    "                      else as 64-bit floats of the physical values (so too a\n"
    "                      channel the data sets store with different types or\n"
    "                      mappings).\n"
    "  --float             64-bit floats of the physical values for every channel\n"
    "  --record-length N   record length in bytes, a power of two 256..65536 (4096)\n"
    "  --network NN        SEED network code (default XX, for unregistered data)\n"
    "  --station CODE      SEED station (default: the site, upper case, if it is\n"
    "                      1 to 5 letters or digits)\n"
    "  --location LL       SEED location code (default empty)\n"
    "  --code NAME=CCC     SEED channel code of a channel (repeatable); by default\n"
    "                      X, Y, Z are ?FN ?FE ?FZ, E1..E4 ?QN ?QE ?Q1 ?Q2, TE ?KI,\n"
    "                      TH ?KO, battery ?EP, with ? = L (1 s), V (10 s), U (100 s)\n";
const std::string usage_text = std::string(usage_head) + bt::series_usage + usage_tail;
const char* const usage = usage_text.c_str();

// Options that only IAGA-2002 takes (besides --iaga-code and --data-type).
const char* const iaga_options[] = {"--elements",      "--source",    "--station-name",
                                    "--latitude",      "--longitude", "--elevation",
                                    "--interval-type", "--comment",   nullptr};

constexpr int block = 8192;

// Rows per block for a number of channels: 8192, fewer with many channels, so
// that the buffers (a double per channel and row) stay within 4 MiB however
// many channel sections a header holds.
int block_rows(std::size_t channels)
{
    return static_cast<int>(std::clamp<std::size_t>(
        (std::size_t{4} << 20) / sizeof(double) / std::max<std::size_t>(channels, 1), 1, block));
}

// The chosen channels of a series (-1: none, all missing) read block by
// block: physical values, NaN where missing, and for a channel without
// binary samples.
class series_block {
public:
    series_block(bvx_series& s, std::vector<int> chans, int rows)
        : s_(s), chans_(std::move(chans)), rows_(static_cast<std::size_t>(rows)),
          buf_(chans_.size() * rows_)
    {
    }
    // Reads n (at most rows) values of each channel from series index i;
    // false on a failure (the series' error() says what).
    bool load(std::int64_t i, int n)
    {
        for (std::size_t k = 0; k < chans_.size(); ++k) {
            double* b = buf_.data() + k * rows_;
            const int c = chans_[k];
            if (c < 0 || !s_.channels()[static_cast<std::size_t>(c)].samples)
                std::fill(b, b + n, std::nan(""));
            else if (!s_.read(static_cast<std::size_t>(c), i, n, b))
                return false;
        }
        return true;
    }
    double value(std::size_t k, int j) const
    {
        return buf_[k * rows_ + static_cast<std::size_t>(j)];
    }

private:
    bvx_series& s_;
    std::vector<int> chans_;
    std::size_t rows_;
    std::vector<double> buf_;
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

int export_csv(bt::export_source& in, const bt::parsed_args& a)
{
    bvx_series& s = in.series;
    std::string path = "-";
    if (const std::string* o = a.get("--out")) {
        path = *o;
        if (bt::is_directory(path)) path = bt::path_join(path, in.name + ".csv");
    }
    // Rows only for the sample indices the data files hold, each time a date.
    const std::vector<bvx_series::run> runs = s.runs();
    if (const std::string bad = s.times_problem(); !bad.empty()) return bt::fail("export", bad);
    std::string err;
    std::vector<std::size_t> chans;
    for (std::size_t k = 0; k < s.channels().size(); ++k) chans.push_back(k);
    if (const std::string* list = a.get("--channels"))
        if (!bt::pick_channels(s, *list, chans, err)) return bt::fail("export", in.subject, err);
    bt::output out;
    if (!out.open(path, err)) return bt::fail("export", path, err);

    // Exact texts where every data set stores a channel alike, else the
    // shortest text of the value.
    out.put("time");
    std::vector<std::optional<bt::encoder>> enc;
    for (const std::size_t k : chans) {
        const bvx_series::channel& c = s.channels()[k];
        out.put(',');
        out.put(bt::csv_field(c.label));
        enc.push_back(c.format != nullptr ? std::optional<bt::encoder>(*c.format) : std::nullopt);
    }
    out.put('\n');

    const int rows = block_rows(chans.size());
    series_block rd(s, std::vector<int>(chans.begin(), chans.end()), rows);
    row_clock clock(bt::fraction_digits(s.origin_us(), s.sampling_us()));
    // A row is written in pieces (time, then cell by cell), as a row of many
    // channels can be longer than the output's buffer.
    for (std::size_t r = 0; r < runs.size() && !out.failed(); ++r) {
        for (std::int64_t i = runs[r].first; i < runs[r].end && !out.failed(); i += rows) {
            const int n = static_cast<int>(std::min<std::int64_t>(rows, runs[r].end - i));
            if (!rd.load(i, n)) {
                out.discard();
                return bt::fail("export", s.error());
            }
            for (int j = 0; j < n; ++j) {
                char* p = out.reserve(40);
                out.commit(static_cast<std::size_t>(clock.format(p, s.time_of(i + j))));
                for (std::size_t k = 0; k < enc.size(); ++k) {
                    char* q = out.reserve(40);
                    *q = ',';
                    const double v = rd.value(k, j);
                    const int w = std::isnan(v) ? 0
                                  : enc[k]      ? enc[k]->format(q + 1, v)
                                                : bt::format_double(q + 1, v);
                    out.commit(1 + static_cast<std::size_t>(w));
                }
                out.put('\n');
            }
        }
    }
    // A failed write ends the export at once; close reports it.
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

// Three letters or digits, upper-cased; "" when text is no such code.
std::string iaga_code_of(const std::string& text)
{
    std::string code;
    for (char ch : text) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return "";
        code += ch;
    }
    return code.size() == 3 ? code : "";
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

int export_iaga(bt::export_source& in, const bt::parsed_args& a)
{
    bvx_series& s = in.series;
    // The IAGA-2002 header records the (first) data set carries, if any.
    bt::iaga_header carried;
    const bool has_records = s.set_count() > 0 && bt::iaga_header_read(s.set(0).comment, carried);
    // Options first: they are usage errors whatever the data set holds.
    std::string code;
    if (const std::string* c = a.get("--iaga-code")) {
        // Checked as usage before the data set was opened.
        code = iaga_code_of(*c);
    } else if (const std::string* r = carried.find("IAGA Code");
               r != nullptr && !iaga_code_of(*r).empty()) {
        code = iaga_code_of(*r);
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
        head += header_line("Data Type", types[ti][1]);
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
    series_block rd(s, cols, block);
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
        for (std::int64_t i = ia; i < ib && !out.failed(); i += block) {
            const int n = static_cast<int>(std::min<std::int64_t>(block, ib - i));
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

} // namespace

int cmd_export(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    std::vector<bt::option_spec> known = {{"--format", true},
                                          {"--out", true},
                                          {"--iaga-code", true},
                                          {"--data-type", true},
                                          {"--channels", true}};
    for (const char* const* o = iaga_options; *o; ++o) known.push_back({*o, true});
    for (const char* const* o = bt::miniseed_options; *o; ++o)
        known.push_back({*o, std::string_view(*o) != "--float"});
    known.insert(known.end(), bt::series_options.begin(), bt::series_options.end());
    if (!bt::parse_args(args, known, a, err)) return bt::usage_error("export", err, usage);
    if (a.help) return bt::print_help(usage);
    if (a.positional.empty()) return bt::usage_error("export", "no data set given", usage);
    const std::string* format = a.get("--format");
    if (format == nullptr) return bt::usage_error("export", "--format is required", usage);
    const bool csv = *format == "csv", miniseed = *format == "miniseed";
    if (!csv && !miniseed && *format != "iaga2002")
        return bt::usage_error("export", "unknown format " + *format, usage);
    if (csv && (a.has("--iaga-code") || a.has("--data-type")))
        return bt::usage_error("export", "--iaga-code and --data-type belong to iaga2002", usage);
    for (const auto& o : a.options) {
        bool iaga_only = o.first == "--iaga-code" || o.first == "--data-type";
        for (const char* const* i = iaga_options; *i; ++i) iaga_only = iaga_only || o.first == *i;
        bool mseed_only = false;
        for (const char* const* m = bt::miniseed_options; *m; ++m)
            mseed_only = mseed_only || o.first == *m;
        if ((iaga_only && *format != "iaga2002") || (mseed_only && !miniseed))
            return bt::usage_error(
                "export", o.first + " belongs to " + (iaga_only ? "iaga2002" : "miniseed"), usage);
    }
    if (miniseed) {
        if (!bt::miniseed_check_options(a, err)) return bt::usage_error("export", err, usage);
        if (!bt::miniseed_built())
            return bt::fail("export", "--format miniseed",
                            "not built: this bvxtool was built without libmseed");
    }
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

    bt::series_choice c;
    if (const int rc = bt::choose_series("export", a, usage, true, c)) return rc;
    // The data sets of the series: one alone keeps the default names of a
    // data set; several need --out to say where the output goes.
    std::vector<std::size_t> sets;
    for (std::size_t i = 0; i < c.catalog.size(); ++i)
        if (c.catalog.header(i).site == c.keys[0].site &&
            c.catalog.header(i).sampling.us == c.keys[0].sampling_us)
            sets.push_back(i);
    const bool one = sets.size() == 1;
    const std::string* out = a.get("--out");
    if (!one && out == nullptr)
        return bt::usage_error("export",
                               "the sources hold " + std::to_string(sets.size()) +
                                   " data sets: say where the output goes with --out",
                               usage);
    if (!one && *format != "iaga2002" && bt::is_directory(*out))
        return bt::usage_error("export",
                               "--out " + *out + " is a folder; with several data sets name the " +
                                   (csv ? "CSV" : "miniSEED") + " file",
                               usage);

    bvx_series s;
    const bool ranged = c.from != bvx_series::open_end || c.to != bvx_series::open_end;
    if (one && !ranged) {
        // The data set alone: its own indices and channels, also when it
        // stores nothing.
        s.open(c.catalog, sets.front());
    } else {
        if (const int rc = bt::open_series("export", c, 0, s)) return rc;
        if (s.runs().empty()) {
            const int digits = bt::fraction_digits(s.origin_us(), s.sampling_us());
            const bool from = c.from != bvx_series::open_end, to = c.to != bvx_series::open_end;
            std::string range;
            if (from) range += " from " + bt::iso_time(c.from, digits) + (to ? "" : " on");
            if (to) range += (from ? " up to " : " before ") + bt::iso_time(c.to, digits);
            return bt::fail("export",
                            one ? bt::header_path(c.catalog.header(sets.front()))
                                : bt::series_name(c.keys[0]),
                            "no samples" + range + "; nothing written");
        }
    }
    const ibvx& first = c.catalog.header(sets.front());
    bt::export_source in{s, one ? bt::header_path(first) : bt::series_name(c.keys[0]),
                         one ? bt::base_name(first.file) : "", c.keys[0].site};
    if (miniseed) return bt::export_miniseed(in, a);
    return csv ? export_csv(in, a) : export_iaga(in, a);
}
