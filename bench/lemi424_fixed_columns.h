// The plainest reading of a logger line in its usual fixed-column layout,
// for the benchmarks' floors and bounds: no checks beyond the columns, no
// fallback, no care for rounding beyond one division in double. It is what
// any parser of these lines must at least do, so a parser's time is judged
// against it.
//
// The layout (the logger pads every field to a fixed width and ends each
// line with a blank):
//
//   col  0 year(4) 5 month(2) 8 day(2) 11 hour(2) 14 minute(2) 17 second(2)
//       19 Bx %10.3f  29 By %10.3f  39 Bz %10.3f  49 TE %7.2f  56 TH %7.2f
//       63 E1 %10.3f  73 E2 %10.3f  83 E3 %10.3f  93 E4 %10.3f  103 battery %6.2f
//      109 elevation %7.1f  116 latitude %11.5f  128 N|S  130 longitude %12.5f
//      142 E|W  143 satellites %3d  146 fix %2d  148 time difference %2d  150 blank
//
// (each width counts the blank before the field). 151 characters a line.
#ifndef QUILLON_BENCH_LEMI424_FIXED_COLUMNS_H
#define QUILLON_BENCH_LEMI424_FIXED_COLUMNS_H

#include <cstdint>

namespace fixed_columns {

struct record {
    std::int64_t time = 0; // seconds since 1970
    float value[10]{};
    double height = 0, latitude = 0, longitude = 0;
    int satellites = 0, fix = 0;
};

constexpr int line_length = 151;

inline int digits(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// A right-aligned decimal in columns [b, e): blanks, an optional '-',
// digits, a point, digits.
inline double decimal(const char* p, int b, int e)
{
    static const double pow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const char* s = p + b;
    const char* end = p + e;
    while (s < end && *s == ' ') ++s;
    bool neg = s < end && *s == '-';
    if (neg) ++s;
    std::int64_t m = 0;
    int frac = -1;
    for (; s < end; ++s) {
        if (*s == '.') {
            frac = 0;
            continue;
        }
        m = m * 10 + (*s - '0');
        if (frac >= 0) ++frac;
    }
    double v = static_cast<double>(m) / pow10[frac < 0 ? 0 : frac];
    return neg ? -v : v;
}

inline std::int64_t days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// Reads a line of line_length characters (the caller checks the length).
inline void parse(const char* p, record& r)
{
    static const int col[11] = {19, 29, 39, 49, 56, 63, 73, 83, 93, 103, 109};
    r.time = days_from_civil(digits(p, 4), digits(p + 5, 2), digits(p + 8, 2)) * 86400 +
             digits(p + 11, 2) * 3600 + digits(p + 14, 2) * 60 + digits(p + 17, 2);
    for (int c = 0; c < 10; ++c) r.value[c] = static_cast<float>(decimal(p, col[c], col[c + 1]));
    r.height = decimal(p, 109, 116);
    double lat = decimal(p, 116, 127), lon = decimal(p, 129, 141);
    lat = static_cast<int>(lat / 100) + (lat - 100 * static_cast<int>(lat / 100)) / 60;
    lon = static_cast<int>(lon / 100) + (lon - 100 * static_cast<int>(lon / 100)) / 60;
    r.latitude = p[128] == 'S' ? -lat : lat;
    r.longitude = p[142] == 'W' ? -lon : lon;
    r.satellites = static_cast<int>(decimal(p, 143, 146));
    r.fix = static_cast<int>(decimal(p, 146, 148));
}

} // namespace fixed_columns

#endif
