// What the units of the data-file library's writing side share; not
// installed, not for programs. The channel file's write-back window
// (bvx_chanfile.cpp), the sample encoder and the runs of samples a channel
// writes (bvx_encode.cpp), used by the channel (bvx.cpp) and the data-set
// writer (bvx_writer.cpp); the header writer (bvx_header_write.cpp).
#ifndef QUILLON_DATAFILE_BVX_STORE_H
#define QUILLON_DATAFILE_BVX_STORE_H

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

#include "datafile/bvx.h"
#include "datafile/bvx_file_stamp.h"

// Path helpers shared with the reading side: the base name of a path is the
// part after its last slash or backslash (a leading drive "X:" skipped), the
// folder everything before it, the separator included.
std::string bvx_basename(const std::string& path);
std::string bvx_folder(const std::string& path);

namespace bvx_detail {

// The channel file's window: 1 MiB, placed at multiples of 4 KiB.
constexpr std::int64_t kWindow = std::int64_t{1} << 20;
constexpr std::int64_t kAlign = 4096;

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int32_t>::min();

// A sample type with a width: u2, u3, u4, f4 (not txt).
inline bool has_width(int code)
{
    return code >= 0 && code <= 3;
}

// Values not below this (and NaN) are missing.
constexpr double kMissingFrom = bvx_missing_from;
// "f4": scaled values above this are stored as missing.
constexpr double kF4Max = static_cast<double>(1e38f);
// kF4Max as a float.
constexpr float kF4MaxFloat = 1e38f;
// "f4" missing-value code, the single-precision 2e38.
constexpr std::uint32_t kF4Missing = std::bit_cast<std::uint32_t>(bvx_missing_f4);
static_assert(kF4Missing == 0x7F167699u);
// Halfway between the lowest finite float and -infinity: from here down a
// value rounds to -infinity.
constexpr double kF4ToMinusInf = -0x1.ffffffp+127;

inline std::uint32_t missing_code(int code)
{
    return code == 3 ? kF4Missing : chan::tValid[code];
}

// The exact reciprocal of k when k is a power of two (of either sign) whose
// reciprocal is a normal number, else 0. Then x * (1 / k) and x / k are the
// same real number, so both round to the same double for every x (subnormal,
// infinite and NaN results included), and the multiplication is much faster.
inline double exact_reciprocal(double k)
{
    const auto b = std::bit_cast<std::uint64_t>(k);
    const std::uint64_t e = (b >> 52) & 0x7FF;
    if ((b & 0xFFFFFFFFFFFFFull) != 0 || e < 1 || e > 2045) return 0.0;
    return std::bit_cast<double>((b & 0x8000000000000000ull) | ((2046 - e) << 52));
}

// Stores u at o little-endian: on a little-endian machine one store, which
// lets the compiler keep the encoding loops tight (byte by byte it did not).
inline void store4(unsigned char* o, std::uint32_t u)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &u, 4);
    } else {
        o[0] = static_cast<unsigned char>(u);
        o[1] = static_cast<unsigned char>(u >> 8);
        o[2] = static_cast<unsigned char>(u >> 16);
        o[3] = static_cast<unsigned char>(u >> 24);
    }
}

// The value of one run: its type and mapping, fixed at the run's start.
struct encoder {
    int code;
    double base, k, inv, wb, tv;
    std::uint32_t miss;
    // "f4" with scale * sensitivity 1 and base 0 (of either sign): a value is
    // stored as it is, but for the missing and -0 rules of f4().
    bool plain;

    // For a run (reciprocal true), k's reciprocal is worked out once; for a
    // single value the division alone is cheaper than that check.
    encoder(int code_, double k_, double base_, bool reciprocal)
        : code(code_), base(base_), k(k_), inv(reciprocal ? exact_reciprocal(k) : 0.0),
          wb(chan::wBase[code]), tv(code < 3 ? static_cast<double>(chan::tValid[code]) : 0.0),
          miss(missing_code(code)), plain(code == 3 && k == 1.0 && base == 0.0)
    {
    }
    encoder(const chan& c, bool reciprocal)
        : encoder(c.code, c.scale * c.sensitivity, c.base, reciprocal)
    {
    }

    // (x - base) / k, bit for bit.
    double scaled(double x) const { return inv != 0.0 ? (x - base) * inv : (x - base) / k; }

    std::uint32_t integer(double x) const
    {
        if (!(x < kMissingFrom)) return miss;
        const double v = scaled(x) + wb;
        return (v >= 0.0 && v < tv) ? static_cast<std::uint32_t>(v) : miss;
    }

    std::uint32_t f4(double x) const
    {
        if (!(x < kMissingFrom)) return miss;
        // wb is 0.0 here: adding it turns a -0 into +0.
        const double v = scaled(x) + wb;
        if (!(v <= kF4Max)) return miss;
        float f;
        if (v >= -static_cast<double>(FLT_MAX))
            f = static_cast<float>(v);
        else if (v > kF4ToMinusInf)
            f = -FLT_MAX;
        else
            f = -std::numeric_limits<float>::infinity();
        return std::bit_cast<std::uint32_t>(f);
    }

    // f4(static_cast<double>(x)) for a float x. With a plain mapping f4
    // scales by nothing and rounds nothing: its double is x (or +0 for a -0,
    // as base and wb are added), NaN and x >= 1.5e38 are missing by its first
    // test, and the rest above 1e38 by its second. So a float is stored as
    // it is, but for those: a test and a select, which vectorise.
    static std::uint32_t f4_plain(float x, std::uint32_t miss)
    {
        const auto u = std::bit_cast<std::uint32_t>(x);
        if (!(x <= kF4MaxFloat)) return miss;
        return (u << 1) == 0 ? 0u : u; // -0 and +0 both as +0
    }

