// Channel data files: the stored bytes of every sample type, the status
// values of the channel operations, the 32-bit position limits, and random
// call sequences checked against a second, simple encoder and file model.
#include "datafile/bvx.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<unsigned char>;

bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    bytes b(fs::exists(p) ? fs::file_size(p) : 0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

bytes hex(const char* text)
{
    bytes b;
    std::istringstream is(text);
    unsigned v;
    while (is >> std::hex >> v) b.push_back(static_cast<unsigned char>(v));
    return b;
}

class tmpdir : public ::testing::Test {
protected:
    temp_folder tmp{"bvx_enc"};
    fs::path dir = tmp.path();
    std::string base() const { return (dir / "d").string(); }
};

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Stored bytes, worked out by hand.

struct image_case {
    int code;
    double scale, sensitivity, base, x;
    const char* expect;
};

const image_case image_cases[] = {
    // u2, k = 2: value / 2 + 32767.5, truncated; out of range is missing, not clamped
    {0, 2, 1, 0, 2, "00 80"},
    {0, 2, 1, 0, 0, "ff 7f"},
    {0, 2, 1, 0, -65535, "00 00"},
    {0, 2, 1, 0, -65536, "ff ff"},
    {0, 2, 1, 0, 65534, "fe ff"},
    {0, 2, 1, 0, 65535, "ff ff"},
    // u2, k = 1: halves round upward
    {0, 1, 1, 0, 0.5, "00 80"},
    {0, 1, 1, 0, -0.5, "ff 7f"},
    {0, 1, 1, 0, -1.5, "fe 7f"},
    // scale and sensitivity act as their product, base is subtracted first
    {0, 0.5, 4, 10, 14, "01 80"},
    // u3: three bytes, low first
    {1, 1, 1, 0, 1, "00 00 80"},
    {1, 1, 1, 0, 0, "ff ff 7f"},
    {1, 1, 1, 0, -8388607.5, "00 00 00"},
    {1, 1, 1, 0, -8388608, "ff ff ff"},
    {1, 1, 1, 0, 8388607, "fe ff ff"},
    {1, 1, 1, 0, 8388608, "ff ff ff"},
    // u4
    {2, 1, 1, 0, 0, "ff ff ff 7f"},
    {2, 1, 1, 0, 1, "00 00 00 80"},
    {2, 1, 1, 0, -2147483647.5, "00 00 00 00"},
    {2, 1, 1, 0, -2147483648.0, "ff ff ff ff"},
    {2, 1, 1, 0, 2147483647.0, "fe ff ff ff"},
    {2, 1, 1, 0, 2147483648.0, "ff ff ff ff"},
    // f4
    {3, 1, 1, 0, 1, "00 00 80 3f"},
    {3, 1, 1, 0, 0.1, "cd cc cc 3d"},
    {3, 0.5, 1, 1, 1.5, "00 00 80 3f"},
    {3, 1, 1, 0, 1e37, "c2 bd f0 7c"},
    {3, 1, 1, 0, 1.2e38, "99 76 16 7f"},
    {3, 1, 1, 0, -3e38, "e6 b1 61 ff"},
    {3, 1, 1, 0, 9.999999680285692e37, "99 76 96 7e"}, // the float 1e38: still a value
    {3, 1, 1, 0, 1e38, "99 76 16 7f"},                 // just above it: missing
    {3, 10, 1, 0, 1.4e38, "d5 84 28 7d"},              // below 1.5e38: converted
    // f4 below the lowest finite float: rounded as single precision does,
    // -infinity from half a step below it on
    {3, 1, 1, 0, -3.5e38, "00 00 80 ff"},
    {3, 1, 1, 0, -3.4028234663852886e38, "ff ff 7f ff"},
    {3, 1, 1, 0, -0x1.fffffefp+127, "ff ff 7f ff"},
    {3, 1, 1, 0, -0x1.ffffffp+127, "00 00 80 ff"},
    {3, 1, 1, 0, -Inf, "00 00 80 ff"},
    {3, 1e-300, 1e-300, 0, -1, "00 00 80 ff"},
    // -0 is stored as +0
    {3, 1, 1, 0, -0.0, "00 00 00 00"},
    {3, -1, 1, 0, 0.0, "00 00 00 00"},
    {3, 1, 1, 5, 5, "00 00 00 00"},
    // missing in memory: not below 1.5e38 (as float), or NaN, for every type
    {0, 1, 1, 0, 1.9999999360571385e38, "ff ff"},
    {1, 1, 1, 0, 1.6e38, "ff ff ff"},
    {2, 1, 1, 0, NaN, "ff ff ff ff"},
    {3, 1, 1, 0, NaN, "99 76 16 7f"},
    {3, 1, 1, 0, Inf, "99 76 16 7f"},
    {3, 1, 1, 0, 1.5000000027488779e38, "99 76 16 7f"},
    {3, 1e30, 1, 0, 1.5000000027488779e38, "99 76 16 7f"},
    {3, 1e30, 1, 0, 1.5000000027488776e38, "18 0d 0f 4d"}, // one step below: a value (1.5e8)
    // NaN after scaling is missing too
    {0, 0, 1, 0, 0, "ff ff"},
    {3, 0, 1, 0, 0, "99 76 16 7f"},
    {3, 1, 1, NaN, 1, "99 76 16 7f"},
    {0, 1, 1, 0, -Inf, "ff ff"},
};

TEST_F(tmpdir, StoredBytesOfEachSampleType)
{
    int i = 0;
    for (const image_case& t : image_cases) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": code " << t.code << " x " << t.x);
        chan c(base(), i, t.code, 0, 2);
        c.scale = t.scale;
        c.sensitivity = t.sensitivity;
        c.base = t.base;
        const double x = t.x;
        EXPECT_EQ(c.rewrite(1, &x, 0), 0);
        EXPECT_TRUE(c.stream.close());
        EXPECT_EQ(read_file(c.file), hex(t.expect));
        // The rule as the library hands it to other writers and readers.
        const std::uint32_t u = bvx_stored(t.code, t.scale * t.sensitivity, t.base, x);
        bytes le;
        for (int b = 0; b < chan::lSize[t.code]; ++b)
            le.push_back(static_cast<unsigned char>(u >> (8 * b)));
        EXPECT_EQ(le, hex(t.expect));
        ++i;
    }
}

