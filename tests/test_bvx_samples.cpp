// Reading samples back: round trips through the writer for every sample type
// (halves, range ends, missing values), samples outside the data file, reads
// that span many blocks, and data files that are missing, short or a folder.
#include "datafile/bvx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const double nan_v = std::numeric_limits<double>::quiet_NaN();

class samples : public ::testing::Test {
protected:
    temp_folder tmp{"bvx_samples"};
    fs::path dir = tmp.path();
    std::string path = (dir / "ds").string();

    // Writes one channel of the given type and mapping holding values.
    void write(int code, double scale, double sensitivity, double base,
               const std::vector<double>& values, int offset = 0)
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        chan* c = d.add(1, code, offset);
        ASSERT_NE(c, nullptr);
        c->scale = scale;
        c->sensitivity = sensitivity;
        c->base = base;
        if (!values.empty()) {
            ASSERT_EQ(d.write(1, static_cast<int>(values.size()), values.data()), 0);
        }
        ASSERT_TRUE(d.close());
    }
    // Reads count samples at start from channel 1 of the data set on disk.
    std::vector<double> read(int start, int count, int* status = nullptr)
    {
        ibvx h;
        EXPECT_TRUE(h.open(path));
        std::vector<double> out(static_cast<std::size_t>(count), -1.0);
        if (h.chans.empty()) return out;
        const int s = h.chans[0]->read(count, out.data(), start);
        if (status != nullptr) *status = s;
        return out;
    }
};

// Equal as doubles, NaN equal to NaN.
void expect_same(const std::vector<double>& got, const std::vector<double>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "sample " << i << " = " << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << "sample " << i;
    }
}

struct int_case {
    int code;
    std::int64_t half; // rBase: stored numbers 0 .. 2 * half are valid
};

// Integer types with k = 0.25 * 2 = 0.5 and base 100: x = base + m * k is
// exact, reads back as itself; base + (m + 0.5) * k rounds up to m + 1; m
// beyond the stored range is missing (no clamping).
TEST_F(samples, IntegerTypesRoundTripWithHalvesAndRangeEnds)
{
    for (const int_case t : {int_case{0, 32767}, int_case{1, 8388607}, int_case{2, 2147483647}}) {
        SCOPED_TRACE(chan::cod[t.code]);
        const double k = 0.5, base = 100;
        std::vector<double> in, want;
        auto add = [&](double m_in, double m_out) {
            in.push_back(base + m_in * k);
            want.push_back(std::isnan(m_out) ? nan_v : base + m_out * k);
        };
        const double h = static_cast<double>(t.half);
        add(0, 0);
        add(1, 1);
        add(-1, -1);
        add(0.5, 1);  // halves round upward ...
        add(-0.5, 0); // ... also below base
        add(-2.5, -2);
        add(2.25, 2); // nearest otherwise
        add(-2.75, -3);
        add(-h, -h);         // stored 0
        add(h, h);           // stored as the largest valid number
        add(-h - 1, nan_v);  // below the range: missing, not clamped to 0
        add(h + 1, nan_v);   // would be the missing-value code
        add(h + 0.5, nan_v); // rounds up onto the missing-value code
        in.push_back(nan_v);
        want.push_back(nan_v);
        in.push_back(1.9999999360571385e38); // the converter's missing marker
        want.push_back(nan_v);
        in.push_back(1.6e38);
        want.push_back(nan_v);
        write(t.code, 0.25, 2, base, in);
        expect_same(read(0, static_cast<int>(in.size())), want);
    }
}

// "f4": the value rounded to single precision comes back (k = 1, base 0);
// with a mapping, the stored float is (x - base) / k.
TEST_F(samples, F4RoundTripAndBoundaries)
{
    const std::vector<double> in = {
        0.1,   -2.5, 20778.889, 1e37, 9.9e37, 1.2e38, 1.4e38, -3e38, 1.9999999360571385e38,
        nan_v, 1e-40};
    std::vector<double> want;
    for (const double x : in) {
        if (std::isnan(x) || x > 1e38)
            want.push_back(nan_v);
        else
            want.push_back(static_cast<double>(static_cast<float>(x)));
    }
    write(3, 1, 1, 0, in);
    expect_same(read(0, static_cast<int>(in.size())), want);

    const std::vector<double> in2 = {46021.9, 45000.0, -1.25};
    write(3, 0.5, 4, 45000, in2);
    std::vector<double> want2;
    for (const double x : in2)
        want2.push_back(static_cast<double>(static_cast<float>((x - 45000) / 2)) * 2 + 45000);
    expect_same(read(0, 3), want2);
    EXPECT_EQ(want2[1], 45000.0);
}

// Bytes on disk that the writer never produces: any f4 NaN pattern or value
// not below 1.5e38 reads as missing; 1.4e38 is a number.
TEST_F(samples, F4ForeignBitPatterns)
{
    write(3, 1, 1, 0, std::vector<double>(4, 0.0));
    {
        std::FILE* f = std::fopen((path + ".1").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const float v[4] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 1.5e38f, 1.4e38f};
        // Little-endian bytes, whatever the host.
        for (const float x : v) {
            std::uint32_t b;
            std::memcpy(&b, &x, 4);
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(b), static_cast<unsigned char>(b >> 8),
                static_cast<unsigned char>(b >> 16), static_cast<unsigned char>(b >> 24)};
            std::fwrite(bytes, 1, 4, f);
        }
        std::fclose(f);
    }
    expect_same(read(0, 4), {nan_v, nan_v, nan_v, static_cast<double>(1.4e38f)});
}