    std::uint32_t f4(float x) const
    {
        return plain ? f4_plain(x, miss) : f4(static_cast<double>(x));
    }

    // Encodes n values into out, little-endian; returns the bytes written.
    // Float values give the bytes of their doubles.
    template <class T> std::size_t run(const T* x, std::size_t n, unsigned char* out) const
    {
        if constexpr (std::is_same_v<T, float>) {
            if (plain) {
                unsigned char* o = out;
                for (std::size_t i = 0; i < n; ++i, o += 4) {
                    const std::uint32_t u = f4_plain(x[i], miss);
                    store4(o, u);
                }
                return 4 * n;
            }
        }
        static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);
        unsigned char* o = out;
        switch (code) {
        case 0:
            for (std::size_t i = 0; i < n; ++i, o += 2) {
                const std::uint32_t u = integer(x[i]);
                o[0] = static_cast<unsigned char>(u);
                o[1] = static_cast<unsigned char>(u >> 8);
            }
            break;
        case 1:
            for (std::size_t i = 0; i < n; ++i, o += 3) {
                const std::uint32_t u = integer(x[i]);
                o[0] = static_cast<unsigned char>(u);
                o[1] = static_cast<unsigned char>(u >> 8);
                o[2] = static_cast<unsigned char>(u >> 16);
            }
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i, o += 4) {
                store4(o, integer(x[i]));
            }
            break;
        default:
            for (std::size_t i = 0; i < n; ++i, o += 4) {
                const std::uint32_t u = f4(x[i]);
                store4(o, u);
            }
            break;
        }
        return static_cast<std::size_t>(o - out);
    }
};

// Samples are encoded in blocks of this many and handed to the file.
constexpr std::size_t kBlock = 4096;

// The stored number of the one value x of channel c.
inline std::uint32_t encode_one(const chan& c, double x)
{
    const encoder e(c, false);
    return e.code == 3 ? e.f4(x) : e.integer(x);
}

// Writes n values of channel c from byte pos on; false at the first failure
// (the blocks before it are in the file).
bool put_values(chan& c, std::int64_t pos, const double* x, std::int64_t n);
bool put_values(chan& c, std::int64_t pos, const float* x, std::int64_t n);
// Writes n missing-value codes of channel c from byte pos on.
bool put_missing(chan& c, std::int64_t pos, std::int64_t n);
// chan::rewrite of count values at data-set sample index start, without its
// short path for one sample.
int rewrite_run(chan& c, int count, const double* values, int start);
int rewrite_run(chan& c, int count, const float* values, int start);

// Writes a channel's [channel] section.
void write_chan(std::ostream& os, const chan& c);

} // namespace bvx_detail

// The state of a channel file (see bvx_chanfile.cpp).
struct chanfile::impl {
    std::FILE* f = nullptr;
    bool writable = false;
    bool failed = false;
    std::unique_ptr<unsigned char[]> buf;
    // First byte of the window, -1 for none. A window exists only while the
    // file is open, writable and sound.
    std::int64_t wstart = -1;
    std::int64_t valid = 0; // bytes of the window that hold the file's contents
    // Written since the last flush: window bytes dlo..dhi-1 (none when dlo >= dhi).
    std::int64_t dlo = bvx_detail::kWindow;
    std::int64_t dhi = 0;
    std::int64_t fsize = 0; // size of the file on disk
    // The file a read-only open must find, as remember() saw it.
    enum { any_file, this_file, no_file } expect = any_file;
    file_stamp stamp;

    void drop_window()
    {
        wstart = -1;
        valid = dhi = 0;
        dlo = bvx_detail::kWindow;
    }

    void fail()
    {
        failed = true;
        drop_window();
        std::clearerr(f);
    }

    // Hands the written part of the window to the file.
    bool flush_window();

    // Places the window at byte start and reads in the file's bytes there.
    bool place_window(std::int64_t start);

    // Every write but the common small one inside the window.
    [[gnu::noinline]] bool write_elsewhere(std::int64_t pos, const unsigned char* data,
                                           std::size_t n);

    // The common write, kept free of calls: a sample or two (n of 1 to 8
    // bytes) inside the window, not beyond the bytes it holds. False when
    // the write is not of that kind (write_elsewhere does it).
    bool put_small(std::int64_t pos, const unsigned char* data, std::size_t n)
    {
        const std::int64_t off = pos - wstart;
        const auto end = off + static_cast<std::int64_t>(n);
        if (wstart < 0 || off < 0 || off > valid || n - 1 >= 8 || end > bvx_detail::kWindow)
            return false;
        unsigned char* b = buf.get() + off;
        if (n == 4)
            std::memcpy(b, data, 4);
        else
            for (std::size_t i = 0; i < n; ++i) b[i] = data[i];
        dlo = std::min(dlo, off);
        dhi = std::max(dhi, end);
        valid = std::max(valid, end);
        return true;
    }

    // Copies n bytes into the window at byte pos, which lies inside it.
    void put(std::int64_t pos, const unsigned char* data, std::size_t n)
    {
        const std::int64_t off = pos - wstart;
        const std::int64_t end = off + static_cast<std::int64_t>(n);
        unsigned char* b = buf.get();
        if (off > valid) std::memset(b + valid, 0, static_cast<std::size_t>(off - valid));
        std::memcpy(b + off, data, n);
        dlo = std::min(dlo, off);
        dhi = std::max(dhi, end);
        valid = std::max(valid, end);
    }
};

#endif
