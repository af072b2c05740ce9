/*
 * The subcommands get their options parsed, a data set opened with a reason in words when that
 * fails, sample indices turned into times, values and names turned into text, and results written
 * to a file. Most functions stand alone; the shared state is the pair watched and watching,
 * through which an output and the signal handler agree on the temporary file to remove. An output
 * runs open, then writes, then close. Write errors are kept until close, and only a close without
 * errors renames the temporary file over the final name. Any other end goes through discard, which
 * deletes it.
 */
#include "tools/cmd_common.h"

#include "datafile/bvx_readback.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace bt {

// ---------------------------------------------------------------------------
// Arguments and messages

const std::string* parsed_args::get(std::string_view name) const
{
    const std::string* v = nullptr;
    // The scan runs to the end instead of stopping at the first match, so a repeated option takes
    // its last value. The pointer refers into options and is good only until that vector changes.
    for (const auto& o : options)
        if (o.first == name) v = &o.second;
    return v;
}

bool parse_args(const bvxtool_args& args, const std::vector<option_spec>& known, parsed_args& out,
                std::string& err)
{
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is shorter than two characters and so counts as positional, which lets it
        // reach output::open as standard output.
        if (options_end || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        // Help is only noted and parsing goes on, so a bad option after it still makes the call
        // return false.
        if (a == "--help" || a == "-h") {
            out.help = true;
            continue;
        }
        // The split is at the first '=', so "--out=a=b" gives the name "--out" and the value
        // "a=b". Without '=', eq is npos and substr takes the whole argument.
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const option_spec* s = nullptr;
        for (const auto& o : known)
            if (name == o.name) s = &o;
        // Only names with two dashes and at least one more character pass. A single-dash option is
        // refused here even if the known list holds it, and "--=x" fails because its name is just
        // "--".
        if (s == nullptr || name.size() < 3 || name[1] != '-') {
            err = "unknown option " + name;
            return false;
        }
        if (!s->has_value) {
            if (eq != std::string::npos) {
                err = "option " + name + " takes no value";
                return false;
            }
            out.options.emplace_back(name, std::string());
        } else if (eq != std::string::npos) {
            out.options.emplace_back(name, a.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, even one that begins
            // with a dash. The increment keeps the loop from reading it again.
            out.options.emplace_back(name, args[++i]);
        } else {
            err = "option " + name + " needs a value";
            return false;
        }
    }
    return true;
}

int usage_error(const char* sub, const std::string& msg, const char* usage)
{
    std::fprintf(stderr, "bvxtool %s: %s\n%s", sub, msg.c_str(), usage);
    return 2;
}

int print_help(const char* usage)
{
    std::fputs(usage, stdout);
    // The flush forces buffered text out now, so that a full disk or a closed pipe shows up in the
    // exit code.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int fail(const char* sub, const std::string& what, const std::string& reason)
{
    // Standard output is flushed first so that text already printed comes before the message when
    // both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "bvxtool %s: %s: %s\n", sub, what.c_str(), reason.c_str());
    return 1;
}

// ---------------------------------------------------------------------------
// Data sets

std::string header_path(const ibvx& h)
{
    return h.file + ibvx::ext;
}

bool open_dataset(ibvx& h, const std::string& name, std::string& reason)
{
    if (h.open(name)) return true;
    switch (h.status) {
    // For this status the file system is asked again, because the status alone does not tell a
    // missing file from a directory or a device. A regular file that stat can see gets the general
    // wording.
    case 3: {
        struct stat st;
        const std::string p = header_path(h);
        if (::stat(p.c_str(), &st) != 0)
            reason = std::strerror(errno);
        else if (S_ISDIR(st.st_mode))
            reason = "is a directory";
        else if (!S_ISREG(st.st_mode))
            reason = "not a regular file";
        else
            reason = "cannot be opened for reading";
        break;
    }
    default:
        // bvx_header_problem may return null for a status it has no words for; the number is then
        // shown instead.
        if (const char* why = bvx_header_problem(h.status))
            reason = why;
        else
            reason = "header cannot be read (status " + std::to_string(h.status) + ")";
        break;
    }
    return false;
}

std::string chan_problem(const chan& c)
{
    struct stat st;
    // These two statuses concern the file itself, so what stat finds comes first as the more exact
    // reason. A regular file falls through to the switch below.
    if (c.status == 9 || c.status == 14) {
        if (::stat(c.file.c_str(), &st) != 0) return std::strerror(errno);
        if (S_ISDIR(st.st_mode)) return "is a directory, not a data file";
        if (!S_ISREG(st.st_mode)) return "not a regular file";
    }
    switch (c.status) {
    case 9:
        return "data file cannot be opened";
    case 11:
        return "channel has no binary samples (type txt)";
    case 14:
        return "data file is shorter than its header says, or cannot be read";
    default:
        return "cannot be read (status " + std::to_string(c.status) + ")";
    }
}

std::string chan_label(const chan& c)
{
    return c.name.empty() ? "channel " + std::to_string(c.channel) : c.name;
}

span dataset_span(const ibvx& h)
{
    // first starts at 0, so only negative offsets move it. With offsets -5 and 10 and a header
    // length of 100 the span is -5 to 100, 105 indices.
    span s;
    s.end = h.length;
    for (const chan* c : h.chans)
        if (c != nullptr && c->length > 0 && c->offset < s.first) s.first = c->offset;
    // Keeps size() from going negative when the header length lies below the lowest offset.
    if (s.end < s.first) s.end = s.first;
    return s;
}

std::int64_t sample_time(const ibvx& h, std::int64_t i)
{
    // Wraps instead of overflowing for absurd headers; real ones stay far
    // below the 64-bit range.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(h.date.us) +
                                     static_cast<std::uint64_t>(i) *
                                         static_cast<std::uint64_t>(h.sampling.us));
}

std::vector<span> stored_runs(const ibvx& h)
{
    std::vector<span> runs;
    // Null entries, empty channels and codes outside 0 to 3 add no run, so each run holds at least
    // one index. The offset is widened before the addition so that the end is computed in 64 bits.
    for (const chan* c : h.chans)
        if (c != nullptr && c->code >= 0 && c->code <= 3 && c->length > 0)
            runs.push_back({c->offset, std::int64_t{c->offset} + c->length});
    std::sort(runs.begin(), runs.end(),
              [](const span& a, const span& b) { return a.first < b.first; });
    // Merges in place: n counts the finished runs and never passes the run being read, so nothing
    // is overwritten before it is used. This relies on the sort by first.
    std::size_t n = 0;
    for (const span& r : runs) {
        // Runs that overlap or just touch are joined: 0 to 10 and 10 to 20 become 0 to 20. The
        // maximum matters when one run lies inside another, as 20 to 30 within 0 to 100.
        if (n > 0 && r.first <= runs[n - 1].end)
            runs[n - 1].end = std::max(runs[n - 1].end, r.end);
        else
            runs[n++] = r;
    }
    runs.resize(n);
    return runs;
}

bool sample_time_in_range(const ibvx& h, std::int64_t i, std::int64_t& t)
{
    std::int64_t d;
    // The checked counterpart of sample_time: an overflow in either step gives false instead of
    // wrapping. t holds a usable time only when the result is true.
    return !__builtin_mul_overflow(i, h.sampling.us, &d) &&
           !__builtin_add_overflow(h.date.us, d, &t) && t >= 0 && t <= max_time_us;
}

std::string times_out_of_range(const ibvx& h, const std::vector<span>& runs)
{
    // Time grows or falls steadily with the index: the ends of the runs decide.
    for (const span& r : runs)
        for (const std::int64_t i : {r.first, r.end - 1}) {
            std::int64_t t;
            if (!sample_time_in_range(h, i, t))
                return "sample index " + std::to_string(i) +
                       " falls outside the dates a data set can hold (" + iso_time(0, 0) + " to " +
                       iso_time(max_time_us, 0) + ")";
        }
    return "";
}

// ---------------------------------------------------------------------------
// Time stamps

civil to_civil(std::int64_t us)
{
    civil c;
    std::int64_t day = us / us_per_day;
    std::int64_t rem = us % us_per_day;
    // Division truncates toward zero, so a negative time leaves a negative remainder. For us = -1
    // this step gives day -1 and the last microsecond of that day, and the next line then clamps
    // both to the start of day 0.
    if (rem < 0) {
        rem += us_per_day;
        --day;
    }
    if (day < 0) day = rem = 0;
    // dmyDate takes an int, so a larger day number is cut to the greatest int before the cast.
    if (day > std::numeric_limits<int>::max()) day = std::numeric_limits<int>::max();
    int f[3];
    DT::dmyDate(f, static_cast<int>(day));
    c.day = f[0];
    c.month = f[1];
    c.year = f[2];
    c.doy = DT::relDay(c.day, c.month, c.year);
    const std::int64_t s = rem / 1000000;
    c.us = static_cast<int>(rem % 1000000);
    c.hour = static_cast<int>(s / 3600);
    c.minute = static_cast<int>(s / 60 % 60);
    c.second = static_cast<int>(s % 60);
    return c;
}

int fraction_digits(const ibvx& h)
{
    // Both the start and the step count, since each later time is a sum of them. A start at 0.25 s
    // with a step of 0.5 s leaves 250000 and 500000, both whole milliseconds, hence 3 digits.
    const std::int64_t a = h.date.us % 1000000, b = h.sampling.us % 1000000;
    if (a == 0 && b == 0) return 0;
    if (a % 1000 == 0 && b % 1000 == 0) return 3;
    return 6;
}

namespace {

char* put_digits(char* p, int v, int n)
{
    // Fills from the right, so short numbers get leading zeros: 7 in four places gives "0007".
    // Digits beyond n are dropped, so the caller must pass a wide enough n. No terminating zero is
    // written.
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + n;
}

} // namespace

int format_time(char* buf, std::int64_t us, char sep, int digits)
{
    const civil c = to_civil(us);
    char* p = buf;
    // Years above 9999 take a fifth digit, since put_digits would otherwise lose the leading one.
    p = put_digits(p, c.year, c.year > 9999 ? 5 : 4);
    *p++ = '-';
    p = put_digits(p, c.month, 2);
    *p++ = '-';
    p = put_digits(p, c.day, 2);
    *p++ = sep;
    p = put_digits(p, c.hour, 2);
    *p++ = ':';
    p = put_digits(p, c.minute, 2);
    *p++ = ':';
    p = put_digits(p, c.second, 2);
    if (digits > 0) {
        *p++ = '.';
        // Milliseconds are cut, not rounded: 1999 microseconds print as 001. Rounding could carry
        // into the seconds already written.
        p = put_digits(p, digits >= 6 ? c.us : c.us / 1000, digits >= 6 ? 6 : 3);
    }
    return static_cast<int>(p - buf);
}

std::string iso_time(std::int64_t us, int digits)
{
    char buf[40];
    const int n = format_time(buf, us, 'T', digits);
    return std::string(buf, static_cast<std::size_t>(n)) + "Z";
}

bool parse_time(const std::string& text, std::int64_t& us)
{
    // ISO 8601 first: YYYY-MM-DD, then optionally T or blank, hh:mm[:ss[.f]], Z.
    const char* s = text.c_str();
    const char* e = s + text.size();
    // Reads exactly n digits and moves s past them; a missing or foreign character stops it with
    // false.
    auto num = [&](int n, int& v) {
        v = 0;
        for (int i = 0; i < n; ++i, ++s) {
            if (s >= e || *s < '0' || *s > '9') return false;
            v = v * 10 + (*s - '0');
        }
        return true;
    };
    int y, mo, d, h = 0, mi = 0, sec = 0;
    std::int64_t frac = 0;
    // The chain stops at the first mismatch, so mo and d are set only if all before them matched.
    // They are used only once iso is known to be true.
    bool iso = num(4, y) && s < e && *s++ == '-' && num(2, mo) && s < e && *s++ == '-' && num(2, d);
    if (iso && s < e && (*s == 'T' || *s == ' ')) {
        ++s;
        iso = num(2, h) && s < e && *s++ == ':' && num(2, mi);
        if (iso && s < e && *s == ':') {
            ++s;
            iso = num(2, sec);
            if (iso && s < e && *s == '.') {
                ++s;
                // Each digit counts a tenth of the one before: ".25" gives 200000 + 50000
                // microseconds. After six digits scale is 0, so further digits are accepted but
                // add nothing.
                std::int64_t scale = 100000;
                const char* f0 = s;
                for (; s < e && *s >= '0' && *s <= '9'; ++s) {
                    frac += (*s - '0') * scale;
                    scale /= 10;
                }
                // A point must be followed by at least one digit.
                iso = s > f0;
            }
        }
    }
    if (iso && s < e && *s == 'Z') ++s;
    // Text of the ISO form is decided here for good: a value out of range is refused and not
    // offered to DT::date::set. Text of another form, or with something left over, goes to that
    // reader whole.
    if (iso && s == e) {
        // Dates begin on 1 March of the year 0, and the exports write such
        // times, so they are taken back too.
        if (y < 0 || (y == 0 && mo < 3) || mo > 12 || d < 1 || d > DT::lMonth(mo, y) || h > 23 ||
            mi > 59 || sec > 59)
            return false;
        us = (static_cast<std::int64_t>(DT::absDay(d, mo, y)) * 86400 + h * 3600 + mi * 60 + sec) *
                 1000000 +
             frac;
        return true;
    }
    DT::date dt;
    if (!dt.set(text)) return false;
    us = dt.us;
    return true;
}

// ---------------------------------------------------------------------------
// Numbers

std::uint32_t encoder::stored(double x) const
{
    const double missing_from = static_cast<double>(1.5e38f);
    // Codes outside 0 to 3 have no stored form here and give 0.
    if (code < 0 || code > 3) return 0;
    if (code == 3) {
        float f = 2e38f;
        // NaN fails this comparison too, so NaN and values from 1.5e38 up keep the 2e38 that
        // stands for a missing sample. So does a result above 1e38.
        if (x < missing_from) {
            const double v = (x - base) / k + chan::wBase[3];
            if (v <= static_cast<double>(1e38f)) f = static_cast<float>(v);
        }
        std::uint32_t bits;
        // The bits are copied, not converted, so that two samples can be compared exactly as
        // integers.
        std::memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    const std::uint32_t missing = chan::tValid[code];
    if (!(x < missing_from)) return missing;
    // Undoes the channel's scaling: with k = 0.5 and base = 10, x = 12 gives 4 plus wBase for the
    // type.
    const double v = (x - base) / k + chan::wBase[code];
    // The cast drops the fraction. Results below 0, NaN, and those at or above the missing code
    // all become that code, so a value out of range never turns into another valid sample.
    if (v >= 0 && v < static_cast<double>(missing)) return static_cast<std::uint32_t>(v);
    return missing;
}

namespace {

bool reads_back(const char* buf, int n, const encoder& e, std::uint32_t want)
{
    double y;
    const auto r = std::from_chars(buf, buf + n, y);
    // The text must be used up to its end and give the same stored sample. The double itself may
    // differ from the original, which is what allows shorter texts.
    return r.ec == std::errc() && r.ptr == buf + n && e.stored(y) == want;
}

} // namespace

int format_double(char* buf, double x)
{
    const auto r = std::to_chars(buf, buf + 32, x);
    return static_cast<int>(r.ptr - buf);
}

int encoder::format(char* buf, double x) const
{
    // The target to hit: each candidate text is accepted only if it leads back to this sample.
    const std::uint32_t want = stored(x);
    if (code == 3 && k == 1.0 && base == 0.0) {
        // The value is the stored single-precision number itself.
        const float f = static_cast<float>(x);
        const auto r = std::to_chars(buf, buf + 32, f);
        const int n = static_cast<int>(r.ptr - buf);
        // The shortest text of f reads back as f in single precision; read
        // as a double first (as a writer does), it could only go astray if
        // that double landed exactly on the midpoint between two floats.
        // For |f| < 2^24 the midpoints are binary fractions, and a decimal
        // of at most 8 fraction digits stays more than 2^-53 (relative)
        // away from every one of them, so no check is needed.
        const char* dot = std::find(buf, r.ptr, '.');
        // A text with an exponent does not show its count of decimals after the point, so it takes
        // the full check instead.
        const bool plain = std::find(buf, r.ptr, 'e') == r.ptr;
        const long decimals = dot == r.ptr ? 0 : r.ptr - dot - 1;
        if (plain && decimals <= 8 && std::fabs(f) < 16777216.0f) return n;
        if (reads_back(buf, n, *this, want)) return n;
    }
    // Tries rising precision and keeps the first text that works. With k = 1 and base = 0 in an
    // integer type that holds both numbers, 1234567 gives "1.23457e+06" at 6 digits, which reads
    // as 1234570 and fails; 7 digits give "1234567".
    for (int p = 6; p <= 17; ++p) {
        const auto r = std::to_chars(buf, buf + 32, x, std::chars_format::general, p);
        const int n = static_cast<int>(r.ptr - buf);
        if (reads_back(buf, n, *this, want)) return n;
    }
    return format_double(buf, x);
}

// ---------------------------------------------------------------------------
// Text escaping

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_length(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
    const unsigned c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned min;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. min is the
    // lowest code point that needs n bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this test also keeps b(i + j) within
    // the text.
    if (i + n > s.size()) return 0;
    // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // E2 82 AC gives 2, then 0x82, then 0x20AC.
    unsigned cp = c & (0x7F >> n);
    for (std::size_t j = 1; j < n; ++j) {
        if ((b(i + j) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + j) & 0x3F);
    }
    // Refuses overlong forms such as E0 80 80, code points past the Unicode range, and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // XML does not allow these two code points. The test is shared, so JSON text loses them as
    // well.
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

// Copies s keeping its valid UTF-8 sequences of two bytes or more; a byte
// that is not valid UTF-8 becomes `bad`, and single ASCII bytes go through
// `ascii`, which appends their escaped form.
template <class Ascii> std::string escape_utf8(std::string_view s, const char* bad, Ascii ascii)
{
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_length(s, i);
        if (n == 0) {
            r += bad;
            // Only one byte is skipped, so reading resumes at the earliest place a valid sequence
            // can start. A three-byte sequence that lacks its last byte gives two replacements.
            ++i;
        } else if (n > 1) {
            r.append(s.substr(i, n));
            i += n;
        } else {
            ascii(s[i++], r);
        }
    }
    return r;
}

} // namespace

std::string xml_escape(std::string_view s)
{
    return escape_utf8(s, "?", [](char c, std::string& r) {
        switch (c) {
        case '&':
            r += "&amp;";
            break;
        case '<':
            r += "&lt;";
            break;
        case '>':
            r += "&gt;";
            break;
        case '"':
            r += "&quot;";
            break;
        case '\'':
            r += "&apos;";
            break;
        default:
            // Control characters other than tab, newline and carriage return cannot stand in XML
            // 1.0, even as references, so they become '?'.
            r += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?'
                                                                                             : c;
        }
    });
}

std::string json_escape(std::string_view s)
{
    // The replacement is the six-character escape, not the raw character.
    return escape_utf8(s, "\\ufffd", [](char c, std::string& r) {
        switch (c) {
        case '"':
            r += "\\\"";
            break;
        case '\\':
            r += "\\\\";
            break;
        case '\n':
            r += "\\n";
            break;
        case '\r':
            r += "\\r";
            break;
        case '\t':
            r += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                // Room for the six characters of the escape and the terminating zero.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
                r += buf;
            } else {
                r += c;
            }
        }
    });
}

