// The sample encoding of the channel data files: the stored number of a
// value in each sample type, and the runs of values and of missing-value
// codes that a channel writes (the encoder itself is in bvx_store.h, so
// that the one-sample path of chan::rewrite stays free of calls).
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "datafile/bvx.h"
#include "datafile/bvx_store.h"

using bvx_detail::kMaxInt;

std::uint32_t bvx_missing_code(int code)
{
    return code >= 0 && code <= 3 ? bvx_detail::missing_code(code) : 0;
}

std::uint32_t bvx_stored(int code, double k, double base, double x)
{
    if (code < 0 || code > 3) return 0;
    const bvx_detail::encoder e(code, k, base, false);
    return code == 3 ? e.f4(x) : e.integer(x);
}

bool bvx_holds(int code, double k, double base, double x)
{
    if (std::isnan(x) || code < 0 || code > 3) return false;
    const bvx_detail::encoder e(code, k, base, false);
    if (code < 3) return e.integer(x) != e.miss;
    const std::uint32_t u = e.f4(x);
    if (u == e.miss) return false;
    // Not the largest float that a value below the range is rounded to, nor
    // an infinity: a value that does stand for x.
    const float f = std::bit_cast<float>(u);
    return std::isfinite(f) &&
           (f != -FLT_MAX || e.scaled(x) + e.wb >= -static_cast<double>(FLT_MAX));
}

namespace bvx_detail {

namespace {

// Writes n values of channel c from byte pos on; false at the first failure
// (the blocks before it are in the file). T is double or float.
template <class T> bool put_values_t(chan& c, std::int64_t pos, const T* x, std::int64_t n)
{
    const encoder e(c, true);
    std::array<unsigned char, kBlock * 4> buf;
    while (n > 0) {
        const auto m = static_cast<std::size_t>(std::min<std::int64_t>(n, kBlock));
        const std::size_t bytes = e.run(x, m, buf.data());
        if (!c.stream.write(pos, buf.data(), bytes)) return false;
        pos += static_cast<std::int64_t>(bytes);
        x += m;
        n -= static_cast<std::int64_t>(m);
    }
    return true;
}

} // namespace

bool put_values(chan& c, std::int64_t pos, const double* x, std::int64_t n)
{
    return put_values_t(c, pos, x, n);
}

bool put_values(chan& c, std::int64_t pos, const float* x, std::int64_t n)
{
    return put_values_t(c, pos, x, n);
}

bool put_missing(chan& c, std::int64_t pos, std::int64_t n)
{
    const int w = chan::lSize[c.code];
    const std::uint32_t u = missing_code(c.code);
    std::array<unsigned char, kBlock * 4> buf;
    const std::size_t m0 = static_cast<std::size_t>(std::min<std::int64_t>(n, kBlock));
    for (std::size_t i = 0; i < m0; ++i)
        for (int b = 0; b < w; ++b)
            buf[i * static_cast<std::size_t>(w) + static_cast<std::size_t>(b)] =
                static_cast<unsigned char>(u >> (8 * b));
    while (n > 0) {
        const auto m = static_cast<std::size_t>(std::min<std::int64_t>(n, kBlock));
        const std::size_t bytes = m * static_cast<std::size_t>(w);
        if (!c.stream.write(pos, buf.data(), bytes)) return false;
        pos += static_cast<std::int64_t>(bytes);
        n -= static_cast<std::int64_t>(m);
    }
    return true;
}

namespace {

template <class T> int rewrite_run_t(chan& c, int count, const T* values, int start)
{
    if (c.status > 0) return c.status;
    c.position = start;
    std::int64_t s = start;
    std::int64_t n = count;
    const std::int64_t d = std::min<std::int64_t>(std::int64_t{c.offset} - s, n);
    const bool dropped = d > 0;
    if (dropped) {
        // The run begins before the file's first sample: drop that part.
        s += d;
        n -= d;
        values += d;
        c.position = static_cast<int>(s);
        if (n <= 0) {
            if (c.status == 0) c.status = -13;
            return c.status;
        }
    } else if (n <= 0) {
        return c.status;
    }
    if (c.status == -8 && c.open() > 0) return c.status;
    if (!has_width(c.code)) return c.status = 11;

    // Positions and byte offsets in 64 bits: a run that would leave the
    // 32-bit sample index range or the 2^31-byte file limit writes nothing.
    const std::int64_t w = chan::lSize[c.code];
    const std::int64_t end = std::int64_t{c.offset} + c.length;
    const std::int64_t last = s + n;
    if (last > kMaxInt || (last - c.offset) * w > kMaxInt || (s > end && c.length < 0))
        return c.status = 14;

    if (s > end && !put_missing(c, std::int64_t{c.length} * w, s - end)) return c.status = 14;
    if (!put_values_t(c, (s - c.offset) * w, values, n)) return c.status = 14;
    c.status = 0;
    c.position = static_cast<int>(last);
    if (last - c.offset > c.length) c.length = static_cast<int>(last - c.offset);
    if (dropped) c.status = -13;
    return c.status;
}

} // namespace

int rewrite_run(chan& c, int count, const double* values, int start)
{
    return rewrite_run_t(c, count, values, start);
}

int rewrite_run(chan& c, int count, const float* values, int start)
{
    return rewrite_run_t(c, count, values, start);
}

} // namespace bvx_detail
