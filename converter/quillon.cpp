#include "converter/quillon.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datafile/bvx.h"
#include "datafile/bvx_readback.h"
#include "datafile/bvx_place.h"

namespace quillon {

const char* const program_name = "quillon";
// The project's version (CMakeLists.txt), as bvxtool and the Python module give it.
const char* const program_version = QUILLON_VERSION;
const char* const program_date = "2020-03-09";

namespace {

// The ASCII white-space class: blank, \t, \n, \v, \f, \r; and the same
// without the line feed, for scanning within a line.
struct char_class {
    bool is[256] = {};
    constexpr explicit char_class(bool with_newline)
    {
        for (char c : {' ', '\t', '\v', '\f', '\r'}) is[static_cast<unsigned char>(c)] = true;
        is[static_cast<unsigned char>('\n')] = with_newline;
    }
};
constexpr char_class spaces(true);
constexpr char_class blanks(false);

inline bool is_space(char c)
{
    return spaces.is[static_cast<unsigned char>(c)];
}
inline bool is_blank(char c)
{
    return blanks.is[static_cast<unsigned char>(c)];
}
inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Powers of ten that a double holds exactly (5^22 < 2^53).
constexpr double exact_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The zero bytes that follow a loaded text: enough for one 8-byte look
// ahead from any position up to one past the end.
constexpr std::size_t text_padding = 16;

inline std::uint64_t load8(const char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v; // the first character in the lowest byte (little-endian)
}

// Eight characters at once: how many of them, from the first, are decimal
// digits. A byte is a digit when its value less '0' (taken by xor) is below
// 10; adding 0x76 sets bit 7 of bytes from 10 up, bit 7 of the byte itself
// marks those from 0x80 up. A carry out of such a byte can only disturb the
// bytes after it, which no longer count.
inline int digit_run(std::uint64_t chunk)
{
    const std::uint64_t x = chunk ^ 0x3030303030303030u;
    const std::uint64_t stop = ((x + 0x7676767676767676u) | x) & 0x8080808080808080u;
    return stop == 0 ? 8 : std::countr_zero(stop) / 8;
}

// The value of the first n (1..8) characters of chunk, all digits.
inline std::uint64_t digits_value(std::uint64_t chunk, int n)
{
    // Digit values, moved so that the n digits end in the last byte and zero
    // bytes (leading zeros) stand before them.
    std::uint64_t v = (chunk ^ 0x3030303030303030u) << (8 * (8 - n));
    v = v * 10 + (v >> 8); // pairs
    v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
        32;
    return v;
}

// Past the blanks at q (not past a line feed). Usually a few plain blanks,
// taken eight at a time; reads up to 8 bytes ahead (see text_padding).
inline const char* skip_blanks(const char* q, const char* end)
{
    const std::uint64_t x = load8(q) ^ 0x2020202020202020u; // zero bytes: blanks
    q += x == 0 ? 8 : std::countr_zero(x) / 8;
    while (q < end && is_blank(*q)) ++q;
    return q;
}

// Whether 8 characters read "dd dd dd" (d a digit, single blanks), the usual
// hour, minute and second of a record line; d holds them xor "00 00 00".
inline bool usual_time(std::uint64_t d)
{
    const std::uint64_t big = ((d + 0x7676767676767676u) | d) & 0x8080808080808080u;
    return big == 0 && (d & 0x0000FF0000FF0000u) == 0;
}

constexpr std::uint64_t int_pow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// A plain decimal at p, [+-]digits[.digits] with 1 to 14 digits and at most
// 7 on each side of the point, that ends at white space or at the end of the
// text: what str2double gives for it, and p moved past it. False (p
// unchanged) for any other text. Reads up to 8 bytes ahead (see
// text_padding).
inline bool quick_number(const char*& p, const char* end, double& v)
{
    const char* s = p;
    const bool negative = *s == '-';
    s += (*s == '-') | (*s == '+');
    const std::uint64_t chunk = load8(s);
    const int whole = digit_run(chunk);
    if (whole == 8) return false;
    s += whole;
    std::uint64_t mantissa;
    int decimals = 0;
    if (*s == '.') {
        const std::uint64_t fraction = load8(++s);
        decimals = digit_run(fraction);
        if (decimals == 8) return false;
        s += decimals;
        const int digits = whole + decimals;
        if (digits == 0) return false;
        if (digits <= 8) {
            // Both sides fit one word: the whole digits, then those of the
            // fraction right behind them, read as one run.
            const std::uint64_t joined =
                (chunk & ((std::uint64_t{1} << (8 * whole)) - 1)) | (fraction << (8 * whole));
            mantissa = digits_value(joined, digits);
        } else {
            mantissa =
                digits_value(chunk, whole) * int_pow10[decimals] + digits_value(fraction, decimals);
        }
    } else {
        if (whole == 0) return false;
        mantissa = digits_value(chunk, whole);
    }
    if (s > end || (s < end && !is_space(*s))) return false;
    const double x = static_cast<double>(mantissa) / exact_pow10[decimals];
    v = negative ? -x : x;
    p = s;
    return true;
}

// The number of eight digit values (0 to 9), one a byte, the first the most
// significant.
inline std::uint64_t eight_digits(std::uint64_t d)
{
    d = d * 10 + (d >> 8); // pairs
    return (((d & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
            (((d >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
           32;
}

// A number in the column layout of the logger's own lines: 11 characters,
// at least two blanks or a blank and a "-", then up to 5 digits aligned
// right, "." and three digits. What str2double gives for it (the number of the same
// text, read by quick_number). False for anything else, also for layouts
// that are records all the same. Reads f[0] to f[15], so f[10] must be a
// character of the text (see text_padding).
[[gnu::always_inline]] inline bool column_number(const char* f, double& v)
{
    const std::uint64_t a = load8(f);
    const std::uint64_t y = (load8(f + 8) & 0xFFFFFFu) ^ 0x303030u; // the decimals' values
    // 0xFF at the non-digits among a's first seven characters. A carry
    // disturbs only bytes after a non-digit, marking more of them, which the
    // tests below then refuse.
    const std::uint64_t x = a ^ 0x3030303030303030u;
    const std::uint64_t other =
        ((((x + 0x7676767676767676u) | x) & 0x0080808080808080u) >> 7) * 0xFF;
    // They must be the first two to seven, all blanks but the last, which
    // may be the sign: every byte before a marked one is a blank (and so is
    // marked itself).
    const std::uint64_t sign = other ^ (other >> 8);
    const std::uint64_t sign_mark = (a ^ 0x2020202020202020u) & sign; // 0 for a blank
    const bool ok = (other & 0xFF00u) != 0 && ((a ^ 0x2020202020202020u) & (other >> 8)) == 0 &&
                    (sign_mark == 0 || sign_mark == (0x0D0D0D0D0D0D0D0Du & sign)) &&
                    (a >> 56) == '.' && (((y + 0x767676u) | y) & 0x808080u) == 0;
    if (!ok) return false;
    // The five places before the point (zeros where blank or sign) and the
    // three after it: eight digit values, read as one number.
    const std::uint64_t d = eight_digits(((x & ~other & 0x00FFFFFFFFFFFFFFu) >> 16) | (y << 40));
    const double m = static_cast<double>(d) / 1000.0;
    v = sign_mark != 0 ? -m : m;
    return true;
}

// Missing sample as the data set's channels store it: the single-precision
// 2e38 carried as a double.
const double missing_marker = static_cast<double>(bvx_missing_f4);

// A value as the data set's channels ("f4", stored as given) keep it: the
// nearest float for every value a day file usually holds; the library's
// rule (missing, the largest float, an infinity) for the others. (A -0 is
// stored as +0 by the writer either way.)
inline float stored_f4(double x)
{
    if (std::fabs(x) <= 1e30) [[likely]]
        return static_cast<float>(x);
    return std::bit_cast<float>(bvx_stored(3, 1.0, 0.0, x));
}

constexpr std::int64_t us_per_second = 1000000;
constexpr std::int64_t us_per_minute = 60 * us_per_second;

void put(std::FILE* f, std::string_view s)
{
    std::fwrite(s.data(), 1, s.size(), f);
}

// An "end of line" of the progress report: newline, then flush.
void endline(std::FILE* f)
{
    std::fputc('\n', f);
    std::fflush(f);
}

// Whether a number part that the double range could not hold was too large
// (true) or too small (false): the sign of its decimal exponent decides,
// since only magnitudes beyond 1e308 or below 1e-323 are out of range.
bool too_large(const char* b, const char* e)
{
    std::int64_t lead = 0; // decimal exponent of the first non-zero digit, before the 'e' part
    bool seen_nonzero = false, after_point = false;
    std::int64_t int_digits = 0, zeros_after_point = 0;
    const char* p = b;
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        if (!seen_nonzero) {
            if (*p == '0') {
                if (after_point) ++zeros_after_point;
                continue;
            }
            seen_nonzero = true;
        }
        if (!after_point) ++int_digits;
    }
    lead = int_digits > 0 ? int_digits - 1 : -zeros_after_point - 1;
    std::int64_t ex = 0;
    if (p < e) {
        ++p;
        bool neg = false;
        if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
        for (; p < e; ++p) {
            if (ex < 100000000) ex = ex * 10 + (*p - '0');
        }
        if (neg) ex = -ex;
    }
    return lead + ex > 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Utilities

std::string slash(const std::string& path)
{
    std::string s = path;
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

std::vector<std::string> read_dir(const std::string& dir, int& error)
{
    std::vector<std::string> names;
    error = 0;
    // Closed however the listing ends (running out of memory, say).
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (d == nullptr) {
        error = errno != 0 ? errno : ENOENT;
        return names;
    }
    while (const dirent* e = ::readdir(d.get())) {
        const char* n = e->d_name;
        if (std::strlen(n) != 12) continue;
        if (std::strcmp(n + 9, "dat") == 0 || std::strcmp(n + 9, "DAT") == 0) names.emplace_back(n);
    }
    return names;
}

std::vector<std::string> read_dir(const std::string& dir)
{
    int error = 0;
    return read_dir(dir, error);
}

namespace {

// Loads a whole file into buf (kept and grown, never shrunk); size gets the
// number of bytes read. A read error ends the content where it got to. The
// text is followed by `pad` zero bytes, so that scanners may look a few bytes
// ahead without testing for the end.
bool load(const std::string& path, std::unique_ptr<char[]>& buf, std::size_t& cap,
          std::size_t& size, std::size_t pad = 0, bool* not_regular = nullptr)
{
    size = 0;
    if (not_regular != nullptr) *not_regular = false;
    // Opening a FIFO or a device must not wait for a writer or a line: open
    // without blocking, then take regular files and folders (a folder reads
    // as empty) and nothing else, so that a FIFO cannot hang the run and
    // /dev/zero cannot grow it without end.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        ::close(fd);
        if (not_regular != nullptr) *not_regular = true;
        return false;
    }
    std::size_t want = 0;
    if (S_ISREG(st.st_mode) && st.st_size > 0) want = static_cast<std::size_t>(st.st_size);
    // One byte more than the expected size, so that the end is seen by a read
    // that finds nothing without growing the buffer.
    auto grow = [&](std::size_t need) {
        std::size_t n = need > 2 * cap ? need : 2 * cap;
        std::unique_ptr<char[]> bigger(new char[n]);
        if (size > 0) std::memcpy(bigger.get(), buf.get(), size);
        buf = std::move(bigger);
        cap = n;
    };
    if (cap < want + 1 + pad) grow(want + 1 + pad);
    for (;;) {
        if (size + pad == cap) grow(cap + 4096);
        ssize_t r = ::read(fd, buf.get() + size, cap - pad - size);
        if (r > 0) {
            size += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break; // end of file, or a read error: keep what was read
        }
    }
    ::close(fd);
    std::memset(buf.get() + size, 0, pad);
    return true;
}

} // namespace

bool read(const std::string& path, std::vector<std::string>& lines)
{
    lines.clear();
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0, size = 0;
    if (!load(path, buf, cap, size)) return false;
    const char* p = buf.get();
    const char* end = p + size;
    for (;;) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (nl == nullptr) {
            lines.emplace_back(p, end);
            break;
        }
        lines.emplace_back(p, nl);
        p = nl + 1;
    }
    return true;
}

std::vector<std::string> spliter(const std::string& line)
{
    std::vector<std::string> tokens;
    const char* p = line.data();
    const char* end = p + line.size();
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) break;
        const char* b = p;
        while (p < end && !is_space(*p)) ++p;
        tokens.emplace_back(b, p);
    }
    return tokens;
}

namespace {

// str2double, with its quick path (quick) or with every number through
// std::from_chars.
double read_decimal(std::string_view text, bool quick)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char* const number = p;
    // The digits are gathered on the way, as long as they are few enough to
    // be held exactly: the usual values of a day file need nothing more.
    std::uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; p < end; ++p) {
        if (is_digit(*p)) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            ++digits;
            decimals += point;
            if (digits > 19) mantissa = 0; // no longer used; keep it from wrapping
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return 0.0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        const char* const exp_digits = q;
        while (q < end && is_digit(*q)) ++q;
        if (q == exp_digits) return 0.0; // an exponent marker without digits
        p = q;
    } else if (quick && digits <= 19 && mantissa < (std::uint64_t{1} << 53) && decimals <= 22) {
        // The mantissa is exact in a double, and so is every power of ten up
        // to 10^22: one correctly rounded division gives the nearest double.
        // (Up to 19 digits the mantissa cannot have wrapped.)
        const double v = static_cast<double>(mantissa) / exact_pow10[decimals];
        return negative ? -v : v;
    }
    // [number, p) is now digits, one point at most, and an optional complete
    // exponent: exactly what from_chars reads, so it converts in full.
    double v = 0.0;
    auto r = std::from_chars(number, p, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) v = too_large(number, p) ? DBL_MAX : 0.0;
    return negative ? -v : v;
}

} // namespace

double str2double(std::string_view text)
{
    return read_decimal(text, true);
}

double str2double_reference(std::string_view text)
{
    return read_decimal(text, false);
}

namespace {

// Appends the text of to_dt_bvx: day.month.year hour:minute:second.
void append_dt_bvx(std::string& s, std::string_view year, std::string_view month,
                   std::string_view day, std::string_view hour, std::string_view minute,
                   std::string_view second)
{
    s += day;
    s += '.';
    s += month;
    s += '.';
    s += year;
    s += ' ';
    s += hour;
    s += ':';
    s += minute;
    s += ':';
    s += second;
}

} // namespace

std::string to_dt_bvx(const std::string& year, const std::string& month, const std::string& day,
                      const std::string& hour, const std::string& minute, const std::string& second)
{
    std::string s;
    s.reserve(day.size() + month.size() + year.size() + hour.size() + minute.size() +
              second.size() + 5);
    append_dt_bvx(s, year, month, day, hour, minute, second);
    return s;
}

// ---------------------------------------------------------------------------
// Record times

namespace {

bool all_digits(std::string_view s)
{
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// A run of 1..9 digits filling the whole token (so that it cannot overflow).
inline bool small_number(std::string_view s, int& v)
{
    if (s.empty() || s.size() > 9) return false;
    int n = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        n = n * 10 + (c - '0');
    }
    v = n;
    return true;
}

} // namespace

void day_clock::reset(std::string_view year, std::string_view month, std::string_view day)
{
    year_.assign(year);
    month_.assign(month);
    day_.assign(day);
    quick_ = false;
    dead_ = false;
    base_ = -1;
    // The quick path needs a date part of plain digits whose midnight is a
    // valid time, and room for the whole day (and a carried second) in the
    // 32-bit minute count; then every record only adds its time of day.
    if (year.empty() || month.empty() || day.empty() || year.size() > 9 || month.size() > 9 ||
        day.size() > 9 || !all_digits(year) || !all_digits(month) || !all_digits(day))
        return;
    text_ = day_;
    text_ += '.';
    text_ += month_;
    text_ += '.';
    text_ += year_;
    text_ += " 0:0:0";
    DT::date midnight;
    if (!midnight.set(text_)) {
        // With a date part of digits alone the parser is done with the date
        // before it reads the time of day; -1 at midnight (a refused date, or
        // one past the representable range) is then -1 at any time of the day.
        // Other negative values (January and February of year 0) are not.
        dead_ = midnight.us == -1;
        return;
    }
    if (midnight.us / us_per_minute + 1440 > INT32_MAX) return;
    base_ = midnight.us;
    quick_ = true;
}

std::int64_t day_clock::any_time(std::string_view hour, std::string_view minute,
                                 std::string_view second)
{
    if (dead_) return -1;
    if (quick_) {
        int h = 0, m = 0, s = 0;
        std::size_t point = second.find('.');
        std::string_view whole = second.substr(0, point);
        if (small_number(hour, h) && h <= 23 && small_number(minute, m) && m <= 59 &&
            small_number(whole, s) && s <= 59) {
            std::int64_t fraction = 0;
            bool ok = true;
            if (point != std::string_view::npos) {
                // As the date parser reads a fraction: all digits consumed,
                // the first seven used, to the nearest microsecond.
                std::int64_t f = 0;
                int used = 0;
                for (std::size_t i = point + 1; i < second.size(); ++i) {
                    char c = second[i];
                    if (!is_digit(c)) {
                        ok = false;
                        break;
                    }
                    if (used < 7) {
                        f = f * 10 + (c - '0');
                        ++used;
                    }
                }
                for (; used < 7; ++used) f *= 10;
                fraction = (f + 5) / 10;
            }
            if (ok)
                return base_ + (static_cast<std::int64_t>(h) * 60 + m) * us_per_minute +
                       static_cast<std::int64_t>(s) * us_per_second + fraction;
        }
    }
    // Any other shape: build the text and let the date parser decide.
    text_.clear();
    append_dt_bvx(text_, year_, month_, day_, hour, minute, second);
    DT::date d;
    d.set(text_);
    return d.us;
}

// ---------------------------------------------------------------------------
// Conversion of one file

namespace {

struct record {
    std::int64_t time;
    double x, y, z;
};

// A value token that is a decimal number as a whole: an optional sign,
// digits with at most one ".", at least one digit, and an optional exponent
// ("e" or "E", an optional sign, at least one digit), nothing else.
bool decimal_token(std::string_view t)
{
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        if (is_digit(t[i]))
            ++digits;
        else if (t[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t exp_digits = i;
        while (i < n && is_digit(t[i])) ++i;
        if (i == exp_digits) return false;
    }
    return i == n;
}

// A value as the converter stores it: the number of a decimal token, the
// missing-value code (counted in not_numbers) for anything else. With
// reference, the number is read without str2double's quick path.
inline double value_of(std::string_view t, unsigned& not_numbers, bool reference = false)
{
    if (decimal_token(t)) return reference ? str2double_reference(t) : str2double(t);
    ++not_numbers;
    return missing_marker;
}

// A line from its start q that the usual reading below refused: cut into
// tokens and, when it holds exactly six, read as a record into r; values
// that are not numbers are stored as missing and added to not_numbers. q is
// left on the line's line feed, or at the end of the text.
[[gnu::noinline]] bool read_other_line(const char*& q, const char* end, day_clock& clock, record& r,
                                       unsigned& not_numbers, bool reference = false)
{
    std::string_view tok[6];
    int n = 0;
    for (;;) {
        while (q < end && is_blank(*q)) ++q;
        if (q == end || *q == '\n') break;
        if (n == 6) { // a seventh token: not a record
            n = 7;
            const void* lf = std::memchr(q, '\n', static_cast<std::size_t>(end - q));
            q = lf != nullptr ? static_cast<const char*>(lf) : end;
            break;
        }
        const char* const t = q;
        while (q < end && !is_space(*q)) ++q;
        tok[n++] = std::string_view(t, static_cast<std::size_t>(q - t));
    }
    if (n != 6) return false;
    r.time = clock.time(tok[0], tok[1], tok[2]);
    r.x = value_of(tok[3], not_numbers, reference);
    r.y = value_of(tok[4], not_numbers, reference);
    r.z = value_of(tok[5], not_numbers, reference);
    return true;
}

// The bytes of a line in the logger's column layout with its line feed.
constexpr std::ptrdiff_t column_line = 42;

// The byte pattern of one line in the logger's column layout: where its
// digits stand, and every other byte (blanks, signs, points, the line feed).
// The lines of a day file mostly share one (a value keeps its number of
// digits and its sign for hours on end). A line with digits where the
// pattern has them and the pattern's bytes everywhere else is in the layout
// too, and reads to the same record as column_number reads it; the test is a
// few operations a word, and the digits are then at known places.
class line_shape {
public:
    // Takes the pattern of line, which read_line has just read in the
    // column layout, with a line feed at column_line - 1.
    void learn(const char* line)
    {
        for (int w = 0; w < 6; ++w) want_[w] = step_[w] = care_[w] = 0;
        for (int i = 0; i < column_line; ++i) {
            const bool digit = is_digit(line[i]);
            const int shift = 8 * (i % 8);
            const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(line[i]));
            want_[i / 8] |= (digit ? std::uint64_t{'0'} : byte) << shift;
            step_[i / 8] |= (digit ? std::uint64_t{0x76} : std::uint64_t{0x7F}) << shift;
            care_[i / 8] |= std::uint64_t{0x80} << shift;
        }
        // A negative value divides by -1000: the same double as the negated
        // quotient (rounding is symmetric), -0 included.
        for (int k = 0; k < 3; ++k)
            per_unit_[k] = std::memchr(line + 8 + 11 * k, '-', 7) != nullptr ? -1000.0 : 1000.0;
    }

    // The line at q, with at least column_line bytes from q on: when it has
    // the pattern, its record into r (what read_line gives for it) and true.
    // Reads q[0] to q[47] (see text_padding).
    [[gnu::always_inline]] bool read(const char* q, day_clock& clock, record& r) const
    {
        // Each byte xor the pattern's: a digit's value where the pattern has a
        // digit, else 0 when the byte is the pattern's. Adding step sets bit 7
        // of a byte that is neither, or that byte itself has it set. Only
        // such a byte can carry into the next, so the first of them in a
        // word is always marked.
        std::uint64_t t[6], bad = 0;
        for (int w = 0; w < 6; ++w) {
            t[w] = load8(q + 8 * w) ^ want_[w];
            bad |= ((t[w] + step_[w]) | t[w]) & care_[w];
        }
        if (bad != 0) return false;
        // The eight digits of each value, those before the point and the
        // three after it (the places of blanks and signs are 0): X at bytes
        // 10 to 18, Y at 21 to 29, Z at 32 to 40, each with its point at the
        // sixth place.
        const std::uint64_t dx = (t[1] >> 16) | (t[2] << 40);
        const std::uint64_t dy = (t[2] >> 40) | ((t[3] & 0xFFFFu) << 24) | ((t[3] >> 24) << 40);
        const std::uint64_t dz = (t[4] & 0xFFFFFFFFFFu) | ((t[4] >> 48) << 40) | (t[5] << 56);
        const double x = static_cast<double>(eight_digits(dx)) / per_unit_[0];
        const double y = static_cast<double>(eight_digits(dy)) / per_unit_[1];
        const double z = static_cast<double>(eight_digits(dz)) / per_unit_[2];
        // "hh mm ss": the hour in byte 0 of pairs, the minute in byte 3, the
        // second in byte 6 (see read_line).
        const std::uint64_t pairs = t[0] * 10 + (t[0] >> 8);
        r = record{clock.time(static_cast<unsigned>(pairs & 0xFF),
                              static_cast<unsigned>((pairs >> 24) & 0xFF),
                              static_cast<unsigned>((pairs >> 48) & 0xFF), q),
                   x, y, z};
        return true;
    }

private:
    // Before the first pattern: one that no line matches (every byte's bit 7
    // is set by adding 0x80, or was set before).
    std::uint64_t want_[6]{};     // the pattern's bytes, '0' where a digit stands
    std::uint64_t step_[6]{0x80}; // 0x76 where a digit stands, 0x7F at the other bytes
    std::uint64_t care_[6]{0x80}; // 0x80 in every byte of the line
    double per_unit_[3]{};        // 1000, or -1000 for a value with its sign
};

// One line from its start q: cut into tokens and, when it holds exactly six,
// read as a record into r, values that are not numbers added to
// not_numbers (only read_other_line meets them). The usual line, the time as "hh mm ss" and three
// plain decimals, is read here in one pass; anything else is left to
// read_other_line. q is left on the line's line feed, or at the end of the
// text. A line in the logger's column layout that ends in a line feed
// becomes shape's pattern, when shape is given. Reads up to 8 bytes past the
// end (see text_padding).
[[gnu::always_inline]] inline bool read_line(const char*& q, const char* end, day_clock& clock,
                                             record& r, unsigned& not_numbers,
                                             line_shape* shape = nullptr)
{
    const char* const line = q;
    const std::uint64_t d = load8(q) ^ 0x3030203030203030u; // see usual_time
    if (usual_time(d) && is_blank(q[8])) {
        double v[3];
        // The logger's own layout, "hh mm ss" and three columns of 11.
        if (column_number(q + 8, v[0]) && column_number(q + 19, v[1]) &&
            column_number(q + 30, v[2]) && (q[41] == '\n' || q + 41 == end)) {
            if (shape != nullptr && q + 41 < end) shape->learn(line);
            q += 41;
            const std::uint64_t pairs = d * 10 + (d >> 8);
            r = record{clock.time(static_cast<unsigned>(pairs & 0xFF),
                                  static_cast<unsigned>((pairs >> 24) & 0xFF),
                                  static_cast<unsigned>((pairs >> 48) & 0xFF), line),
                       v[0], v[1], v[2]};
            return true;
        }
        q += 8;
        int k = 0;
        for (; k < 3; ++k) {
            q = skip_blanks(q, end);
            if (!quick_number(q, end, v[k])) break;
        }
        q = skip_blanks(q, end);
        if (k == 3 && (q == end || *q == '\n')) {
            // Each byte of pairs is ten times a digit plus the next one: the
            // hour in byte 0, the minute in byte 3, the second in byte 6.
            const std::uint64_t pairs = d * 10 + (d >> 8);
            const auto h = static_cast<unsigned>(pairs & 0xFF);
            const auto m = static_cast<unsigned>((pairs >> 24) & 0xFF);
            const auto s = static_cast<unsigned>((pairs >> 48) & 0xFF);
            r = record{clock.time(h, m, s, line), v[0], v[1], v[2]};
            return true;
        }
    }
    q = line;
    return read_other_line(q, end, clock, r, not_numbers);
}

// Every line of the body [body, end) in turn: each record goes to
// take(record, values that are not numbers in it, its 1-based line number in
// the file, whether it is a line of shape's pattern, whose values are below
// 10^5). Lines that share the pattern of the last one in the column layout
// are read by shape; the others by read_line.
template <class Take>
[[gnu::always_inline]] inline void each_record(const char* body, const char* end, day_clock& clock,
                                               line_shape& shape, Take take)
{
    record r{};
    std::uint64_t line = 2; // the body starts on the second line
    for (const char* q = body;; ++line) {
        unsigned not_numbers = 0;
        if (end - q >= column_line && shape.read(q, clock, r)) [[likely]] {
            q += column_line - 1;
            take(r, 0u, line, std::true_type{});
        } else if (read_line(q, end, clock, r, not_numbers, &shape)) {
            take(r, not_numbers, line, std::false_type{});
        }
        if (q == end) break;
        ++q; // the line feed
    }
}

// The line that follows a stop message which names neither the file nor
// the cause: "REASON in PATH".
void put_reason(std::FILE* err, std::string_view reason, const std::string& path)
{
    put(err, reason);
    put(err, " in ");
    put(err, path);
    put(err, "\n");
}

// Why the first and the last record of a day file give no span: in words,
// for the line after "End time <= start time!". Only on that way out, so it
// may read the lines again.
std::string no_span_reason(std::string_view year, std::string_view month, std::string_view day,
                           std::int64_t first, std::int64_t last, const char* body, const char* end,
                           day_clock& clock)
{
    DT::date midnight;
    std::string text;
    append_dt_bvx(text, year, month, day, "0", "0", "0");
    if (!midnight.set(text)) return "the file name's date does not parse";
    // A time that does not parse is -1 (other negative times are dates
    // before the year 0's March).
    if (first == -1 && last == -1) return "the times of the first and the last record do not parse";
    if (last == -1) return "the time of the last record does not parse";
    if (first == -1) return "the time of the first record does not parse";
    if (first > last) return "the first record is later than the last one";
    int records = 0;
    record r{};
    unsigned not_numbers = 0;
    for (const char* q = body; records < 2;) {
        if (read_line(q, end, clock, r, not_numbers)) ++records;
        if (q == end) break;
        ++q;
    }
    if (records < 2) return "only one record";
    return "the first and the last record have the same time";
}

} // namespace

std::vector<record_line> read_records(std::string_view text, std::string_view year,
                                      std::string_view month, std::string_view day, bool reference)
{
    // Padded as a loaded day file is.
    std::vector<char> buf(text.size() + text_padding, '\0');
    if (!text.empty()) std::memcpy(buf.data(), text.data(), text.size());
    const char* const end = buf.data() + text.size();
    const void* const nl = std::memchr(buf.data(), '\n', text.size());
    std::vector<record_line> lines;
    if (nl == nullptr) return lines;
    const char* const body = static_cast<const char*>(nl) + 1;
    day_clock clock;
    clock.reset(year, month, day);
    auto keep = [&](const record& r, unsigned not_numbers, std::uint64_t line, auto) {
        lines.push_back(record_line{line, r.time, {r.x, r.y, r.z}, not_numbers});
    };
    if (!reference) {
        line_shape shape;
        each_record(body, end, clock, shape, keep);
        return lines;
    }
    record r{};
    std::uint64_t line = 2;
    for (const char* q = body;; ++line) {
        unsigned not_numbers = 0;
        if (read_other_line(q, end, clock, r, not_numbers, true))
            keep(r, not_numbers, line, std::false_type{});
        if (q == end) break;
        ++q;
    }
    return lines;
}

struct converter::buffers {
    std::unique_ptr<char[]> text; // the input file
    std::size_t cap = 0;
    std::size_t size = 0;
    std::vector<float> series[3]; // X, Y, Z on the output time axis, as stored
    day_clock clock;
    line_shape shape; // of the last line read in the column layout
    std::string path, output;
    // Data sets are built in a work folder and moved into place once complete.
    bvxstage stage;
};

converter::converter(const std::string& in_dir, const std::string& out_dir,
                     const std::string& station, std::FILE* out, std::FILE* err)
    : in_dir_(slash(in_dir)), out_dir_(slash(out_dir)), station_(station), out_(out), err_(err),
      buf_(std::make_unique<buffers>())
{
}

converter::~converter() = default;

void converter::close()
{
    buf_->stage.work().close();
}

int converter::convert(const std::string& name)
{
    buffers& b = *buf_;
    std::string_view nm = name;
    auto part = [&](std::size_t pos, std::size_t n) {
        return pos < nm.size() ? nm.substr(pos, n) : std::string_view();
    };
    const std::string_view year = part(0, 4), month = part(4, 2), day = part(6, 2);
    const std::string_view stem = nm.substr(0, nm.size() >= 4 ? nm.size() - 4 : 0);

    b.path = in_dir_;
    b.path += name;
    doing("reading", b.path);
    put(out_, "0% ..........\nReading: ");
    put(out_, b.path);
    put(out_, "\n");

    bool not_regular = false;
    if (!load(b.path, b.text, b.cap, b.size, text_padding, &not_regular)) {
        const int why = errno;
        put(err_, "\n  Error opening LEMI-424 txt file \n");
        if (not_regular) {
            put(err_, "not a regular file: ");
            put(err_, b.path);
            put(err_, "\n");
        } else {
            put_reason(err_, "the file cannot be opened (" + std::string(std::strerror(why)) + ")",
                       b.path);
        }
        return 1;
    }

    // Records: every line after the first that holds exactly six tokens.
    // The first and the last record decide the span, so they are found
    // first (the last by stepping back from the end); then one pass over
    // all lines counts the records, puts each into its slot and counts what
    // is left out.
    b.clock.reset(year, month, day);
    const char* const text = b.text.get();
    const char* const end = text + b.size;
    const void* const nl = std::memchr(text, '\n', b.size);
    const char* const body = nl != nullptr ? static_cast<const char*>(nl) + 1 : end;
    record first{}, last{};
    bool any = false;
    unsigned ignored = 0; // values that are not numbers: counted with the placed records
    for (const char* q = body; nl != nullptr;) {
        if (read_line(q, end, b.clock, first, ignored)) {
            any = true;
            break;
        }
        if (q == end) break;
        ++q;
    }
    for (const char* line_end = end; any;) {
        const char* line = line_end;
        while (line > body && line[-1] != '\n') --line;
        const char* q = line;
        if (read_line(q, end, b.clock, last, ignored)) break;
        line_end = line - 1; // the line feed before; some earlier line holds the first record
    }
    DT::date start, finish;
    start.us = first.time;
    finish.us = last.time;
    const bool span_ok = any && !(start.us < 0 && finish.us >= 0) && start.us < finish.us;
    // N as a 32-bit count (wrapping explicitly, should a span ever need more).
    const std::int64_t span = span_ok ? (finish.us - start.us) / us_per_second + 1 : 0;
    const auto samples = static_cast<std::int32_t>(static_cast<std::uint32_t>(span));
    std::uint64_t records = 0;
    // What the data set does not take from the file, for the report after
    // it is written.
    tally left{};
    if (span_ok && samples > 0) {
        // The series of each channel: missing everywhere, then every record
        // with a slot in file order, so that the last of several records in
        // one slot stays.
        const auto n = static_cast<std::size_t>(samples);
        for (auto& s : b.series) s.assign(n, bvx_missing_f4);
        float* const sx = b.series[0].data();
        float* const sy = b.series[1].data();
        float* const sz = b.series[2].data();
        each_record(body, end, b.clock, b.shape,
                    [&](const record& r, unsigned not_numbers, std::uint64_t line, auto usual) {
                        if (r.time >= start.us && r.time <= finish.us) [[likely]] {
                            ++records;
                            // The sampling is the constant one second: a
                            // division the compiler turns into a multiplication.
                            const auto slot = static_cast<std::size_t>(
                                static_cast<std::uint64_t>(r.time - start.us) /
                                static_cast<std::uint64_t>(us_per_second));
                            if constexpr (usual) {
                                sx[slot] = static_cast<float>(r.x);
                                sy[slot] = static_cast<float>(r.y);
                                sz[slot] = static_cast<float>(r.z);
                            } else {
                                sx[slot] = stored_f4(r.x);
                                sy[slot] = stored_f4(r.y);
                                sz[slot] = stored_f4(r.z);
                            }
                            if (not_numbers != 0) [[unlikely]] {
                                if (left.not_numbers == 0) left.not_number_line = line;
                                left.not_numbers += not_numbers;
                            }
                        } else {
                            if (left.left_out++ == 0) left.left_out_line = line;
                        }
                    });
        records += left.left_out;
    }
    put(out_, "20% ..........\nReading done!\n");

    if (!any) {
        put(err_, "No LEMI-424 record in ");
        put(err_, b.path);
        put(err_, "\n");
        return 1;
    }
    put(err_, "--- Start time : ");
    put(err_, start.getstr(3));
    put(err_, "\n--- End time: ");
    put(err_, finish.getstr(3));
    put(err_, "\n");
    if (start.us < 0 && finish.us >= 0) {
        put(err_, "The time of the first record does not parse in ");
        put(err_, b.path);
        put(err_, "\n");
        return 1;
    }
    if (!(start.us < finish.us)) {
        put(err_, "End time <= start time!\n");
        put_reason(err_, no_span_reason(year, month, day, start.us, finish.us, body, end, b.clock),
                   b.path);
        return 1;
    }
    DT::time sampling;
    sampling.us = us_per_second;
    put(out_, "Sampling: ");
    put(out_, sampling.get());
    endline(out_);

    const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(records));
    if (samples < count) {
        put(err_, "The number of samples > than EndTime-StartTime\n");
        put_reason(err_,
                   "more records (" + std::to_string(records) +
                       ") than seconds from the first record to the last (" +
                       std::to_string(samples) + ")",
                   b.path);
        return 1;
    }
    put(out_, "Number of samples: ");
    put(out_, std::to_string(samples));
    endline(out_);

    // The header holds the date as text, which must read back.
    if (!bvx_date_readable(start)) {
        put(err_, "the date of ");
        put(err_, b.path);
        put(err_, " is outside the range of a data set\n");
        return 1;
    }

    b.output = out_dir_;
    b.output += station_;
    b.output += '_';
    b.output += stem;
    doing("writing", b.output);
    // The data set is built in a work folder beside its final place (the
    // station name may hold a "/") under its final base name, and replaces
    // what stands there only once it is complete.
    bvx ds;
    if (const int e = b.stage.create(ds, b.output); e != 0) {
        if (!put_stage_failure(b.stage, e)) {
            put(err_, "Blad utworzenia zbioru bvx : ");
            put(err_, b.output);
            put(err_, "\n");
            put(err_, std::strerror(e));
            put(err_, "\n");
        }
        return 1;
    }
    put(out_, "Output: ");
    put(out_, b.output);
    endline(out_);
    auto write_error = [&] {
        put(err_, "Data writing error\n");
        b.stage.abandon(ds);
        return 1;
    };

    ds.length = samples;
    ds.date = start;
    ds.sampling = sampling;
    ds.site = station_;
    ds.comment = "LEMI-025 ";
    static const char* const names[3] = {"X", "Y", "Z"};
    for (int c = 0; c < 3; ++c) {
        chan* ch = ds.add(c + 1, 3, 0);
        if (ch == nullptr) return write_error();
        ch->name = names[c];
        ch->unit = "nT";
        if (ds.write(c + 1, samples, b.series[c].data()) != 0) return write_error();
    }
    if (!ds.close(0)) return write_error();
    if (const int e = b.stage.publish(); e != 0) {
        if (!put_stage_failure(b.stage, e)) {
            put(err_, "Data writing error\n");
            put(err_, std::strerror(e));
            put(err_, "\n");
        }
        return 1;
    }
    report_left_out(left);
    put(out_, "Done!");
    endline(out_);
    return 0;
}

// The failures of the staged write that concern a lock file or a list rather
// than the data set: one line naming the file. False for the others.
bool converter::put_stage_failure(const bvxstage& stage, int e)
{
    if (stage.failure() == bvx_failed_not_regular) {
        put(err_, "not a regular file: ");
        put(err_, stage.failed_path());
        put(err_, "\n");
        return true;
    }
    if (stage.failure() == bvx_failed_lock) {
        put(err_, "Cannot open the lock file ");
        put(err_, stage.failed_path());
        put(err_, ": ");
        put(err_, std::strerror(e));
        put(err_, "\n");
        return true;
    }
    return false;
}

// What a written data set did not take from its file as it stood: values
// that were not numbers (stored as missing) and records left out. Nothing
// when both counts are 0.
void converter::report_left_out(const tally& t)
{
    const std::string& path = buf_->path;
    if (t.not_numbers != 0) {
        put(err_, std::to_string(t.not_numbers));
        put(err_, " values that are not numbers stored as missing in ");
        put(err_, path);
        put(err_, " (first: line ");
        put(err_, std::to_string(t.not_number_line));
        put(err_, ")\n");
    }
    if (t.left_out != 0) {
        put(err_, std::to_string(t.left_out));
        put(err_, " records left out of ");
        put(err_, path);
        put(err_, ": time outside the span or not readable (first: line ");
        put(err_, std::to_string(t.left_out_line));
        put(err_, ")\n");
    }
}

// ---------------------------------------------------------------------------
// The program

namespace {

const char* const help_text =
    "Usage: quillon INPUT_DIR OUTPUT_DIR STATION\n"
    "       quillon --help | --version\n"
    "\n"
    "Converts every LEMI-424 day file of INPUT_DIR into a BVX data set in\n"
    "OUTPUT_DIR, one file after another in byte order of their names (dates\n"
    "ascending); stops at the first failure.\n"
    "\n"
    "  INPUT_DIR   folder of day files: names of 12 characters ending in \"dat\"\n"
    "              or \"DAT\", the first eight the date (YYYYMMDD.dat)\n"
    "  OUTPUT_DIR  existing folder; YYYYMMDD.dat becomes the data set\n"
    "              STATION_YYYYMMDD (STATION_YYYYMMDD.bvx, .1, .2, .3)\n"
    "  STATION     station name, used as given\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Exit status: 0 every file converted (or none matched), 1 a failure stopped\n"
    "the run, 2 wrong usage.\n";

// --help and --version, the program's only options, each given alone: the
// text on out and 0, or 1 when it cannot be written. -1 for anything else.
int info_option(int argc, const char* const* argv, std::FILE* out)
{
    if (argc != 2) return -1;
    const std::string_view a = argv[1];
    if (a == "--help") {
        put(out, help_text);
    } else if (a == "--version") {
        put(out, program_name);
        put(out, " ");
        put(out, program_version);
        put(out, "\n");
    } else {
        return -1;
    }
    return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
}

} // namespace

// A station name that a data set's header would not give back is refused
// before anything is read or written: 2 with the reason, else 0.
int check_station(const std::string& station, std::FILE* err)
{
    if (const char* why = bvx_name_problem(station)) {
        put(err, "The station name cannot be used: ");
        put(err, why);
        put(err, " (a data set's header would not give it back)\n");
        return 2;
    }
    return 0;
}

namespace {

// What doing() noted. Only the main thread runs the conversion.
const char* operation = "";
std::string operand;

} // namespace

void doing(const char* what, const std::string& file)
{
    operand = file; // first: when the copy fails, the note stays as it was
    operation = what;
}

int run_guarded(program body, int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    doing("reading the arguments", "");
    // The run's objects are closed on the way out.
    try {
        return body(argc, argv, out, err);
    } catch (const std::bad_alloc&) {
        std::fflush(out);
        put(err, "quillon: out of memory\n");
    } catch (...) {
        std::fflush(out);
        std::fprintf(err, "quillon: unexpected internal error while %s%s%s\n", operation,
                     operand.empty() ? "" : " ", operand.c_str());
    }
    return 1;
}

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    if (int status = info_option(argc, argv, out); status >= 0) return status;
    if (argc != 4) {
        std::fprintf(err, "%s, V%s\n", program_name, program_version);
        std::fprintf(err, "Last modification: %s\n\n", program_date);
        put(err, "Usage: quillon /home/magobs/txt/ /home/magobs/bvx/ stn\n"
                 "  /home/magobs/LEMI/ - input LEMI-424 directory\n"
                 "  /home/magobs/bvx/ - output BVX directory\n"
                 "  stn - station name\n");
        return 2;
    }
    if (int status = check_station(argv[3], err); status != 0) return status;
    converter conv(argv[1], argv[2], argv[3], out, err);
    int error = 0;
    doing("listing", conv.input_dir());
    std::vector<std::string> names = read_dir(conv.input_dir(), error);
    if (error != 0) {
        put(err, "Cannot list the input directory ");
        put(err, conv.input_dir());
        put(err, ": ");
        put(err, std::strerror(error));
        put(err, "\n");
        return 1;
    }
    // In byte order of the names, that is by date: a run that stops part way
    // has done the earliest days, and every file system gives the same run.
    std::sort(names.begin(), names.end());
    int status = 0;
    for (const std::string& name : names)
        if ((status = conv.convert(name)) != 0) break;
    conv.close();
    return status;
}

} // namespace quillon
