// Reading an IAGA-2002 file (see cmd_iaga_read.h).
#include "tools/cmd_iaga_read.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datetime/dts.h"

namespace bt {

namespace {

constexpr std::int64_t second_us = 1000000;
constexpr std::int64_t minute_us = 60 * second_us;
constexpr std::int64_t hour_us = 60 * minute_us;
constexpr std::int64_t day_us = 24 * hour_us;
// Counted in characters, without the line end.
constexpr int line_width = 70;

std::string trimmed(std::string_view s)
{
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return "";
    return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

std::string upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// The caller must make sure that s reaches at + n. On failure v may hold the digits read so far.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& v)
{
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// Characters of a line: UTF-8 continuation bytes do not count.
std::size_t width(std::string_view s)
{
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx, so a two-byte letter counts as one column.
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

const char* interval_words(std::int64_t us)
{
    switch (us) {
    case second_us:
        return "one-second";
    case minute_us:
        return "one-minute";
    case hour_us:
        return "one-hour";
    default:
        return "one-day";
    }
}

// The interval a Data Interval Type text names: the first of the words it
// holds; -1 for monthly values, 0 when it names none.
std::int64_t text_interval(const std::string& text)
{
    const std::string t = upper(text);
    // Monthly is tested ahead of the other words and wins wherever it stands in the text.
    if (t.find("MONTH") != std::string::npos) return -1;
    static const std::pair<const char*, std::int64_t> words[] = {{"SEC", second_us},
                                                                 {"MIN", minute_us},
                                                                 {"HOUR", hour_us},
                                                                 {"HOR", hour_us},
                                                                 {"DAY", day_us}};
    std::size_t best = std::string::npos;
    std::int64_t r = 0;
    for (const auto& w : words) {
        const std::size_t p = t.find(w.first);
        // The word that stands earliest decides, not the order of the table: "one-minute means of
        // one-second samples" gives a minute. A word not found yields npos, which is never below
        // best.
        if (p < best) {
            best = p;
            r = w.second;
        }
    }
    return r;
}

// A value field of ten columns: blanks, an optional minus, digits, and an
// optional point with digits. Hundredths in h (more decimals are rounded
// half away from zero); code is true for 99999 and 88888 in the whole part.
struct field {
    // h is filled for the codes 99999 and 88888 as well, so the two flags have to be tested before
    // h is used as a value.
    std::int64_t h = 0;
    bool missing = false, not_recorded = false;
};

// Works in integers so that no binary fraction enters before the final division. "-12.345" gives
// whole 12, frac 34 and round_up, so h is -(1200 + 34 + 1) = -1235. The sign is applied last,
// which makes the rounding go away from zero on both sides.
bool parse_value(std::string_view f, field& out)
{
    std::size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    bool neg = false;
    if (i < f.size() && (f[i] == '-' || f[i] == '+')) neg = f[i++] == '-';
    std::int64_t whole = 0;
    std::size_t nd = 0;
    // The fields passed in are ten bytes wide, so whole stays far below the 64-bit limit.
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i, ++nd) whole = whole * 10 + (f[i] - '0');
    std::int64_t frac = 0;
    std::size_t nf = 0;
    bool round_up = false;
    if (i < f.size() && f[i] == '.') {
        for (++i; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i, ++nf) {
            // The third decimal alone decides the rounding; later digits are skipped. A carry
            // needs no extra step: 12.999 gives 1200 + 99 + 1 = 1300.
            if (nf < 2)
                frac = frac * 10 + (f[i] - '0');
            else if (nf == 2)
                round_up = f[i] >= '5';
        }
    }
    while (i < f.size() && f[i] == ' ') ++i;
    // Anything left after the number, or no digit at all, is refused, so a blank field is an error
    // and not a missing value.
    if (i != f.size() || nd + nf == 0) return false;
    // frac has to be in hundredths: "7.5" holds 5 and becomes 50, and "7" has none, so 0 stays 0.
    if (nf < 2) frac *= nf == 1 ? 10 : 100;
    out = field();
    // Only the whole part is compared, so the decimals and the sign of a code do not matter.
    out.missing = whole == 99999;
    out.not_recorded = whole == 88888;
    out.h = (whole * 100 + frac + (round_up ? 1 : 0)) * (neg ? -1 : 1);
    return true;
}

// A row's time stamp, in DT microseconds; false with err when it does not
// parse or its day of the year disagrees with its date.
bool parse_stamp(std::string_view l, std::int64_t& us, std::string& err)
{
    int y, mo, d, h, mi, s, ms, doy;
    // The positions are fixed, so l must be at least 30 bytes long; iaga_parse ensures this by
    // checking the line width first. The chain stops at the first mismatch, and the numbers are
    // used only when it held throughout.
    if (!(digits(l, 0, 4, y) && l[4] == '-' && digits(l, 5, 2, mo) && l[7] == '-' &&
          digits(l, 8, 2, d) && l[10] == ' ' && digits(l, 11, 2, h) && l[13] == ':' &&
          digits(l, 14, 2, mi) && l[16] == ':' && digits(l, 17, 2, s) && l[19] == '.' &&
          digits(l, 20, 3, ms) && l[23] == ' ' && digits(l, 24, 3, doy) &&
          l.substr(27, 3) == "   ")) {
        err = "not a data row (YYYY-MM-DD hh:mm:ss.sss DOY and four values): \"" +
              trimmed(l.substr(0, 30)) + "\"";
        return false;
    }
    // The time line begins on 1 March of the year 0.
    if (mo < 1 || mo > 12 || d < 1 || d > DT::lMonth(mo, y) || h > 23 || mi > 59 || s > 59 ||
        (y == 0 && mo < 3)) {
        err = "no such date or time: " + std::string(l.substr(0, 23));
        return false;
    }
    // The day of the year repeats what the date says, so a disagreement shows that one of the two
    // is wrong, and the row is refused.
    if (DT::relDay(d, mo, y) != doy) {
        err = "day of the year " + std::string(l.substr(24, 3)) + " is not that of " +
              std::string(l.substr(0, 10)) + " (" + std::to_string(DT::relDay(d, mo, y)) + ")";
        return false;
    }
    // The day number is widened before the multiplication, as 86400 times more than 24855 days
    // would overflow 32 bits. The sum is in milliseconds until the last factor: 01:02:03.004 adds
    // 3723004 ms, or 3723004000 us.
    us =
        ((static_cast<std::int64_t>(DT::absDay(d, mo, y)) * 86400 + h * 3600 + mi * 60 + s) * 1000 +
         ms) *
        1000;
    return true;
}

// One data row before the grid is known; line is kept so that later checks can still point to it.
struct row {
    std::int64_t t;
    int line;
    field v[4];
};

} // namespace

const char* iaga_file::interval() const
{
    switch (sampling_us) {
    case second_us:
        return "sec";
    case minute_us:
        return "min";
    case hour_us:
        return "hor";
    default:
        return "day";
    }
}

// Only what follows the last dot counts, in either case. Monthly gives -1, apart from the 0 of an
// unknown extension, because iaga_parse refuses the first but goes on to look at the rows for the
// second.
std::int64_t iaga_name_interval(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return 0;
    const std::string ext = upper(name.substr(dot + 1));
    if (ext == "SEC") return second_us;
    if (ext == "MIN") return minute_us;
    if (ext == "HOR") return hour_us;
    if (ext == "DAY") return day_us;
    if (ext == "MON") return -1;
    return 0;
}

bool iaga_file_name(std::string_view name)
{
    // The -1 of monthly names fails this test too, so such a file is not taken for one that can be
    // read.
    return iaga_name_interval(name) > 0;
}

bool iaga_parse(std::string_view text, std::string_view name, iaga_file& out, int& line,
                std::string& err)
{
    out = iaga_file();
    line = 0;
    // Lines, with their numbers; empty lines at the end dropped.
    std::size_t end = text.size();
    int last_line = 0; // the number of the last line that is not dropped
    {
        int n = 0;
        std::size_t p = 0;
        while (p < text.size()) {
            const std::size_t e = text.find('\n', p);
            ++n;
            const std::size_t stop = e == std::string_view::npos ? text.size() : e;
            // A line holding just a carriage return counts as empty. Only empty lines at the end
            // are dropped; one in between stays and later fails the width check.
            if (stop > p && !(stop == p + 1 && text[p] == '\r')) {
                last_line = n;
                end = e == std::string_view::npos ? text.size() : e + 1;
            }
            p = e == std::string_view::npos ? text.size() : e + 1;
        }
        // Without a single non-empty line the text becomes empty, and the scan below ends in the
        // error for a missing data header.
        if (last_line == 0) end = 0;
    }
    text = text.substr(0, end);

    std::vector<row> rows;
    bool in_data = false;
    int type_line = 0; // the Data Interval Type record's line
    std::size_t p = 0;
    int n = 0;
    while (p < text.size()) {
        ++n;
        line = n;
        const std::size_t e = text.find('\n', p);
        std::string_view l = text.substr(p, (e == std::string_view::npos ? text.size() : e) - p);
        p = e == std::string_view::npos ? text.size() : e + 1;
        // Files with CRLF line ends pass, as the carriage return is removed before characters and
        // width are checked.
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        for (const char c : l) {
            if (c == '\t') {
                // A data set's header would not give a tab back as it was.
                err = "a tab (IAGA-2002 lines are padded with blanks)";
                return false;
            }
            // char may be signed, and without the cast the bytes of UTF-8 text would be negative
            // and look like control bytes.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                err = "not text (a control byte: is it a binary file?)";
                return false;
            }
        }
        const std::size_t w = width(l);
        // This check carries the ones after it: 70 characters are at least 70 bytes, so the fixed
        // offsets, l[0] and back() below are within the line.
        if (w != line_width) {
            // A short line without a newline is the sign of a truncated file and gets its own
            // message.
            if (e == std::string_view::npos && w < line_width)
                err = "the last line is cut short (" + std::to_string(w) + " characters, not " +
                      std::to_string(line_width) + ")";
            else
                err = "a line of " + std::to_string(w) + " characters, not " +
                      std::to_string(line_width);
            return false;
        }
        if (!in_data) {
            // Tested before the leading blank, since the data header starts in column 1 while the
            // other header records start with a blank. From here on each line must be a data row.
            if (upper(l.substr(0, 4)) == "DATE") {
                // DATE TIME DOY and the column names (the closing bar dropped).
                std::string_view rest = l;
                if (rest.back() == '|') rest.remove_suffix(1);
                std::vector<std::string> words;
                for (std::size_t i = 0; i < rest.size();) {
                    while (i < rest.size() && rest[i] == ' ') ++i;
                    std::size_t j = rest.find(' ', i);
                    if (j == std::string_view::npos) j = rest.size();
                    if (j > i) words.emplace_back(rest.substr(i, j - i));
                    i = j;
                }
                // Seven words are the three fixed ones and four column names, so columns has
                // exactly four entries in all the code below.
                if (words.size() != 7 || upper(words[1]) != "TIME" || upper(words[2]) != "DOY") {
                    err = "the data header is not DATE TIME DOY and four column names";
                    return false;
                }
                out.header.columns.assign(words.begin() + 3, words.end());
                out.data_header_line = n;
                in_data = true;
                continue;
            }
            if (l[0] != ' ') {
                err = "not a header record (it does not begin with a blank)";
                return false;
            }
            std::string_view body = l.substr(1);
            if (body.back() == '|') body.remove_suffix(1);
            if (!body.empty() && body[0] == '#') {
                out.header.comments.push_back(trimmed(body.substr(1)));
                continue;
            }
            // Label in columns 2-24, value from column 25 (a label of UTF-8
            // text is cut by bytes: labels are ASCII).
            const std::string label =
                trimmed(body.substr(0, std::min<std::size_t>(23, body.size())));
            const std::string value = body.size() > 23 ? trimmed(body.substr(23)) : "";
            if (label.empty()) {
                err = "a header record without a label";
                return false;
            }
            // Remembered so that the error about monthly values can point to this record.
            if (iaga_label_key(label) == "DATA INTERVAL TYPE") type_line = n;
            out.header.records.emplace_back(label, value);
            continue;
        }
        // A data row.
        row r;
        r.line = n;
        if (!parse_stamp(l, r.t, err)) return false;
        // Four fields of ten bytes start at 30, 40, 50 and 60 and fill the line up to 70.
        for (int k = 0; k < 4; ++k)
            if (!parse_value(l.substr(30 + 10 * static_cast<std::size_t>(k), 10), r.v[k])) {
                err = "value " + std::to_string(k + 1) + " is no number: \"" +
                      trimmed(l.substr(30 + 10 * static_cast<std::size_t>(k), 10)) + "\"";
                return false;
            }
        // Strictly rising times give each row a slot of its own in the grid and make the last row
        // the latest.
        if (!rows.empty() && r.t <= rows.back().t) {
            err = "time " + std::string(l.substr(0, 23)) +
                  (r.t == rows.back().t ? " again" : " is earlier than the row before");
            return false;
        }
        rows.push_back(r);
    }
    // An error about something the file lacks points just past the last line read.
    line = n + 1;
    if (!in_data) {
        err = "no data header (DATE TIME DOY ...): the file ends before it";
        return false;
    }
    if (rows.empty()) {
        err = "no data rows after the data header";
        return false;
    }

    // The code and the columns.
    line = out.data_header_line;
    // The first such record counts, in upper case; without one the code stays empty and is refused
    // below.
    if (const std::string* c = out.header.find("IAGA Code")) out.code = upper(*c);
    if (out.code.empty()) {
        err = "no IAGA code (an IAGA Code record) to name the data set by";
        return false;
    }
    for (const char c : out.code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            err = "the IAGA code \"" + out.code + "\" is not letters and digits";
            return false;
        }
    for (std::size_t k = 0; k < 4; ++k) {
        const std::string el = iaga_column_element(out.header.columns[k], out.code);
        // NUL may appear in several columns, while another element may appear once, whatever its
        // case.
        for (std::size_t j = 0; j < k; ++j)
            if (upper(out.elements[j]) == upper(el) && upper(el) != "NUL") {
                err = "two columns of the element " + el;
                return false;
            }
        out.elements.push_back(el);
        // A column is left out only when each of its rows says 88888; one filled with 99999 is
        // still held, with no values in it. rows is not empty here, so the flag cannot stay true
        // for want of rows.
        bool all_88888 = true;
        for (const row& r : rows) all_88888 = all_88888 && r.v[k].not_recorded;
        out.holds.push_back(upper(el) != "NUL" && !all_88888);
    }

    // The interval.
    const std::int64_t named = iaga_name_interval(name);
    const std::string* type = out.header.find("Data Interval Type");
    // The record's interval serves in two cases only: to detect monthly values, and as a fallback
    // for a file of one row.
    const std::int64_t typed = type != nullptr ? text_interval(*type) : 0;
    if (named < 0 || typed < 0) {
        // When the name is the cause, no line of the file is at fault, hence 0.
        line = named < 0 ? 0 : type_line;
        err = "monthly values have no regular time grid; not imported";
        return false;
    }
    const std::int64_t t0 = rows.front().t;
    std::int64_t step = 0;
    if (rows.size() == 1) {
        // One row has no distance to another, so the interval must come from the name, or else
        // from the record.
        step = named > 0 ? named : typed;
        if (step == 0) {
            line = rows.front().line;
            err = "one row, and neither the file's name nor its Data Interval Type gives the "
                  "interval";
            return false;
        }
    } else {
        // gcd(0, x) is x, so starting from 0 and meeting the first row's offset of 0 change
        // nothing. Rows at 0, 120 and 240 s give 120 s: no hour divides that but a minute does, so
        // the step is a minute and every second slot stays empty.
        std::int64_t g = 0;
        for (const row& r : rows) {
            // Whole seconds guarantee that the loop below finds a step, as second_us then divides
            // g.
            if ((r.t - t0) % second_us != 0) {
                line = r.line;
                err = "time off the one-second grid of the first row";
                return false;
            }
            g = std::gcd(g, r.t - t0);
        }
        // The intervals divide each other: the longest that divides every
        // step.
        for (const std::int64_t s : {day_us, hour_us, minute_us, second_us})
            if (g % s == 0) {
                step = s;
                break;
            }
        // The name says the samples are further apart than the rows show. The intervals are
        // nested, so some row must lie off the named grid, and the loop finds the first. A name
        // with a shorter interval than the step is not an error.
        if (named > step) {
            for (const row& r : rows)
                if ((r.t - t0) % named != 0) {
                    line = r.line;
                    break;
                }
            err = std::string("time off the ") + interval_words(named) +
                  " grid of the first row (the file's name gives " + interval_words(named) +
                  " values)";
            return false;
        }
    }
    out.sampling_us = step;
    out.start_us = t0;
    out.rows = static_cast<std::int64_t>(rows.size());
    // Both ends count: rows at minutes 0, 1 and 3 span 4 samples.
    const std::int64_t span = (rows.back().t - t0) / step + 1;
    // Keeps a few rows with distant dates from demanding a huge grid, so it must come before the
    // allocation. Ten one-minute rows may span 20 + 1440 = 1460 samples; for hours and days the
    // allowance is 366.
    const std::int64_t bound = 2 * out.rows + std::max<std::int64_t>(366, day_us / step);
    if (span > bound || span > std::numeric_limits<std::int32_t>::max()) {
        line = rows.back().line;
        err = "the rows span " + std::to_string(span) + " " + interval_words(step) +
              " samples, more than " + std::to_string(bound) + " for " + std::to_string(out.rows) +
              " rows (twice the rows and a day)";
        return false;
    }
    out.length = span;
    // Each slot starts as NaN, so times without a row, coded values and columns not held need no
    // further step to be missing.
    out.values.assign(4, std::vector<double>(static_cast<std::size_t>(span),
                                             std::numeric_limits<double>::quiet_NaN()));
    for (const row& r : rows) {
        // The division is exact because step divides each offset, and the span check keeps the
        // index inside the grid.
        const auto at = static_cast<std::size_t>((r.t - t0) / step);
        for (std::size_t k = 0; k < 4; ++k)
            if (out.holds[k] && !r.v[k].missing && !r.v[k].not_recorded)
                out.values[k][at] = static_cast<double>(r.v[k].h) / 100.0;
    }
    // line was used for positions during the checks, so it is cleared on success.
    line = 0;
    return true;
}

bool iaga_read(const std::string& path, iaga_file& out, std::string& err)
{
    // O_NONBLOCK: a FIFO or a device is refused by the fstat below, never
    // waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    // Closes the descriptor on every return below, the error returns included.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat sb;
    // Asks about the open descriptor and not the path, so the file checked is the one that is read
    // even if the path changes meanwhile.
    if (::fstat(fd, &sb) != 0) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(sb.st_mode)) {
        err = path + ": " + (S_ISDIR(sb.st_mode) ? "a folder" : "not a regular file");
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        // read may return less than the buffer holds, so only 0 marks the end; a call interrupted
        // by a signal is repeated.
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = path + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        text.append(buf, static_cast<std::size_t>(got));
    }
    // Folders are cut off so that a dot in one of them cannot pass for the extension: "a.min/data"
    // leaves "data", which names no interval.
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    int line = 0;
    if (!iaga_parse(text, name, out, line, err)) {
        // The message reads "path:12: ..." with a line number and "path: ..." when line is 0.
        err = path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + err;
        return false;
    }
    return true;
}

} // namespace bt
