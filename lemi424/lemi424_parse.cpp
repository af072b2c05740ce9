#include "lemi424/lemi424_parse.h"

#include "datetime/dts.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace lemi424 {

namespace {

// White space by byte value: the parser looks at every byte of every line.
struct blank_table {
    bool t[256] = {};
    constexpr blank_table()
    {
        for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'}) t[c] = true;
    }
};
constexpr blank_table blanks;

inline bool is_blank(char c)
{
    return blanks.t[static_cast<unsigned char>(c)];
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr std::uint64_t p10i[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Exact powers of ten in double precision.
constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Checks the token's syntax and, for the common short plain decimals, works
// the value out at once: an integer mantissa below 2^53 divided by an exact
// power of ten is the correctly rounded double. `exact` tells whether that
// happened; otherwise the caller converts with std::from_chars.
// `from` is where std::from_chars must start (after a '+', which it refuses).
bool scan_decimal(const char* begin, const char* end, double& out, bool& exact, const char*& from)
{
    const char* p = begin;
    bool neg = false;
    from = begin;
    if (p < end && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        if (*p == '+') from = p + 1;
        ++p;
    }
    std::uint64_t m = 0;
    int digits = 0, frac = 0;
    for (; p < end && is_digit(*p); ++p, ++digits)
        m = m * 10 + static_cast<unsigned>(*p - '0'); // wraps harmlessly beyond 19 digits
    if (p < end && *p == '.') {
        for (++p; p < end && is_digit(*p); ++p, ++digits, ++frac)
            m = m * 10 + static_cast<unsigned>(*p - '0');
    }
    if (digits == 0) return false;
    bool expo = false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '-' || *p == '+')) ++p;
        if (p == end || !is_digit(*p)) return false;
        while (p < end && is_digit(*p)) ++p;
        expo = true;
    }
    if (p != end) return false;
    exact = !expo && digits <= 19 && m < (std::uint64_t{1} << 53) && frac <= 22;
    if (exact) {
        double d = static_cast<double>(m) / pow10[frac];
        out = neg ? -d : d;
    }
    return true;
}

// A run of 1 to 9 decimal digits and nothing else.
bool scan_uint(const char* begin, const char* end, int& out)
{
    if (begin == end || end - begin > 9) return false;
    int v = 0;
    for (const char* p = begin; p < end; ++p) {
        if (!is_digit(*p)) return false;
        v = v * 10 + (*p - '0');
    }
    out = v;
    return true;
}

// NMEA angle ddmm.mmmm / dddmm.mmmm: the last two digits before the point
// are whole minutes, the digits before them degrees.
bool scan_nmea(const char* begin, const char* end, double& out)
{
    if (begin == end || !is_digit(*begin)) return false;
    const char* p = begin;
    while (p < end && is_digit(*p)) ++p;
    int deg = 0;
    const char* mb = begin;
    if (p - begin > 2) {
        mb = p - 2;
        if (!scan_uint(begin, mb, deg)) return false;
    }
    double minutes;
    if (!scan_double(mb, end, minutes) || !(minutes < 60.0)) return false;
    out = deg + minutes / 60.0;
    return true;
}

int days_in_month(int year, int month)
{
    static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
    return len[month - 1];
}

// Rounding the correctly rounded double of a decimal to single precision gives
// the correctly rounded float unless the double fell exactly on a point
// half-way between two floats (or outside the normal float range); false then,
// and the caller converts the text itself.
bool narrow_exact(double d, float& out)
{
    double a = std::fabs(d);
    std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    bool halfway = (bits & ((std::uint64_t{1} << 29) - 1)) == (std::uint64_t{1} << 28);
    if (!halfway && (a == 0 || (a >= std::numeric_limits<float>::min() &&
                                a <= std::numeric_limits<float>::max()))) {
        out = static_cast<float>(d);
        return true;
    }
    return false;
}

} // namespace

bool scan_double(const char* begin, const char* end, double& out)
{
    bool exact = false;
    const char* from;
    double d = 0;
    if (!scan_decimal(begin, end, d, exact, from)) return false;
    if (!exact) {
        auto r = std::from_chars(from, end, d);
        if (r.ec != std::errc() || r.ptr != end) return false;
    }
    out = d;
    return true;
}