TEST(StoredValues, WhichValuesAChannelHolds)
{
    const struct {
        int code;
        double k, base, x;
        bool holds;
    } cases[] = {
        {0, 1, 0, 0, true},
        {0, 1, 0, 32767, true},
        {0, 1, 0, 32767.5, false},
        {0, 2, 0, -65535, true},
        {0, 2, 0, -65536, false},
        {1, 1, 0, 8388607, true},
        {1, 1, 0, 8388608, false},
        {2, 1, 0, -2147483647.5, true},
        {2, 1, 0, 2147483648.0, false},
        {2, 0.01, 0, 21474836.47, true},
        {3, 1, 0, 1e37, true},
        {3, 1, 0, 9.999999680285692e37, true},
        {3, 1, 0, 1e38, false},
        {3, 1, 0, 1.4e38, false},
        {3, 1, 0, -3e38, true},
        {3, 1, 0, -3.4028234663852886e38, true},
        {3, 1, 0, -0x1.fffffefp+127, false}, // rounded to the lowest float: not itself
        {3, 1, 0, -3.5e38, false},           // an infinity
        {3, 1e-300, 0, -1, false},           // (x - base) / k overflows to -infinity
        {3, 1, 0, -Inf, false},
        {3, 1, 0, Inf, false},
        {3, 1, 0, NaN, false},
        {0, 1, 0, NaN, false},
        {3, 1, 0, -0.0, true},
        {3, 1, 0, 1.6e38, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bvx_holds(c.code, c.k, c.base, c.x), c.holds)
            << "code " << c.code << " k " << c.k << " x " << c.x;
    EXPECT_EQ(bvx_missing_code(0), 0xFFFFu);
    EXPECT_EQ(bvx_missing_code(1), 0xFFFFFFu);
    EXPECT_EQ(bvx_missing_code(2), 0xFFFFFFFFu);
    EXPECT_EQ(bvx_missing_code(3), 0x7F167699u);
    EXPECT_EQ(bvx_missing_from, 1.5000000027488779e38);
}

TEST_F(tmpdir, MissingRunsAndWidths)
{
    // n samples take n times the width; wri and gap fill write the missing code.
    const char* miss[4] = {"ff ff", "ff ff ff", "ff ff ff ff", "99 76 16 7f"};
    for (int code = 0; code < 4; ++code) {
        chan c(base(), code, code, 0, 2);
        const double one = 1.9999999360571385e38;
        EXPECT_EQ(c.rewrite(1, &one, 6), 0); // six missing codes of gap, then one
        EXPECT_EQ(c.length, 7);
        c.position = 7;
        c.wri(3);
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.length, 7); // wri changes neither length nor position
        EXPECT_EQ(c.position, 7);
        ASSERT_TRUE(c.stream.close());
        bytes want;
        for (int k = 0; k < 10; ++k) {
            const bytes m = hex(miss[code]);
            want.insert(want.end(), m.begin(), m.end());
        }
        EXPECT_EQ(read_file(c.file), want) << "code " << code;
        EXPECT_EQ(fs::file_size(c.file), std::uintmax_t(10 * chan::lSize[code]));
    }
}

