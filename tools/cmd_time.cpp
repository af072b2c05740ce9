/*
 * Converts DT microseconds to calendar fields and text, and text back to microseconds. Output runs
 * through to_civil(), whose fields format_time() writes as padded digits and iso_time() wraps in a
 * string. Input takes the opposite way through parse_time(), which scans ISO 8601 itself and hands
 * other text to DT::date. fraction_digits() gives the digit count to pass to the writers, so that
 * the stamps of one data set have equal length.
 */
#include "tools/cmd_time.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace bt {

civil to_civil(std::int64_t us)
{
    civil c;
    std::int64_t day = us / us_per_day;
    std::int64_t rem = us % us_per_day;
    // Division truncates towards zero, so -1 us gives day 0 and remainder -1. Borrowing a day
    // makes it day -1, which the clamp below then turns into midnight of day 0.
    if (rem < 0) {
        rem += us_per_day;
        --day;
    }
    if (day < 0) day = rem = 0;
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
    return fraction_digits(h.date.us, h.sampling.us);
}

// Start and step both count, as a time stamp is the start plus a multiple of the step. A step of
// 10 ms gives 3 digits, one of 500 us gives 6.
int fraction_digits(std::int64_t date_us, std::int64_t sampling_us)
{
    const std::int64_t a = date_us % 1000000, b = sampling_us % 1000000;
    if (a == 0 && b == 0) return 0;
    if (a % 1000 == 0 && b % 1000 == 0) return 3;
    return 6;
}

namespace {

// Writes v right to left, padded with zeros to n digits, and returns the position after them.
// Digits beyond n are dropped.
char* put_digits(char* p, int v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + n;
}

} // namespace

// No terminating zero is written, so callers must use the returned length.
int format_time(char* buf, std::int64_t us, char sep, int digits)
{
    const civil c = to_civil(us);
    char* p = buf;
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
        // The fraction is cut, not rounded: 1999 us prints as .001 with three digits.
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
    // Reads exactly n digits and moves s past them; a failure ends the && chains below.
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
    bool iso = num(4, y) && s < e && *s++ == '-' && num(2, mo) && s < e && *s++ == '-' && num(2, d);
    if (iso && s < e && (*s == 'T' || *s == ' ')) {
        ++s;
        iso = num(2, h) && s < e && *s++ == ':' && num(2, mi);
        if (iso && s < e && *s == ':') {
            ++s;
            iso = num(2, sec);
            if (iso && s < e && *s == '.') {
                ++s;
                // ".25" adds 200000 and 50000. After six digits the scale is 0, so further digits
                // are accepted but add nothing.
                std::int64_t scale = 100000;
                const char* f0 = s;
                for (; s < e && *s >= '0' && *s <= '9'; ++s) {
                    frac += (*s - '0') * scale;
                    scale /= 10;
                }
                iso = s > f0;
            }
        }
    }
    if (iso && s < e && *s == 'Z') ++s;
    // The whole text must be used up. A text of ISO form with a field out of range fails here and
    // is not tried as another format.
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
    // us is written only on success, here as in the ISO branch.
    DT::date dt;
    if (!dt.set(text)) return false;
    us = dt.us;
    return true;
}

} // namespace bt
