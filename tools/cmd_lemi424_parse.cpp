#include "tools/cmd_lemi424_parse.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace lemi424 {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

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
        // Rounding the correctly rounded double to single precision gives the
        // correctly rounded float unless the double fell exactly on a point
        // half-way between two floats (or outside the normal float range).
        double a = std::fabs(d);
        std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
        bool halfway = (bits & ((std::uint64_t{1} << 29) - 1)) == (std::uint64_t{1} << 28);
        if (!halfway && (a == 0 || (a >= std::numeric_limits<float>::min() &&
                                    a <= std::numeric_limits<float>::max()))) {
            out = static_cast<float>(d);
            return true;
        }
    }
    float f = 0;
    auto r = std::from_chars(from, end, f);
    if (r.ec != std::errc() || r.ptr != end) return false;
    out = f;
    return true;
}

std::int64_t days_from_civil(int year, int month, int day)
{
    std::int64_t y = year - (month <= 2 ? 1 : 0);
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t days, int& year, int& month, int& day)
{
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

line_status parse_line(const char* begin, const char* end, record& r)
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