std::string csv_field(std::string_view s)
{
    // Only a comma, a quote or a line break calls for quoting. Quotes inside are doubled: a"b
    // becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string r = "\"";
    for (const char c : s) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

// ---------------------------------------------------------------------------
// Output

namespace {

// The temporary file being written, for SIGINT and SIGTERM to remove (where
// their disposition is the default) before the program ends with the signal.
char watched[4096];
// volatile sig_atomic_t is the type a signal handler may share with the code it interrupts.
volatile sig_atomic_t watching = 0;

extern "C" void drop_watched(int sig)
{
    // Only unlink and raise are called here, both allowed inside a signal handler.
    if (watching != 0) ::unlink(watched);
    ::raise(sig); // the handler is reset: the signal ends the program on return
}

void watch(const std::string& temp)
{
    // The flag is down while the path changes, so the handler never acts on a half-copied name.
    // There is one slot for the whole process: a later call replaces the path watched before.
    watching = 0;
    // A path that does not fit is left unwatched; the file is still written, but a signal will not
    // remove it.
    if (temp.size() >= sizeof watched) return;
    std::memcpy(watched, temp.c_str(), temp.size() + 1);
    watching = 1;
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        // A signal that is ignored or handled elsewhere is left alone. On later calls the handler
        // found is drop_watched itself, so it stays installed and just the path and flag change.
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = drop_watched;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &sa, nullptr);
    }
}

} // namespace