TEST(BvxTables, Values)
{
    EXPECT_STREQ(chan::cod[0], "u2");
    EXPECT_STREQ(chan::cod[4], "txt");
    EXPECT_EQ(chan::lSize[1], 3);
    EXPECT_EQ(chan::tValid[2], 0xFFFFFFFFu);
    EXPECT_EQ(chan::rBase[1], 8388607);
    EXPECT_EQ(chan::wBase[2], 2147483647.5);
    EXPECT_EQ(chan::opm[2], std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    EXPECT_STREQ(bvx_type_id[0], "#bvxTXT0");
    EXPECT_STREQ(bvx_type_id[1], "#bvxBZ20");
    EXPECT_STREQ(ibvx::ext, ".bvx");
}

// ---------------------------------------------------------------------------
// Channel operations and their status values.

TEST_F(tmpdir, ConstructorsNameTheDataFile)
{
    chan a(base(), 2, 3, 7, 2);
    EXPECT_EQ(a.file, base() + ".2");
    EXPECT_EQ(a.status, -8);
    EXPECT_EQ(a.offset, 7);
    EXPECT_EQ(a.code, 3);
    EXPECT_FALSE(fs::exists(a.file)); // created only at the first write
    a.name = "X";
    a.unit = "nT";
    a.scale = 2;
    a.sensitivity = 3;
    a.base = 4;
    a.rotation = 5;
    a.comment = "c";
    a.delay.us = 6;
    a.length = 9;
    chan b(base(), a, 1, -1);
    EXPECT_EQ(b.channel, 2);
    EXPECT_EQ(b.file, base() + ".2");
    EXPECT_EQ(b.offset, 0);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.mode, 1);
    EXPECT_EQ(b.status, -8);
    EXPECT_EQ(b.name, "X");
    EXPECT_EQ(b.unit, "nT");
    EXPECT_EQ(b.scale, 2);
    EXPECT_EQ(b.sensitivity, 3);
    EXPECT_EQ(b.base, 4);
    EXPECT_EQ(b.rotation, 5);
    EXPECT_EQ(b.comment, "c");
    EXPECT_EQ(b.delay.us, 6);
    EXPECT_EQ(b.code, 3);
    chan n(base(), a, 2, 0);
    EXPECT_EQ(n.file, base() + ".0");
    chan m(base(), -4, 0, 0, 2);
    EXPECT_EQ(m.file, base() + ".-4");

    chan e;
    EXPECT_EQ(e.status, 15);
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.channel, -1);
    a.init();
    EXPECT_EQ(a.status, 15);
    EXPECT_EQ(a.file, "");
    EXPECT_EQ(a.name, "");
    EXPECT_EQ(a.scale, 1.0);
    EXPECT_EQ(a.delay.us, 0);
    EXPECT_EQ(a.offset, 0);
    EXPECT_EQ(a.mode, 2); // init leaves mode alone
}

