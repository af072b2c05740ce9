// DT: calendar arithmetic, parsing and formatting of time stamps and durations.
//
// Calendar and minute counts are signed 32-bit ints with division truncating
// toward zero. Where such a count can leave the 32-bit range (fields that no
// parse produces, values beyond the year 4083) it wraps around: the helpers
// below do the additions and products in unsigned arithmetic and convert back,
// so the wrapped result is well defined instead of undefined behaviour.
#include "datetime/dts.h"

#include <cstdint>
#include <limits>

namespace DT {

const char* const mon[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int pwd[6] = {100000, 10000, 1000, 100, 10, 1};
const int rnd[6] = {500000, 50000, 5000, 500, 50, 5};

namespace {

using i64 = std::int64_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr i64 usPerSec = 1000000;
constexpr i64 usPerMin = 60 * usPerSec;
// The last microsecond whose minute count still fits in 32 bits:
// 24 March 4083 02:07:59.999999.
constexpr i64 lastUs = static_cast<i64>(std::numeric_limits<int>::max()) * usPerMin + usPerMin - 1;

// 32-bit wrapping arithmetic.
constexpr int w32(u32 v)
{
    return static_cast<int>(v);
}
constexpr int add(int a, int b)
{
    return w32(static_cast<u32>(a) + static_cast<u32>(b));
}
constexpr int sub(int a, int b)
{
    return w32(static_cast<u32>(a) - static_cast<u32>(b));
}
constexpr int mul(int a, int b)
{
    return w32(static_cast<u32>(a) * static_cast<u32>(b));
}
// The low 32 bits of a 64-bit count, as a signed int.
constexpr int low32(i64 v)
{
    return w32(static_cast<u32>(static_cast<u64>(v)));
}

// Character classes of the POSIX locale, without the locale lookup.
constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isLeap(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Day and month from the day of a March-based year (0 = 1 March).
void dmFromMarchDay(int dy, int& day, int& month)
{
    int c = mul(2, add(dy, mul(30, dy / 153)));
    day = c % 61 / 2 + 1;
    month = (sub(add(c / 61, 2), c / 366)) % 12 + 1;
}

// Minute count of a broken-down date in wrapping 32-bit arithmetic.
int minuteCount(const int* f)
{
    return add(add(mul(absDay(f), 1440), mul(f[3], 60)), f[4]);
}

// The value of a broken-down date: minute count (32 bits) times a minute plus
// the seconds and microseconds (32 bits). Never overflows 64 bits.
i64 value(const int* f)
{
    return static_cast<i64>(minuteCount(f)) * usPerMin +
           add(mul(f[5], static_cast<int>(usPerSec)), f[6]);
}

// 64-bit wrapping arithmetic, for values beyond the usable range.
i64 wrapAdd(i64 a, i64 b)
{
    return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b));
}
// a minus a (wrapped) minute count in microseconds: the part below one minute,
// 0..59999999 whenever the minute count did not wrap.
i64 belowMinute(i64 a, int minutes)
{
    return static_cast<i64>(static_cast<u64>(a) -
                            static_cast<u64>(static_cast<i64>(minutes) * usPerMin));
}

// Splits a value into a broken-down date; any value gives defined fields.
void split(i64 us, int* f)
{
    int minutes = low32(us / usPerMin);
    i64 r = belowMinute(us, minutes);
    i64 second = r / usPerSec;
    f[5] = low32(second);
    f[6] = low32(r - second * usPerSec);
    f[4] = minutes % 60;
    f[3] = minutes / 60 % 24;
    dmyDate(f, minutes / 1440);
}

// Writes the decimal digits of v at p, right-aligned in a field of width w
// filled with '0' on the left (the fill goes in front of a minus sign, the
// way a zero-filled stream field does); wider numbers are never cut.
char* putInt(char* p, i64 v, int w)
{
    char tmp[24];
    int n = 0;
    u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
    do {
        tmp[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (v < 0) tmp[n++] = '-';
    for (int i = n; i < w; ++i) *p++ = '0';
    while (n > 0) *p++ = tmp[--n];
    return p;
}

// Two-digit fields of the common case, without the general loop.
inline char* put2(char* p, int v)
{
    if (v >= 0 && v < 100) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
        return p + 2;
    }
    return putInt(p, v, 2);
}

// Formats a broken-down date into buf (at least 96 bytes); returns the length.
int formatDate(char* buf, const int* f, int n)
{
    char* p = put2(buf, f[0]);
    *p++ = '.';
    p = put2(p, f[1]);
    *p++ = '.';
    if (f[2] >= 0 && f[2] < 10000) {
        int y = f[2];
        p[0] = static_cast<char>('0' + y / 1000);
        p[1] = static_cast<char>('0' + y / 100 % 10);
        p[2] = static_cast<char>('0' + y / 10 % 10);
        p[3] = static_cast<char>('0' + y % 10);
        p += 4;
    } else {
        p = putInt(p, f[2], 4);
    }
    *p++ = ' ';
    p = put2(p, f[3]);
    *p++ = ':';
    p = put2(p, f[4]);
    *p++ = ':';
    p = put2(p, f[5]);
    if (n > 0) {
        int k = n < 6 ? n : 6;
        *p++ = '.';
        p = putInt(p, f[6] / pwd[k - 1], k);
    }
    return static_cast<int>(p - buf);
}

// Formats a date value (already known to be set) with n fraction digits,
// rounded when round is true.
int formatValue(char* buf, i64 us, int n, bool round)
{
    if (round && n >= 0 && n <= 5) us = wrapAdd(us, rnd[n]);
    int f[7];
    split(us, f);
    return formatDate(buf, f, n);
}

} // namespace

int absDay(const int* f)
{
    int day = f[0], month = f[1], year = f[2];
    int c = add(month, 9) / 12;
    int y = add(year, c);
    int d = sub(day, c);
    d = sub(d, mul(3, y) / 4);
    d = sub(d, mul(3, add(y, 99) / 100) / 4);
    d = add(d, mul(275, month) / 9);
    d = sub(d, 91);
    return add(d, mul(366, year));
}

int absDay(int day, int month, int year)
{
    int e = add(month, 13) / 16;
    int y = add(year, e);
    int d = add(day, mul(365, year));
    d = sub(d, 2 * e);
    d = add(d, add(y, 3) / 4);
    d = sub(d, mul(3, add(y, 99) / 100) / 4);
    d = add(d, mul(489, month) / 16);
    return sub(d, 91);
}

void dmyDate(int* f, int n)
{
    int q = n / 146097;
    int r = sub(n, mul(146097, q));
    int t = add(add(n, mul(3, q)), sub(r / 36524, r / 146096));
    int q4 = t / 1461;
    int rem = sub(t, mul(1461, q4));
    int yy = rem / 365 - rem / 1460;
    int dy = sub(rem, mul(365, yy));
    f[2] = add(add(mul(4, q4), yy), dy / 306);
    dmFromMarchDay(dy, f[0], f[1]);
}

int relDay(int day, int month, int year)
{
    int e = add(month, 13) / 16;
    int k = year % 4 == 0 ? 1 : 2;
    int d = sub(day, k * e);
    d = sub(d, mul(3, add(add(year, e), 99) / 100) / 4);
    d = add(d, mul(3, add(year, 99) / 100) / 4);
    d = add(d, mul(489, month) / 16);
    return sub(d, 30);
}

void dmDate(int n, int year, int& day, int& month)
{
    int len = 365;
    if (year % 4 == 0) ++len;
    if (year % 100 == 0) --len;
    if (year % 400 == 0) ++len;
    dmFromMarchDay(add(n, 305) % len, day, month);
}

int lMonth(int month, int year)
{
    int b = sub(month, 1) % 12;
    int days = (489 * (b + 2)) / 16 - (489 * (b + 1)) / 16;
    if (b >= 1) --days;
    if (b >= 2) ++days;
    if (month == 2 && !isLeap(year)) --days;
    return days;
}

int ird(int& pos, const char* text, bool skip)
{
    int p = pos;
    if (skip)
        while (isSpace(text[p])) ++p;
    if (!isDigit(text[p])) {
        pos = p;
        return -1;
    }
    u64 v = 0;
    bool over = false;
    do {
        if (!over) {
            v = v * 10 + static_cast<u64>(text[p] - '0');
            over = v > static_cast<u64>(std::numeric_limits<int>::max());
        }
        ++p;
    } while (isDigit(text[p]));
    pos = p;
    return over ? -1 : static_cast<int>(v);
}

int frd(int& pos, const char* text)
{
    int p = pos + 1;
    int f = 0, used = 0;
    for (; isDigit(text[p]); ++p) {
        if (used < 7) {
            f = f * 10 + (text[p] - '0');
            ++used;
        }
    }
    for (; used < 7; ++used) f *= 10;
    pos = p;
    return (f + 5) / 10;
}

bool setDate(int* f, const char* text)
{
    int p = 0;
    f[0] = ird(p, text, true);
    char c = text[p];
    if ((c != '.' && c != ' ') || f[0] < 1 || f[0] > 31) return false;
    ++p;
    if (c == '.') {
        f[1] = ird(p, text, false);
        if (text[p] != '.' || f[1] < 1 || f[1] > 12) return false;
        ++p;
        if (!isDigit(text[p])) {
            f[2] = -1;
            return false;
        }
    } else {
        while (text[p] == ' ') ++p;
        int m = 0;
        for (; m < 12; ++m) {
            const char* name = mon[m];
            if (upper(text[p]) == upper(name[0]) && upper(text[p + 1]) == upper(name[1]) &&
                upper(text[p + 2]) == upper(name[2]))
                break;
        }
        if (m == 12) return false;
        f[1] = m + 1;
        p += 3;
        while (isSpace(text[p])) ++p;
        if (!isDigit(text[p])) {
            f[2] = -1;
            return false;
        }
    }
    f[2] = ird(p, text, false);
    if (f[2] < 0) return false;
    f[3] = ird(p, text, true);
    if (text[p] != ':' || f[3] < 0 || f[3] > 23) return false;
    ++p;
    f[4] = ird(p, text, false);
    if (text[p] != ':' || f[4] < 0 || f[4] > 59) return false;
    ++p;
    f[5] = ird(p, text, false);
    if (f[5] < 0 || f[5] > 59) return false;
    f[6] = text[p] == '.' ? frd(p, text) : 0;
    while (isSpace(text[p])) ++p;
    return text[p] == '\0';
}

bool date::set(const std::string& text)
{
    int f[7];
    if (!setDate(f, text.c_str()) || f[2] > 4083) {
        us = -1;
        return false;
    }
    // Years up to 4083 keep the day number well inside 32 bits; the minute
    // count is formed in 64 bits so that a date beyond its 32-bit range is
    // refused instead of wrapping.
    i64 minutes = static_cast<i64>(absDay(f)) * 1440 + f[3] * 60 + f[4];
    i64 v = minutes * usPerMin + f[5] * usPerSec + f[6];
    if (v > lastUs) {
        us = -1;
        return false;
    }
    us = v;
    return v >= 0;
}

void date::setnc(const int* f)
{
    us = value(f);
}

void date::getnc(int* f) const
{
    split(us, f);
}

std::string getDate(const int* f, int n)
{
    char buf[96];
    return std::string(buf, static_cast<std::size_t>(formatDate(buf, f, n)));
}

bool date::get(std::string& out, int n) const
{
    if (us < 0) return false;
    char buf[96];
    out.assign(buf, static_cast<std::size_t>(formatValue(buf, us, n, false)));
    return true;
}

std::string date::getstr(int n) const
{
    if (us < 0) return std::string();
    char buf[96];
    return std::string(buf, static_cast<std::size_t>(formatValue(buf, us, n, false)));
}

bool date::rget(std::string& out, int n) const
{
    if (us < 0) return false;
    char buf[96];
    out.assign(buf, static_cast<std::size_t>(formatValue(buf, us, n, true)));
    return true;
}

std::string date::rgetstr(int n) const
{
    if (us < 0) return std::string();
    char buf[96];
    return std::string(buf, static_cast<std::size_t>(formatValue(buf, us, n, true)));
}

bool time::set(const std::string& text)
{
    const char* s = text.c_str();
    us = 0;
    if (*s == '\0') return false;
    i64 total = 0;
    bool any = false;
    int p = 0;
    for (;;) {
        while (s[p] == ' ') ++p;
        if (s[p] == '\0') {
            if (!any) return false;
            break;
        }
        int start = p;
        int whole = ird(p, s, false);
        bool hasDigits = p > start;
        if (hasDigits && whole < 0) return false; // does not fit in 32 bits
        if (!hasDigits) whole = 0;
        bool point = false;
        int frac = 0;
        if (s[p] == '.') {
            point = true;
            int q = p;
            frac = frd(p, s);
            hasDigits = hasDigits || p > q + 1;
        }
        if (!hasDigits) return false;
        i64 unit = usPerSec;
        if (s[p] != '\0') {
            while (s[p] == ' ') ++p;
            switch (s[p]) {
            case '\0':
                break;
            case 's':
                ++p;
                break;
            case 'm':
                unit = 60 * usPerSec;
                ++p;
                break;
            case 'h':
                unit = 3600 * usPerSec;
                ++p;
                break;
            case 'd':
                unit = 86400 * usPerSec;
                ++p;
                break;
            default:
                if (!isDigit(s[p])) return false; // a digit begins the next term
            }
        }
        i64 term;
        if (unit == usPerSec) {
            term = whole * usPerSec + frac;
        } else {
            if (point) return false; // fractions only on seconds
            if (__builtin_mul_overflow(static_cast<i64>(whole), unit, &term)) return false;
        }
        if (__builtin_add_overflow(total, term, &total)) return false;
        any = true;
        if (s[p] == '\0') break;
    }
    us = total;
    return true;
}

std::string time::get() const
{
    if (us == 0) return "0s";
    char buf[64];
    char* p = buf;
    char pending = 0;
    u64 m = static_cast<u64>(us);
    if (us < 0) {
        *p++ = '-';
        pending = ' ';
        m = 0 - m;
    }
    const u64 sec = static_cast<u64>(usPerSec);
    const u64 part[4] = {m / (86400 * sec), m / (3600 * sec) % 24, m / (60 * sec) % 60,
                         m / sec % 60};
    const char unitChar[4] = {'d', 'h', 'm', 's'};
    for (int i = 0; i < 4; ++i) {
        if (part[i] == 0) continue;
        if (pending) {
            *p++ = pending;
            *p++ = ' ';
        }
        p = putInt(p, static_cast<i64>(part[i]), 0);
        pending = unitChar[i];
    }
    int micro = static_cast<int>(m % sec);
    if (micro != 0) {
        if (pending && pending != 's') {
            *p++ = pending;
            *p++ = ' ';
        }
        *p++ = '.';
        char* digits = p;
        p = putInt(p, micro, 6);
        while (p > digits && p[-1] == '0') --p;
        pending = 's';
    }
    *p++ = pending;
    return std::string(buf, static_cast<std::size_t>(p - buf));
}

std::string time::rgetstr(int n) const
{
    i64 v = us;
    if (n >= 0 && n <= 5) v = wrapAdd(v, rnd[n]);
    int minutes = low32(v / usPerMin);
    i64 r = belowMinute(v, minutes);
    i64 seconds = r / usPerSec;
    i64 micro = r - seconds * usPerSec;
    char buf[96];
    char* p = putInt(buf, minutes / 1440, 0);
    *p++ = ' ';
    p = putInt(p, minutes / 60 % 24, 0);
    *p++ = ':';
    p = putInt(p, minutes % 60, 0);
    *p++ = ':';
    p = putInt(p, seconds, 0);
    if (n > 0) {
        int k = n < 6 ? n : 6;
        *p++ = '.';
        p = putInt(p, micro / pwd[k - 1], k);
    }
    return std::string(buf, static_cast<std::size_t>(p - buf));
}

} // namespace DT