output::~output()
{
    discard();
}

void output::discard()
{
    // Standard output is not owned and stays open for the rest of the program.
    if (f_ != nullptr && own_) std::fclose(f_);
    f_ = nullptr;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    // Lowered only after the unlink, so a signal in between still removes the file. With temp_
    // then empty, a second call, or the destructor after a close, does nothing more.
    if (!temp_.empty()) watching = 0;
    temp_.clear();
}

namespace {

// The temporary file beside final: ".NAME.XXXXXX", with the mode of the file
// it replaces, or of a new file. Its descriptor, or -1 with errno set.
int make_temp(const std::string& final, std::string& temp)
{
    const std::size_t cut = final.rfind('/');
    const std::string folder = cut == std::string::npos ? "" : final.substr(0, cut + 1);
    const std::string base = cut == std::string::npos ? final : final.substr(cut + 1);
    // The file must lie in the same folder because rename cannot cross file systems. For
    // "out/a.csv" the pattern is "out/.a.csv.XXXXXX", and mkstemp puts the real name into temp. A
    // long name is cut to stay within the usual limit of 255 bytes.
    temp = folder + "." + (base.size() > 200 ? base.substr(0, 200) : base) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return -1;
    struct stat st;
    mode_t mode;
    if (::stat(final.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once. mkstemp makes files
        // private to their owner; with a mask of 022 a new file gets 0644 instead.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    return fd;
}

} // namespace

bool output::open(const std::string& path, std::string& reason)
{
    // An output that is still open must be closed or discarded before this call, because f_ and
    // temp_ are overwritten.
    name_ = path == "-" ? "standard output" : path;
    if (path == "-") {
        f_ = stdout;
        own_ = false;
        return true;
    }
    // A regular file (also through a link, which stays) or a new name gets a
    // temporary file; anything else is written as it is, and so are names
    // under /dev and /proc (/dev/stdout redirected to a file is that file).
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // A link whose target is missing is not a new name: renaming over it would replace the link,
    // so it goes to fopen below, which follows it.
    const bool dangling = !exists && ::lstat(path.c_str(), &st) == 0;
    const bool special = path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
    if (!special &&
        ((exists && S_ISREG(st.st_mode)) || (!exists && !dangling && errno == ENOENT))) {
        final_ = path;
        if (exists) {
            // The rename must hit the file a link points to, not the link. If realpath fails, the
            // given path is used.
            if (char* real = ::realpath(path.c_str(), nullptr)) {
                final_ = real;
                std::free(real);
            }
        }
        // No signal between making the temporary file and watching it.
        sigset_t hold, old;
        sigemptyset(&hold);
        sigaddset(&hold, SIGINT);
        sigaddset(&hold, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &hold, &old);
        // The destructor restores the earlier signal mask on each way out of this block, errors
        // included.
        struct unblock {
            sigset_t* s;
            ~unblock() { ::pthread_sigmask(SIG_SETMASK, s, nullptr); }
        } unblock_at_end{&old};
        const int fd = make_temp(final_, temp_);
        if (fd < 0) {
            reason = std::strerror(errno);
            // mkstemp made no file, so the name is cleared to keep discard from unlinking it.
            temp_.clear();
            return false;
        }
        f_ = ::fdopen(fd, "wb");
        if (f_ == nullptr) {
            reason = std::strerror(errno);
            ::close(fd);
            discard();
            return false;
        }
        own_ = true;
        watch(temp_);
        return true;
    }
    f_ = std::fopen(path.c_str(), "wb");
    if (f_ == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    own_ = true;
    return true;
}

void output::raw(const char* p, std::size_t n)
{
    // After the first error nothing more is written, and that error is the one close reports.
    if (err_ != 0 || f_ == nullptr || n == 0) return;
    if (std::fwrite(p, 1, n, f_) != n) err_ = errno != 0 ? errno : EIO;
}

void output::flush_buf()
{
    raw(buf_, used_);
    // Emptied even when the write failed, so that write, put and reserve find room again and
    // callers need not check until close.
    used_ = 0;
}

bool output::close(std::string& reason)
{
    // Nothing is open, after an earlier close for example; reason stays untouched here.
    if (f_ == nullptr) return err_ == 0;
    flush_buf();
    if (std::fflush(f_) != 0 && err_ == 0) err_ = errno != 0 ? errno : EIO;
    if (std::ferror(f_) && err_ == 0) err_ = EIO;
    // fclose can report a write error that came late, so it counts before the rename. f_ is
    // cleared after it so that discard does not close the stream twice.
    if (own_ && std::fclose(f_) != 0 && err_ == 0) err_ = errno != 0 ? errno : EIO;
    f_ = nullptr;
    if (err_ != 0) {
        reason = std::string("write error: ") + std::strerror(err_);
        discard();
        return false;
    }
    if (!temp_.empty()) {
        // rename swaps the new file in as one step: a reader of the final name finds the old
        // content or the new, not a part.
        if (::rename(temp_.c_str(), final_.c_str()) != 0) {
            reason = std::string("cannot replace the file: ") + std::strerror(errno);
            discard();
            return false;
        }
        // Clearing the name keeps the destructor from unlinking anything after the file has moved.
        temp_.clear();
        watching = 0;
    }
    return true;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a directory counts; a path that cannot be examined gives
    // false.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string path_join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string base_name(const std::string& path)
{
    // A backslash separates as well as a slash. A path that ends in a separator gives an empty
    // name.
    const std::size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

} // namespace bt