TEST_F(samples, OutsideTheFileIsMissing)
{
    write(0, 1, 1, 0, {1, 2, 3}, 5); // samples 5, 6, 7
    int st = 0;
    expect_same(read(3, 7, &st), {nan_v, nan_v, 1, 2, 3, nan_v, nan_v});
    EXPECT_EQ(st, 0);
    expect_same(read(-4, 2), {nan_v, nan_v});

    // A request that misses the file entirely does not open it.
    ibvx h;
    ASSERT_TRUE(h.open(path));
    std::vector<double> v(3, 0);
    EXPECT_EQ(h.chans[0]->read(3, v.data(), 8), -8);
    EXPECT_FALSE(h.chans[0]->stream.is_open());
    expect_same(v, {nan_v, nan_v, nan_v});
    // Nothing asked, nothing touched.
    v.assign(3, 7.0);
    EXPECT_EQ(h.chans[0]->read(0, v.data(), 5), -8);
    EXPECT_EQ(v[0], 7.0);
}

// Reads of any length and start agree with one sample at a time; the blocks
// inside the reader do not show. u3 exercises the three-byte layout.
TEST_F(samples, LongReadsAcrossBlocks)
{
    // u3 and f4 (whose decoding has a path of its own), read across the
    // file's blocks of 16384 samples and one sample at each block edge.
    for (const int code : {1, 3}) {
        SCOPED_TRACE(code);
        const int n = 20000;
        std::vector<double> in(n);
        for (int i = 0; i < n; ++i)
            in[static_cast<std::size_t>(i)] = (i % 7 == 3) ? nan_v : i - 9000;
        write(code, 1, 1, 0, in, 100);

        ibvx h;
        ASSERT_TRUE(h.open(path));
        chan& c = *h.chans[0];
        std::vector<double> all(n + 300);
        EXPECT_EQ(c.read(n + 300, all.data(), -50), 0);
        for (int i = 0; i < n + 300; ++i) {
            const int j = i - 50 - 100;
            const double want = j < 0 || j >= n ? nan_v : in[static_cast<std::size_t>(j)];
            const double got = all[static_cast<std::size_t>(i)];
            if (std::isnan(want))
                ASSERT_TRUE(std::isnan(got)) << i;
            else
                ASSERT_EQ(got, want) << i;
        }
        for (const int start : {100, 4195, 4196, 16483, 16484, 12345, 20099}) {
            double one;
            EXPECT_EQ(c.read(1, &one, start), 0);
            const double want = in[static_cast<std::size_t>(start - 100)];
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(one));
            else
                EXPECT_EQ(one, want) << start;
        }
    }
}

TEST_F(samples, MissingShortOrFolderDataFile)
{
    write(2, 1, 1, 0, {1, 2, 3, 4, 5});
    const std::string data = path + ".1";

    // Short: two whole samples and a stray byte are left.
    fs::resize_file(data, 9);
    int st = 0;
    expect_same(read(0, 5, &st), {1, 2, nan_v, nan_v, nan_v});
    EXPECT_EQ(st, 14);

    fs::remove(data);
    ibvx h;
    ASSERT_TRUE(h.open(path));
    std::vector<double> v(5, 0);
    EXPECT_EQ(h.chans[0]->read(5, v.data(), 0), 9);
    expect_same(v, std::vector<double>(5, nan_v));
    // The failure stays; the missing file is not created by reading.
    EXPECT_EQ(h.chans[0]->read(1, v.data(), 0), 9);
    EXPECT_FALSE(fs::exists(data));

    fs::create_directory(data);
    v.assign(5, 0);
    st = 0;
    v = read(0, 5, &st);
    EXPECT_TRUE(st == 9 || st == 14) << st;
    expect_same(v, std::vector<double>(5, nan_v));
}

TEST_F(samples, TxtChannelAndUnsetChannel)
{
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        ASSERT_NE(d.add(1, 4, 0), nullptr);
        ASSERT_TRUE(d.close());
    }
    int st = 0;
    expect_same(read(0, 2, &st), {nan_v, nan_v});
    EXPECT_EQ(st, 11);

    chan fresh; // status 15: not set up, refused
    double v = 3;
    EXPECT_EQ(fresh.read(1, &v, 0), 15);
}

// A data set still being written reads back what was written, and one
// opened for update stays writable after a read.
TEST_F(samples, ReadWhileWritingAndAfterUpdate)
{
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        chan* c = d.add(1, 0, 0);
        const double in[3] = {10, 20, 30};
        ASSERT_EQ(d.write(1, 3, in), 0);
        std::vector<double> v(4);
        EXPECT_EQ(c->read(4, v.data(), 0), 0);
        expect_same(v, {10, 20, 30, nan_v});
        const double more[2] = {-5, 7};
        ASSERT_EQ(d.rewrite(1, 2, more, 1), 0);
        EXPECT_EQ(c->read(4, v.data(), 0), 0);
        expect_same(v, {10, -5, 7, nan_v});
        ASSERT_TRUE(d.close());
    }
    {
        bvx d;
        ASSERT_TRUE(d.open(path));
        std::vector<double> v(3);
        EXPECT_EQ(d.chans[0]->read(3, v.data(), 0), 0);
        expect_same(v, {10, -5, 7});
        const double more[2] = {1, 2};
        EXPECT_EQ(d.write(1, 2, more), 0);
        ASSERT_TRUE(d.close());
    }
    expect_same(read(0, 6), {10, -5, 7, 1, 2, nan_v});
}

} // namespace