bool scan_float(const char* begin, const char* end, float& out)
{
    bool exact = false;
    const char* from;
    double d = 0;
    if (!scan_decimal(begin, end, d, exact, from)) return false;
    if (exact) {
        if (narrow_exact(d, out)) return true;
    }
    float f = 0;
    auto r = std::from_chars(from, end, f);
    if (r.ec != std::errc() || r.ptr != end) return false;
    out = f;
    return true;
}

// The date library's day numbers count from 1 March of year 0; these count
// from 1970-01-01.
namespace {
const int epoch_day = DT::absDay(1, 1, 1970);
} // namespace

std::int64_t days_from_civil(int year, int month, int day)
{
    // A file's lines hold one date for a day's worth of them: the last one
    // asked for, per thread, is answered again without a call (measured: the
    // two calls were 3% of an import's time).
    thread_local int last_year = 0, last_month = 0, last_day = 0;
    thread_local std::int64_t last = 0;
    if (day == last_day && month == last_month && year == last_year && day != 0) return last;
    last = std::int64_t{DT::absDay(day, month, year)} - epoch_day;
    last_year = year;
    last_month = month;
    last_day = day;
    return last;
}

void civil_from_days(std::int64_t days, int& year, int& month, int& day)
{
    int f[3];
    DT::dmyDate(f, static_cast<int>(days + epoch_day));
    day = f[0];
    month = f[1];
    year = f[2];
}

line_status parse_line_reference(const char* begin, const char* end, record& r)
{
    const char* tb[24];
    const char* te[24];
    int n = 0;
    const char* p = begin;
    for (;;) {
        while (p < end && is_blank(*p)) ++p;
        if (p == end) break;
        if (n == 24) return line_status::width;
        tb[n] = p;
        while (p < end && !is_blank(*p)) ++p;
        te[n++] = p;
    }
    if (n == 0) return line_status::blank;
    if (n != 16 && n != 24) return line_status::width;

    int f[6];
    for (int i = 0; i < 6; ++i)
        if (!scan_uint(tb[i], te[i], f[i])) return line_status::number;
    const int year = f[0], month = f[1], day = f[2];
    if (year < 1 || year > 4000 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month) || f[3] > 23 || f[4] > 59 || f[5] > 59)
        return line_status::date;

    record out;
    for (int i = 0; i < n_values; ++i)
        if (!scan_float(tb[6 + i], te[6 + i], out.value[i])) return line_status::number;
    if (n == 24) {
        out.has_gps = true;
        char ns = te[18] - tb[18] == 1 ? *tb[18] : 0;
        char ew = te[20] - tb[20] == 1 ? *tb[20] : 0;
        if (!scan_double(tb[16], te[16], out.height) || !scan_nmea(tb[17], te[17], out.latitude) ||
            !scan_nmea(tb[19], te[19], out.longitude) ||
            !(ns == 'N' || ns == 'S' || ns == 'n' || ns == 's') ||
            !(ew == 'E' || ew == 'W' || ew == 'e' || ew == 'w') ||
            !scan_uint(tb[21], te[21], out.satellites) || !scan_uint(tb[22], te[22], out.fix) ||
            !scan_double(tb[23], te[23], out.time_difference))
            return line_status::number;
        if (ns == 'S' || ns == 's') out.latitude = -out.latitude;
        if (ew == 'W' || ew == 'w') out.longitude = -out.longitude;
        // A position beyond the poles or the date line is unusable; without a
        // fix nothing reads it, so only a fix with such a position is refused.
        if (out.fix >= 1 && (std::fabs(out.latitude) > 90 || std::fabs(out.longitude) > 180 ||
                             !std::isfinite(out.height)))
            return line_status::number;
    }
    out.time = (days_from_civil(year, month, day) * 24 + f[3]) * 3600 + f[4] * 60 + f[5];
    r = out;
    return line_status::ok;
}

namespace {

// One pass over the line for the common case: each field is scanned where it
// starts and must end at a blank. Anything unusual (another form of number,
// a bad field, a wrong width) returns false and the caller asks the
// reference parser, which gives the reason.
struct fast_line {
    const char* p;
    const char* end;