TEST_F(tmpdir, OpenStatusSequence)
{
    chan c(base(), 1, 0, 0, 2);
    EXPECT_EQ(c.open(), 0);
    EXPECT_TRUE(c.stream.is_open());
    EXPECT_EQ(c.open(), 10); // second open refused, stream stays
    EXPECT_TRUE(c.stream.is_open());
    EXPECT_EQ(c.status, 10);

    // update of a missing file falls back to creating it
    chan u(base(), 2, 0, 0, 1);
    EXPECT_EQ(u.open(), 0);
    EXPECT_EQ(u.mode, 2);
    EXPECT_TRUE(fs::exists(u.file));

    // read only of a missing file fails
    chan r(base(), 3, 0, 0, 0);
    EXPECT_EQ(r.open(), 9);
    EXPECT_FALSE(r.stream.is_open());
    EXPECT_FALSE(fs::exists(r.file));

    // a folder in place of the file, and a path through a missing folder
    fs::create_directory(base() + ".4");
    chan f(base(), 4, 0, 0, 1);
    EXPECT_EQ(f.open(), 9);
    chan g((dir / "nofolder" / "d").string(), 5, 0, 0, 2);
    EXPECT_EQ(g.open(), 9);
    EXPECT_EQ(g.rewrite(1, &f.base, 0), 9); // sticky: nothing more
}

TEST_F(tmpdir, ReadOnlyChannelRefusesWriting)
{
    {
        std::ofstream(base() + ".1", std::ios::binary) << "abcd";
    }
    chan c(base(), 1, 0, 0, 0);
    c.length = 2;
    const double v = 1;
    EXPECT_EQ(c.rewrite(1, &v, 0), 14);
    c.status = 0;
    c.position = 0;
    c.wri(1);
    EXPECT_EQ(c.status, 14);
    EXPECT_EQ(c.errase(0), 25);
    EXPECT_TRUE(c.stream.close());
    EXPECT_EQ(read_file(base() + ".1"), hex("61 62 63 64"));
}

TEST_F(tmpdir, RewriteStatusSequence)
{
    const double v[4] = {1, 2, 3, 4};
    // gap before the run on a fresh channel: five missing codes, then the values
    {
        chan c(base(), 1, 0, 0, 2);
        EXPECT_EQ(c.rewrite(2, v, 5), 0);
        EXPECT_EQ(c.length, 7);
        EXPECT_EQ(c.position, 7);
        EXPECT_TRUE(c.stream.close());
        EXPECT_EQ(read_file(c.file), hex("ff ff ff ff ff ff ff ff ff ff 00 80 01 80"));
    }
    // a run that begins before offset: the leading values are dropped
    {
        chan c(base(), 2, 0, 5, 2);
        EXPECT_EQ(c.rewrite(4, v, 2), -13);
        EXPECT_EQ(c.length, 1);
        EXPECT_EQ(c.position, 6);
        EXPECT_EQ(c.rewrite(4, v, 2), -13); // a remark does not stop writing
        // entirely before offset: nothing written, -13 only from status 0
        c.status = 0;
        EXPECT_EQ(c.rewrite(2, v, 0), -13);
        EXPECT_EQ(c.position, 2);
        EXPECT_EQ(c.rewrite(4, v, 5), 0); // overwrite and extend
        EXPECT_EQ(c.length, 4);
        EXPECT_EQ(c.rewrite(1, v + 3, 6), 0); // inside: length unchanged
        EXPECT_EQ(c.length, 4);
        EXPECT_EQ(c.position, 7);
        EXPECT_EQ(c.rewrite(0, v, 100), 0); // nothing to write
        EXPECT_EQ(c.position, 100);
        EXPECT_EQ(c.length, 4);
        EXPECT_TRUE(c.stream.close());
        EXPECT_EQ(read_file(c.file), hex("00 80 03 80 02 80 03 80"));
    }
    // never opened and nothing left to write: -8 stays, no file
    {
        chan c(base(), 3, 0, 5, 2);
        EXPECT_EQ(c.rewrite(2, v, 0), -8);
        EXPECT_EQ(c.rewrite(0, v, 9), -8);
        EXPECT_FALSE(fs::exists(c.file));
    }
    // "txt" and invalid codes have no binary samples
    for (int code : {4, -1, 7}) {
        chan c(base(), 10 + code, code, 0, 2);
        EXPECT_EQ(c.rewrite(2, v, 3), 11);
        EXPECT_EQ(c.length, 0);
        EXPECT_EQ(c.rewrite(2, v, 0), 11); // sticky
        c.wri(1);
        EXPECT_EQ(c.status, 11);
    }
    // wri on a channel whose file is not open
    {
        chan c(base(), 30, 0, 0, 2);
        c.wri(2);
        EXPECT_EQ(c.status, 14);
        EXPECT_FALSE(fs::exists(c.file));
    }
}

