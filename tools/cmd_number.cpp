#include "tools/cmd_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace bt {

std::uint32_t encoder::stored(double x) const
{
    return bvx_stored(code, k, base, x);
}

namespace {

bool reads_back(const char* buf, int n, const encoder& e, std::uint32_t want)
{
    double y;
    const auto r = std::from_chars(buf, buf + n, y);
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
        const bool plain = std::find(buf, r.ptr, 'e') == r.ptr;
        const long decimals = dot == r.ptr ? 0 : r.ptr - dot - 1;
        if (plain && decimals <= 8 && std::fabs(f) < 16777216.0f) return n;
        if (reads_back(buf, n, *this, want)) return n;
    }
    for (int p = 6; p <= 17; ++p) {
        const auto r = std::to_chars(buf, buf + 32, x, std::chars_format::general, p);
        const int n = static_cast<int>(r.ptr - buf);
        if (reads_back(buf, n, *this, want)) return n;
    }
    return format_double(buf, x);
}

std::string json_number(double x)
{
    if (!std::isfinite(x)) return "null";
    char buf[40];
    return std::string(buf, static_cast<std::size_t>(format_double(buf, x)));
}

} // namespace bt
