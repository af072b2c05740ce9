// Reading samples back from a channel's data file: the inverse of the sample
// encoding. A stored number n of an integer type stands for
// (n - rBase) * scale * sensitivity + base, a stored single-precision number f
// for (f - wBase) * scale * sensitivity + base. Missing-value codes, and every
// sample index outside offset .. offset + length - 1, read as NaN.
//
// The data file is read in blocks of a fixed size, so a request of any length
// needs no more memory than the caller's array.
#include "datafile/bvx.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Samples per block read from the file.
constexpr int block_samples = 16384;

// An "f4" sample counts as missing when it is NaN or not below the
// single-precision 1.5e38: the missing-value code 2e38 and anything a writer
// could only have meant as missing. Reading it back and writing it again
// therefore gives the same bytes.
constexpr float f4_missing_from = static_cast<float>(bvx_missing_from);

void fill_nan(double* values, std::int64_t n)
{
    std::fill(values, values + n, nan_value);
}

// v when keep is true, else NaN, chosen with bit masks rather than a branch,
// so that the decoding loop below becomes vector code.
inline double value_or_nan(double v, bool keep)
{
    std::uint64_t vb, nb;
    std::memcpy(&vb, &v, sizeof v);
    std::memcpy(&nb, &nan_value, sizeof nan_value);
    const std::uint64_t m = 0 - static_cast<std::uint64_t>(keep);
    vb = (vb & m) | (nb & ~m);
    std::memcpy(&v, &vb, sizeof v);
    return v;
}

// Decodes n samples of type code from little-endian bytes.
void decode(int code, const unsigned char* b, int n, double k, double base, double* out)
{
    if (code == 3) {
        const double w = chan::wBase[3];
        for (int i = 0; i < n; ++i) {
            const unsigned char* s = b + 4 * i;
            const std::uint32_t bits = std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8 |
                                       std::uint32_t{s[2]} << 16 | std::uint32_t{s[3]} << 24;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            // One comparison, false for NaN too.
            out[i] = value_or_nan((static_cast<double>(f) - w) * k + base, f < f4_missing_from);
        }
        return;
    }
    const std::uint32_t missing = chan::tValid[code];
    const double r = chan::rBase[code];
    const int width = chan::lSize[code];
    for (int i = 0; i < n; ++i, b += width) {
        std::uint32_t v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8;
        if (width > 2) v |= std::uint32_t{b[2]} << 16;
        if (width > 3) v |= std::uint32_t{b[3]} << 24;
        out[i] = v == missing ? nan_value : (static_cast<double>(v) - r) * k + base;
    }
}

} // namespace

int chan::read(int count, double* values, int start)
{
    if (count <= 0 || status > 0) return status;
    if (code < 0 || code > 3) {
        fill_nan(values, count);
        status = 11;
        return status;
    }

    // The part of the request that lies in the data file: [lo, hi).
    const std::int64_t first = start;
    const std::int64_t last = first + count;
    const std::int64_t lo = std::max<std::int64_t>(first, offset);
    const std::int64_t hi = std::min<std::int64_t>(last, std::int64_t{offset} + length);
    if (lo >= hi) {
        fill_nan(values, count);
        return status;
    }
    fill_nan(values, lo - first);
    fill_nan(values + (hi - first), last - hi);

    if (!stream.is_open()) {
        // A channel of a data set opened for update keeps its file writable;
        // otherwise the file is only read. Never created: a missing file is
        // a failure of the data set, not an empty channel.
        const std::ios_base::openmode m = mode == 1 ? opm[1] : opm[0];
        if (!stream.open(file, m)) {
            // ESTALE: not the file the header named when it was read.
            status = errno == ESTALE ? 26 : 9;
            stream.clear();
            fill_nan(values + (lo - first), hi - lo);
            return status;
        }
        status = 0;
    }

    const int width = lSize[code];
    const double k = scale * sensitivity;
    unsigned char buf[block_samples * 4];
    double* out = values + (lo - first);
    for (std::int64_t i = lo; i < hi;) {
        const int n = static_cast<int>(std::min<std::int64_t>(hi - i, block_samples));
        const std::size_t want = static_cast<std::size_t>(n) * static_cast<std::size_t>(width);
        const std::int64_t got = stream.read((i - offset) * width, buf, want);
        const int whole = got < 0 ? 0 : static_cast<int>(got / width);
        decode(code, buf, whole, k, base, out);
        if (whole < n) {
            // The file ends before the samples its header promises.
            fill_nan(out + whole, hi - i - whole);
            status = 14;
            return status;
        }
        out += n;
        i += n;
    }
    if (status == -8) status = 0;
    return status;
}