TEST_F(tmpdir, ErraseRestartsTheFile)
{
    chan c(base(), 1, 0, 0, 2);
    const double v[3] = {1, 2, 3};
    EXPECT_EQ(c.rewrite(3, v, 0), 0);
    c.status = 14; // a failed channel accepts nothing more ...
    EXPECT_EQ(c.rewrite(3, v, 0), 14);
    EXPECT_EQ(c.errase(20), 0); // ... until errase succeeds
    EXPECT_EQ(c.offset, 20);
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.mode, 2);
    EXPECT_EQ(fs::file_size(c.file), 0u);
    EXPECT_EQ(c.rewrite(1, v, 21), 0);
    EXPECT_TRUE(c.stream.close());
    EXPECT_EQ(read_file(c.file), hex("ff ff 00 80"));

    chan m(base(), 2, 0, 0, 1); // errase works on a channel that never opened
    EXPECT_EQ(m.errase(0), 0);
    EXPECT_TRUE(fs::exists(m.file));
    fs::create_directory(base() + ".3");
    chan f(base(), 3, 0, 0, 2);
    EXPECT_EQ(f.errase(0), 9);
}

// Positions and byte offsets leave the 32-bit range: status 14, nothing written.
TEST_F(tmpdir, PositionLimitsFailWithoutWriting)
{
    const double v[4] = {1, 2, 3, 4};
    const int big = std::numeric_limits<int>::max();
    {
        chan c(base(), 1, 3, 0, 2);
        EXPECT_EQ(c.rewrite(2, v, 0), 0);
        const int len = c.length;
        c.status = 0;
        EXPECT_EQ(c.rewrite(4, v, big - 2), 14); // index past 2^31 - 1
        EXPECT_EQ(c.length, len);
        c.status = 0;
        EXPECT_EQ(c.rewrite(1, v, 600000000), 14); // gap fill past 2 GiB
        c.status = 0;
        EXPECT_EQ(c.rewrite(1, v, 536870911), 14); // ends exactly at byte 2^31
        c.status = 0;
        c.length = -5; // a corrupt length
        EXPECT_EQ(c.rewrite(1, v, 0), 14);
        c.length = 2;
        c.status = 0;
        c.position = -1; // wri before the first sample
        c.wri(1);
        EXPECT_EQ(c.status, 14);
        c.position = 2;
        c.wri(600000000);
        EXPECT_EQ(c.status, 14);
        EXPECT_TRUE(c.stream.close());
        EXPECT_EQ(fs::file_size(c.file), 8u);
    }
    {
        // a channel that starts near the end of the index range
        chan c(base(), 2, 0, big - 2, 2);
        EXPECT_EQ(c.rewrite(1, v, big - 2), 0);
        EXPECT_EQ(c.rewrite(1, v, big - 1), 0);
        EXPECT_EQ(c.position, big);
        EXPECT_EQ(c.rewrite(1, v, big), 14);
        EXPECT_EQ(c.length, 2);
        // offset - start of a run far before it does not wrap around
        chan d(base(), 3, 0, big, 2);
        EXPECT_EQ(d.rewrite(4, v, std::numeric_limits<int>::min()), -8);
        chan e(base(), 4, 0, std::numeric_limits<int>::min(), 2);
        EXPECT_EQ(e.rewrite(1, v, big), 14);
        EXPECT_TRUE(e.stream.is_open());
        EXPECT_TRUE(e.stream.close());
        EXPECT_EQ(fs::file_size(e.file), 0u);
    }
}