    // Moves p to the start of the next field; false at the end of the line.
    // Runs of spaces (the logger pads its columns) go eight bytes at a time.
    bool field()
    {
        while (end - p >= 8) {
            std::uint64_t x = load8(p) ^ 0x2020202020202020u; // spaces become zero bytes
            std::uint64_t other =
                (((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x) & 0x8080808080808080u;
            if (other != 0) {
                p += std::countr_zero(other) / 8;
                if (!is_blank(*p)) return true; // the usual case: no tab or CR
                break;
            }
            p += 8;
        }
        while (p < end && is_blank(*p)) ++p;
        return p < end;
    }
    bool ends_here() const { return p == end || is_blank(*p); }

    bool uint(int& out, int max_digits)
    {
        if (!field()) return false;
        const char* b = p;
        int v = 0;
        while (p < end && is_digit(*p) && p - b < max_digits) v = v * 10 + (*p++ - '0');
        out = v;
        return p > b && ends_here();
    }

    // Plain decimal with an exact fast result, else the token's end is found
    // and the full scanner decides.
    // Eight bytes from q on, as a little-endian number (first byte lowest).
    static std::uint64_t load8(const char* q)
    {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t u;
            std::memcpy(&u, q, sizeof u);
            return u;
        } else {
            std::uint64_t u = 0;
            for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(q[i]);
            return u;
        }
    }
    // Number of leading decimal digits among the eight bytes of u. Carries
    // and borrows only run towards later bytes, and only from a byte that
    // is not a digit, so the first non-digit is always found.
    static int leading_digits(std::uint64_t u)
    {
        std::uint64_t non =
            ((u + 0x4646464646464646u) | (u - 0x3030303030303030u)) & 0x8080808080808080u;
        return non == 0 ? 8 : std::countr_zero(non) / 8;
    }
    // The value of the first n (1..8) digits of u.
    static std::uint64_t digits_value(std::uint64_t u, int n)
    {
        u = (u << (8 * (8 - n))) & 0x0F0F0F0F0F0F0F0Fu; // leading zeros in front
        u = (u * 2561) >> 8;
        u = ((u & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
        return ((u & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
    }
    // The digits before and after a decimal point, eight bytes at a time,
    // when the line has room for the loads and each run is below eight
    // digits: ip the whole part (n digits), fp the fraction (f digits).
    // False leaves p where it was for the byte-wise scan.
    bool digit_runs(std::uint64_t& ip, int& n, std::uint64_t& fp, int& f)
    {
        if (end - p < 8) return false;
        const std::uint64_t u = load8(p);
        const int whole = leading_digits(u);
        if (whole == 0 || whole == 8) return false;
        const char* q = p + whole;
        std::uint64_t frac_value = 0;
        int frac = 0;
        if (*q == '.') {
            ++q;
            if (end - q < 8) return false;
            const std::uint64_t w = load8(q);
            frac = leading_digits(w);
            if (frac == 8) return false;
            if (frac > 0) frac_value = digits_value(w, frac);
            q += frac;
        }
        ip = digits_value(u, whole);
        n = whole;
        fp = frac_value;
        f = frac;
        p = q;
        return true;
    }

    // The usual short number: at most eight digits in all, with a point
    // after the first one to seven; m is their value without the point.
    // The digits of both runs are moved into one word and converted at once.
    // False leaves p where it was.
    bool mantissa8(std::uint64_t& m, int& digits, int& frac)
    {
        if (end - p < 16) return false;
        const std::uint64_t u = load8(p);
        const int whole = leading_digits(u);
        if (whole == 0 || whole == 8 || p[whole] != '.') return false;
        const std::uint64_t w = load8(p + whole + 1);
        const int f = leading_digits(w);
        if (f == 0 || whole + f > 8) return false;
        // Lowest byte first: zeros, then the whole digits, then the fraction.
        const std::uint64_t joined =
            ((u & ((std::uint64_t{1} << (8 * whole)) - 1)) << (8 * (8 - whole - f))) |
            (w << (8 * (8 - f)));
        m = digits_value(joined, 8);
        digits = whole + f;
        frac = f;
        p += whole + 1 + f;
        return true;
    }

    template <class T> bool number(T& out)
    {
        if (!field()) return false;
        const char* b = p;
        bool neg = *p == '-';
        if (neg) ++p;
        std::uint64_t m = 0, ip, fp;
        int digits = 0, frac = 0, n;
        if (mantissa8(m, digits, frac)) {
        } else if (digit_runs(ip, n, fp, frac)) {
            m = ip * p10i[frac] + fp;
            digits = n + frac;
        } else {
            while (p < end && is_digit(*p)) {
                m = m * 10 + static_cast<unsigned>(*p++ - '0');
                ++digits;
            }
            if (p < end && *p == '.') {
                for (++p; p < end && is_digit(*p); ++p, ++digits, ++frac)
                    m = m * 10 + static_cast<unsigned>(*p - '0');
            }
        }
        if (digits > 0 && digits <= 15 && frac <= 22 && ends_here()) {
            // Below 10^15 < 2^53: exact mantissa over an exact power of ten.
            double d = static_cast<double>(m) / pow10[frac];
            if (neg) d = -d;
            if constexpr (sizeof(T) == sizeof(double)) {
                out = d;
                return true;
            } else {
                if (narrow_exact(d, out)) return true;
            }
        }
        while (p < end && !is_blank(*p)) ++p;
        if constexpr (sizeof(T) == sizeof(double))
            return scan_double(b, p, out);
        else
            return scan_float(b, p, out);
    }

    // An NMEA angle (ddmm.mmmm, dddmm.mmmm) as scan_nmea reads it.
    bool nmea(double& out)
    {
        if (!field()) return false;
        const char* b = p;
        std::uint64_t ip, fp;
        int n, f;
        if (digit_runs(ip, n, fp, f) && ends_here()) {
            // Degrees are the digits before the last two whole ones.
            const std::uint64_t deg = ip / 100;
            const double minutes = static_cast<double>((ip % 100) * p10i[f] + fp) / pow10[f];
            if (!(minutes < 60.0)) return false;
            out = static_cast<double>(deg) + minutes / 60.0;
            return true;
        }
        while (p < end && !is_blank(*p)) ++p;
        return scan_nmea(b, p, out);
    }

    // The date and time as the logger writes them, "YYYY MM DD hh mm ss"
    // from the first byte on with single spaces, checked and read as three
    // eight-byte words; a blank must follow. False leaves p where it was for
    // the field-wise scan.
    bool date_time(int f[6])
    {
        if (end - p < 20 || is_blank(*p) || !is_blank(p[19])) return false;
        constexpr std::uint64_t lo7 = 0x7F7F7F7F7F7F7F7Fu, hi = 0x8080808080808080u;
        // Each byte xor its expected character: 0..9 at a digit, 0 at a space.
        const std::uint64_t a = load8(p) ^ pattern("0000 00 ");
        const std::uint64_t b = load8(p + 8) ^ pattern("00 00 00");
        const std::uint64_t c = (load8(p + 12) ^ pattern("0 00 00 ")) & 0x00FFFFFFFFFFFFFFu;
        auto above9 = [](std::uint64_t t) { return (((t & lo7) + 0x7676767676767676u) | t) & hi; };
        // A space must match exactly, a digit position take 0..9.
        if ((above9(a) | above9(b) | above9(c)) != 0 ||
            ((a & spaces("0000 00 ")) | (b & spaces("00 00 00")) | (c & spaces("0 00 00 "))) != 0)
            return false;
        auto at = [](std::uint64_t t, int i) { return static_cast<int>((t >> (8 * i)) & 0xFF); };
        f[0] = at(a, 0) * 1000 + at(a, 1) * 100 + at(a, 2) * 10 + at(a, 3);
        f[1] = at(a, 5) * 10 + at(a, 6);
        f[2] = at(b, 0) * 10 + at(b, 1);
        f[3] = at(b, 3) * 10 + at(b, 4);
        f[4] = at(b, 6) * 10 + at(b, 7);
        f[5] = at(c, 5) * 10 + at(c, 6);
        p += 19;
        return true;
    }
    // 0xFF at the spaces of s, 0 elsewhere, in load8's byte order.
    static constexpr std::uint64_t spaces(const char (&s)[9])
    {
        std::uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = (u << 8) | (s[i] == ' ' ? 0xFFu : 0u);
        return u;
    }
    // Eight characters as load8 reads them.
    static constexpr std::uint64_t pattern(const char (&s)[9])
    {
        std::uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(s[i]);
        return u;
    }

    bool token(const char*& b, const char*& e)
    {
        if (!field()) return false;
        b = p;
        while (p < end && !is_blank(*p)) ++p;
        e = p;
        return true;
    }
};

bool parse_fast(const char* begin, const char* end, record& out)
{
    fast_line l{begin, end};
    int f[6];
    if (!l.date_time(f)) {
        if (!l.uint(f[0], 4)) return false;
        for (int i = 1; i < 6; ++i)
            if (!l.uint(f[i], 2)) return false;
    }
    const int year = f[0], month = f[1], day = f[2];
    if (year < 1 || year > 4000 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month) || f[3] > 23 || f[4] > 59 || f[5] > 59)
        return false;
    for (int i = 0; i < n_values; ++i)
        if (!l.number(out.value[i])) return false;
    out.has_gps = l.field();
    if (out.has_gps) {
        const char *nb, *ne, *eb, *ee;
        if (!l.number(out.height) || !l.nmea(out.latitude) || !l.token(nb, ne) ||
            !l.nmea(out.longitude) || !l.token(eb, ee) || !l.uint(out.satellites, 9) ||
            !l.uint(out.fix, 9) || !l.number(out.time_difference) || l.field())
            return false;
        if (ne - nb != 1 || ee - eb != 1) return false;
        char ns = *nb, ew = *eb;
        if (ns == 'S' || ns == 's')
            out.latitude = -out.latitude;
        else if (ns != 'N' && ns != 'n')
            return false;
        if (ew == 'W' || ew == 'w')
            out.longitude = -out.longitude;
        else if (ew != 'E' && ew != 'e')
            return false;
        if (out.fix >= 1 && (std::fabs(out.latitude) > 90 || std::fabs(out.longitude) > 180 ||
                             !std::isfinite(out.height)))
            return false;
    } else {
        out.satellites = out.fix = 0;
        out.height = out.latitude = out.longitude = out.time_difference = 0;
    }
    out.time = (days_from_civil(year, month, day) * 24 + f[3]) * 3600 + f[4] * 60 + f[5];
    return true;
}

// The logger's fixed column layout (see the header): every byte of the line
// is checked against the padded template in eight-byte words, and the digits
// are read at their known offsets.

constexpr std::uint64_t high = 0x8080808080808080u, low7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t nibbles = 0x0F0F0F0F0F0F0F0Fu;

constexpr std::uint64_t repeat(char c)
{
    return 0x0101010101010101u * static_cast<unsigned char>(c);
}
// 0x80 in every byte of u that equals c's byte in cc, 0 elsewhere (exact:
// nothing carries between bytes).
inline std::uint64_t bytes_equal(std::uint64_t u, std::uint64_t cc)
{
    const std::uint64_t x = u ^ cc;
    return ~(((x & low7) + low7) | x) & high;
}
// 0x80 in every byte of u that is a decimal digit, 0 elsewhere (exact).
inline std::uint64_t digit_bytes(std::uint64_t u)
{
    const std::uint64_t t = u & low7;
    return (t + repeat(0x50)) & ~(t + repeat(0x46)) & ~u & high;
}
// 0xFF for every byte marked 0x80.
inline std::uint64_t widen(std::uint64_t marks)
{
    return (marks >> 7) * 0xFF;
}
// The top n bytes of a word (the last n characters of a load).
constexpr std::uint64_t top_bytes(int n)
{
    return n == 0 ? 0 : ~std::uint64_t{0} << (8 * (8 - n));
}

// A right-aligned decimal in columns [B, E) with D digits after the point:
// a blank at B, then blanks, an optional '-', at least one digit, the point
// at E-D-1 and D digits. False if the columns hold anything else; otherwise
// whole and frac are the digits before and after the point (each in the top
// bytes of a word, one digit a byte, zero bytes in front) and neg the sign.
template <int B, int E, int D> struct decimal_column {
    static constexpr int point = E - D - 1;
    static constexpr int places = point - B - 1; // before the point
    static_assert(places >= 1 && places <= 7 && D >= 1 && D <= 7 && point >= 8);
    std::uint64_t whole, frac;
    bool neg;

    bool read(const char* p)
    {
        // The blank at B and the places before the point, in the top bytes.
        const std::uint64_t x = fast_line::load8(p + point - 8);
        constexpr std::uint64_t window = top_bytes(places + 1) & high;
        constexpr std::uint64_t run = top_bytes(places) & high;
        const std::uint64_t d = digit_bytes(x), s = bytes_equal(x, repeat(' ')),
                            n = bytes_equal(x, repeat('-'));
        // The point and the fraction, in the top bytes.
        const std::uint64_t y = fast_line::load8(p + E - 8);
        constexpr std::uint64_t fraction = top_bytes(D);
        constexpr std::uint64_t point_byte = top_bytes(D + 1) & ~fraction;
        // Every byte of the window a blank, '-' or digit, the first a blank,
        // the last a digit; a blank or '-' only after a blank (so blanks, at
        // most one '-', then digits); the point, then D digits.
        const bool ok = ((d | s | n) & window) == window && (s & window & ~run) != 0 &&
                        (d >> 63) != 0 && ((s | n) & ~(s << 8) & run) == 0 &&
                        (digit_bytes(y) & fraction & high) == (fraction & high) &&
                        ((y ^ repeat('.')) & point_byte) == 0;
        whole = x & nibbles & widen(d & run);
        frac = y & nibbles & fraction;
        neg = (n & run) != 0;
        return ok;
    }
    // The digits without the point as one number (at most eight digits).
    std::uint64_t mantissa() const
    {
        static_assert(places + D <= 8);
        return fast_line::digits_value((whole >> (8 * D)) | frac, 8);
    }
};

// A float column as scan_float reads it: the mantissa over an exact power of
// ten is the correctly rounded double, and narrowing it to float rounds
// correctly unless it fell exactly half-way between two floats (this never
// happens with at most three decimals and eight digits, but a mark is kept
// and the caller then leaves the line to the general parser). The values are
// far inside the normal float range, and -0 stays -0.
template <int B, int E, int D> struct float_column : decimal_column<B, E, D> {
    float value(std::uint64_t& halfway) const
    {
        double v = static_cast<double>(this->mantissa()) / pow10[D];
        if (this->neg) v = -v;
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v) & ((std::uint64_t{1} << 29) - 1);
        halfway |= bits == (std::uint64_t{1} << 28) ? 1 : 0;
        return static_cast<float>(v);
    }
};

// An NMEA angle column as scan_nmea reads it. Its checks are made on the
// digits: the whole minutes below 60 (the fraction cannot carry them to 60),
// and the angle at most `limit` degrees, which the decimal degrees exceed
// exactly when the digits, point dropped, exceed limit * 100 * 10^D (below
// that the minutes stay 10^-D / 60 short of a whole degree, far more than
// rounding can cover).
template <int B, int E, int D> struct angle_column : decimal_column<B, E, D> {
    std::uint64_t whole_digits, frac_digits;

    // False for a sign or 60 minutes and above (the general parser refuses
    // those); beyond tells whether the angle exceeds limit degrees.
    bool check(std::uint64_t limit, bool& beyond)
    {
        whole_digits = fast_line::digits_value(this->whole, 8);
        frac_digits = fast_line::digits_value(this->frac, 8);
        beyond = whole_digits * p10i[D] + frac_digits > limit * 100 * p10i[D];
        return !this->neg && whole_digits % 100 < 60;
    }
    double value() const
    {
        const double minutes =
            static_cast<double>((whole_digits % 100) * p10i[D] + frac_digits) / pow10[D];
        return static_cast<double>(whole_digits / 100) + minutes / 60.0;
    }
};

// Whether all are true, every one evaluated (no branch for each).
template <class... T> bool all(T... b)
{
    return (... & b);
}

// Reads a line in the fixed layout; false for anything else (or a line
// parse_line_reference would not accept), leaving the decision to it.
// Without `values` the columns are checked but not converted (only the
// time is set).
template <bool values> bool parse_fixed(const char* begin, const char* end, record& r)
{
    std::ptrdiff_t n = end - begin;
    if (n > 0 && end[-1] == '\r') --n;
    const bool gps = n == 151;
    if (!gps && n != 110) return false;
    const char* p = begin;
    fast_line l{p, p + n};
    int f[6];
    if (!l.date_time(f)) return false;
    const int year = f[0], month = f[1], day = f[2];
    if (year < 1 || year > 4000 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month) || f[3] > 23 || f[4] > 59 || f[5] > 59)
        return false; // the general parser gives the reason

    float_column<19, 29, 3> bx_;
    float_column<29, 39, 3> by_;
    float_column<39, 49, 3> bz_;
    float_column<49, 56, 2> te_;
    float_column<56, 63, 2> th_;
    float_column<63, 73, 3> e1_;
    float_column<73, 83, 3> e2_;
    float_column<83, 93, 3> e3_;
    float_column<93, 103, 3> e4_;
    float_column<103, 109, 2> battery_;
    bool ok = all(bx_.read(p), by_.read(p), bz_.read(p), te_.read(p), th_.read(p), e1_.read(p),
                  e2_.read(p), e3_.read(p), e4_.read(p), battery_.read(p));
    if (!gps) {
        if (!ok || p[109] != ' ') return false;
        r.has_gps = false;
        r.satellites = r.fix = 0;
        r.height = r.latitude = r.longitude = r.time_difference = 0;
    } else {
        decimal_column<109, 116, 1> height_;
        angle_column<116, 127, 5> latitude_;
        angle_column<129, 141, 5> longitude_;
        ok = all(ok, height_.read(p), latitude_.read(p), longitude_.read(p));
        // " N " " E " and the tail " ss f t ": satellites (one or two
        // digits), fix and time difference (one digit each), the blank.
        const std::uint64_t tail = fast_line::load8(p + 143);
        const std::uint64_t td = digit_bytes(tail), ts = bytes_equal(tail, repeat(' '));
        constexpr std::uint64_t blanks_at = 0x8000800080000080u, digits_at = 0x0080008000800000u;
        ok &= (ts & blanks_at) == blanks_at && (td & digits_at) == digits_at &&
              ((ts | td) & 0x8000) != 0 && p[127] == ' ' && p[141] == ' ';
        const char ns = static_cast<char>(p[128] | 0x20), ew = static_cast<char>(p[142] | 0x20);
        if (!ok || (ns != 'n' && ns != 's') || (ew != 'e' && ew != 'w')) return false;
        bool beyond_pole, beyond_date_line;
        if (!latitude_.check(90, beyond_pole) || !longitude_.check(180, beyond_date_line))
            return false;
        r.satellites = (td & 0x8000 ? (p[144] - '0') * 10 : 0) + (p[145] - '0');
        r.fix = p[147] - '0';
        if (r.fix >= 1 && (beyond_pole || beyond_date_line)) return false;
        r.has_gps = true;
        if constexpr (values) {
            r.latitude = ns == 's' ? -latitude_.value() : latitude_.value();
            r.longitude = ew == 'w' ? -longitude_.value() : longitude_.value();
            const double h = static_cast<double>(height_.mantissa()) / 10;
            r.height = height_.neg ? -h : h;
            r.time_difference = p[149] - '0';
        }
    }
    if constexpr (values) {
        std::uint64_t halfway = 0;
        r.value[bx] = bx_.value(halfway);
        r.value[by] = by_.value(halfway);
        r.value[bz] = bz_.value(halfway);
        r.value[te] = te_.value(halfway);
        r.value[th] = th_.value(halfway);
        r.value[e1] = e1_.value(halfway);
        r.value[e2] = e2_.value(halfway);
        r.value[e3] = e3_.value(halfway);
        r.value[e4] = e4_.value(halfway);
        r.value[battery] = battery_.value(halfway);
        if (halfway) return false;
    }
    r.time = (days_from_civil(year, month, day) * 24 + f[3]) * 3600 + f[4] * 60 + f[5];
    return true;
}

} // namespace

bool parse_fixed_columns(const char* begin, const char* end, record& r)
{
    return parse_fixed<true>(begin, end, r);
}

line_status parse_line(const char* begin, const char* end, record& r)
{
    if (parse_fixed<true>(begin, end, r)) return line_status::ok;
    if (parse_fast(begin, end, r)) return line_status::ok;
    return parse_line_reference(begin, end, r);
}

line_status check_line(const char* begin, const char* end, std::int64_t& time)
{
    record r;
    if (parse_fixed<false>(begin, end, r)) {
        time = r.time;
        return line_status::ok;
    }
    const line_status s = parse_line(begin, end, r);
    if (s == line_status::ok) time = r.time;
    return s;
}

const char* status_text(line_status s)
{
    switch (s) {
    case line_status::ok:
        return "ok";
    case line_status::blank:
        return "blank";
    case line_status::width:
        return "not 16 or 24 fields";
    case line_status::number:
        return "unreadable field";
    case line_status::date:
        return "impossible date or time";
    }
    return "?";
}

} // namespace lemi424