// ---------------------------------------------------------------------------
// The window of a data file against a plain byte model.

TEST_F(tmpdir, ChanfileMatchesByteModel)
{
    const std::string path = base() + ".bin";
    std::mt19937_64 rng(20240611);
    bytes model;
    bytes pool(1 << 20); // random bytes, written from a random place
    for (auto& b : pool) b = static_cast<unsigned char>(rng());
    chanfile f;
    ASSERT_TRUE(f.open(path, chan::opm[2]));
    auto write_some = [&](int ops) {
        for (int op = 0; op < ops; ++op) {
            const std::size_t cur = model.size();
            std::size_t n;
            switch (rng() % 4) {
            case 0:
                n = 1 + rng() % 4;
                break;
            case 1:
                n = 1 + rng() % 5000;
                break;
            case 2:
                n = 1 + rng() % 700000;
                break; // also larger than half the window
            default:
                n = 4;
                break;
            }
            const std::size_t pos = rng() % (cur < 3000000 ? cur + 300000 : cur + 1);
            const unsigned char* data = pool.data() + rng() % (pool.size() - n);
            ASSERT_TRUE(f.write(static_cast<std::int64_t>(pos), data, n));
            if (model.size() < pos + n) model.resize(pos + n, 0);
            std::memcpy(model.data() + pos, data, n);
            ASSERT_EQ(f.size(), static_cast<std::int64_t>(model.size()));
            if (rng() % 8 == 0) {
                const std::size_t rp = rng() % (model.size() + 10);
                bytes got(1 + rng() % 3000);
                const std::int64_t k =
                    f.read(static_cast<std::int64_t>(rp), got.data(), got.size());
                const std::size_t want =
                    rp >= model.size() ? 0 : std::min(got.size(), model.size() - rp);
                ASSERT_EQ(k, static_cast<std::int64_t>(want));
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + k, model.begin() + rp));
            }
        }
    };
    write_some(300);
    ASSERT_TRUE(f.close());
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(read_file(path), model);

    // update an existing file: windows are read in before they are changed
    ASSERT_TRUE(f.open(path, chan::opm[1]));
    EXPECT_EQ(f.size(), static_cast<std::int64_t>(model.size()));
    write_some(200);
    ASSERT_TRUE(f.flush());
    EXPECT_EQ(read_file(path), model);
    write_some(50);
    ASSERT_TRUE(f.close());
    EXPECT_EQ(read_file(path), model);

    // read only: writes are refused at once
    ASSERT_TRUE(f.open(path, chan::opm[0]));
    unsigned char b = 0;
    EXPECT_FALSE(f.write(0, &b, 1));
    EXPECT_TRUE(f.good());
    EXPECT_TRUE(f.close());
    EXPECT_EQ(read_file(path), model);
    EXPECT_FALSE(f.write(0, &b, 1)); // closed
    EXPECT_FALSE(f.open((dir / "missing").string(), chan::opm[0]));
}

TEST_F(tmpdir, ChanfileFlushFailureIsSeen)
{
    const std::string path = base() + ".full";
    fs::create_symlink("/dev/full", path);
    chanfile f;
    ASSERT_TRUE(f.open(path, chan::opm[2]));
    unsigned char b[16] = {};
    EXPECT_TRUE(f.write(0, b, sizeof b)); // held in the window
    EXPECT_FALSE(f.flush());
    EXPECT_FALSE(f.good());
    EXPECT_FALSE(f.write(16, b, sizeof b)); // failure stays until clear()
    f.clear();
    EXPECT_TRUE(f.good());
    EXPECT_TRUE(f.write(0, b, sizeof b));
    EXPECT_FALSE(f.close());

    // a write that moves the window finds the failure at once
    ASSERT_TRUE(f.open(path, chan::opm[2]));
    EXPECT_TRUE(f.write(0, b, sizeof b));
    EXPECT_FALSE(f.write(std::int64_t{8} << 20, b, sizeof b));
    EXPECT_FALSE(f.close());
}

// ---------------------------------------------------------------------------
// Random runs: the data set writer against a second, simple encoder.

bytes ref_encode(int code, double scale, double sensitivity, double base, double x)
{
    static const int width[4] = {2, 3, 4, 4};
    static const double half[4] = {32767.5, 8388607.5, 2147483647.5, 0};
    static const double top[3] = {65535.0, 16777215.0, 4294967295.0};
    std::uint64_t n;
    if (std::isnan(x) || x >= double(1.5e38f)) {
        n = code == 3 ? 0x7F167699u : std::uint64_t(top[code]);
    } else {
        const double v = (x - base) / (scale * sensitivity) + half[code];
        if (code < 3) {
            n = (v >= 0 && v < top[code]) ? std::uint64_t(std::floor(v)) : std::uint64_t(top[code]);
        } else if (std::isnan(v) || v > double(1e38f)) {
            n = 0x7F167699u;
        } else {
            float f;
            if (v < -double(FLT_MAX))
                f = v <= -0x1.ffffffp+127 ? -INFINITY : -FLT_MAX;
            else
                f = float(v);
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            n = u;
        }
    }
    bytes b;
    for (int i = 0; i < width[code]; ++i) b.push_back(static_cast<unsigned char>(n >> (8 * i)));
    return b;
}

double random_value(std::mt19937_64& rng)
{
    static const double special[] = {NaN,     Inf,  -Inf,    1.6e38, 1.9999999360571385e38,
                                     1.4e38,  1e38, -0.0,    0.0,    0.5,
                                     -0.5,    -1.5, 32767.5, -3e38,  -3.5e38,
                                     65534.0, 1e10, -1e10,   1e-300};
    switch (rng() % 6) {
    case 0:
        return special[rng() % std::size(special)];
    case 1:
        return std::ldexp(double(rng() % 200000) - 100000, -1); // halves
    case 2:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 3:
        return std::uniform_real_distribution<double>(-5e9, 5e9)(rng);
    default:
        return std::uniform_real_distribution<double>(-40000, 40000)(rng);
    }
}

TEST_F(tmpdir, RandomRunsMatchSimpleEncoder)
{
    std::mt19937_64 rng(7);
    const double scales[] = {1, 2, 0.5, -1, 1e-3, 3.7};
    for (int round = 0; round < 8; ++round) {
        const int code = round % 4;
        SCOPED_TRACE(testing::Message() << "round " << round << " code " << code);
        const int w = chan::lSize[code];
        bvx d;
        ASSERT_TRUE(d.create(base() + std::to_string(round)));
        const int offset = int(rng() % 50);
        chan* c = d.add(1, code, offset);
        ASSERT_NE(c, nullptr);
        c->scale = scales[rng() % std::size(scales)];
        c->sensitivity = round < 4 ? 1 : 1.5;
        c->base = round % 3 == 0 ? 0 : double(int(rng() % 200) - 100);
        bytes model; // the data file as it should be
        std::vector<double> v;
        for (int op = 0; op < 150; ++op) {
            const int kind = int(rng() % 10);
            const int len = int(model.size()) / w;
            int count, start;
            if (kind == 0) { // append
                count = 1 + int(rng() % 5000);
                start = offset + len;
            } else if (kind == 1) { // far beyond the end: gap fill, window moves
                count = 1 + int(rng() % 100);
                start = offset + len + int(rng() % 60000);
            } else if (kind == 2) { // partly before the offset
                count = 1 + int(rng() % 200);
                start = offset - int(rng() % 100);
            } else { // single samples anywhere
                count = 1 + int(rng() % 3);
                start = offset + int(rng() % (len + 20));
            }
            v.resize(std::size_t(count));
            for (double& x : v) x = random_value(rng);
            const int before = c->status;
            int st;
            if (kind == 0) {
                st = d.write(1, count, v.data());
            } else {
                st = d.rewrite(1, count, v.data(), start);
            }
            // the model
            int s = start, k = 0;
            if (s < offset) {
                k = offset - s;
                s = offset;
            }
            if (k >= count) {
                ASSERT_EQ(st, before == 0 ? -13 : before);
                continue;
            }
            ASSERT_EQ(st, k > 0 ? -13 : 0);
            const bytes miss = ref_encode(code, 1, 1, 0, NaN);
            const std::size_t gap_end = std::size_t(s - offset) * std::size_t(w);
            for (std::size_t at = model.size(); at < gap_end; at += std::size_t(w)) {
                model.resize(at + std::size_t(w));
                std::copy(miss.begin(), miss.end(), model.begin() + std::ptrdiff_t(at));
            }
            for (int i = k; i < count; ++i) {
                const bytes e = ref_encode(code, c->scale, c->sensitivity, c->base, v[size_t(i)]);
                const std::size_t at = std::size_t(s - offset + i - k) * std::size_t(w);
                if (model.size() < at + std::size_t(w)) model.resize(at + std::size_t(w));
                std::copy(e.begin(), e.end(), model.begin() + std::ptrdiff_t(at));
            }
            ASSERT_EQ(c->length, int(model.size()) / w);
            if (kind != 0) {
                ASSERT_EQ(c->position, start + count);
            }
        }
        const std::string file = c->file;
        EXPECT_TRUE(d.close(0));
        const bytes got = read_file(file);
        ASSERT_EQ(got.size(), model.size());
        EXPECT_TRUE(got == model);
    }
}

// Runs whose scale is a power of two are encoded by multiplying with its
// reciprocal; the bytes must be those of the plain division, also where the
// quotient is subnormal, overflows, or is -0, and at the ends of the exponent
// range (where the reciprocal would not be normal and the division is kept).
TEST_F(tmpdir, PowerOfTwoScalesEncodeAsDivision)
{
    const double scales[] = {1,
                             -1,
                             0.5,
                             -0.25,
                             1024,
                             std::ldexp(1.0, -30),
                             std::ldexp(-1.0, 40),
                             std::ldexp(1.0, 1000),
                             std::ldexp(1.0, -1000),
                             std::ldexp(1.0, 1022),
                             std::ldexp(1.0, 1023),
                             std::ldexp(1.0, -1022),
                             std::ldexp(1.0, -1023),
                             std::ldexp(1.0, -1074),
                             DBL_MAX,
                             3.0};
    std::mt19937_64 rng(11);
    std::vector<double> v = {
        0.0,      -0.0,   DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN, -DBL_MIN, 1e-310, -3e-320, 1e-300,
        -1e-45,   1e-40,  1.4e-45,      7e-46,         3.4e38,  -3.4e38,  1e300,  -1e300,  DBL_MAX,
        -DBL_MAX, 1.4e38, NaN,          Inf,           -Inf,    1.0,      -2.5};
    for (int i = 0; i < 400; ++i) {
        // random magnitudes over the whole range, both signs
        const double m = std::uniform_real_distribution<double>(0.5, 1.0)(rng);
        const int e = int(rng() % 2100) - 1075;
        v.push_back(std::ldexp(rng() % 2 ? m : -m, e));
    }
    int round = 0;
    for (const double k : scales)
        for (const int code : {2, 3})
            for (const double off : {0.0, 1e-310, -2.0}) {
                SCOPED_TRACE(testing::Message()
                             << "scale " << k << " code " << code << " base " << off);
                bvx d;
                ASSERT_TRUE(d.create(base() + "p" + std::to_string(round++)));
                chan* c = d.add(1, code, 0);
                ASSERT_NE(c, nullptr);
                c->scale = k;
                c->base = off;
                ASSERT_EQ(d.write(1, int(v.size()), v.data()), 0);
                const std::string file = c->file;
                ASSERT_TRUE(d.close(0));
                const bytes got = read_file(file);
                bytes want;
                for (const double x : v) {
                    const bytes e = ref_encode(code, k, 1, off, x);
                    want.insert(want.end(), e.begin(), e.end());
                }
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < v.size(); ++i) {
                    const std::size_t w = std::size_t(chan::lSize[code]);
                    ASSERT_TRUE(std::equal(got.begin() + std::ptrdiff_t(i * w),
                                           got.begin() + std::ptrdiff_t((i + 1) * w),
                                           want.begin() + std::ptrdiff_t(i * w)))
                        << "value " << v[i];
                }
            }
}

} // namespace
