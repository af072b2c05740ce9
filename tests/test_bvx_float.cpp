// Float values written as they are (bvx::write, bvx::rewrite and
// chan::rewrite for float) against the same values widened into doubles
// first: the same bytes and statuses for every sample code and mapping. Also
// window buffers handed from one data set to the next, and a data file that
// reaches a file size limit.
#include "datafile/bvx.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<unsigned char>;

bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class tmpdir : public ::testing::Test {
protected:
    temp_folder tmp{"bvx_float"};
    fs::path dir = tmp.path();
};

float bits(std::uint32_t u)
{
    return std::bit_cast<float>(u);
}

// Floats where a rule of some sample code changes, and the odd ones.
std::vector<float> tricky_floats()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.5f, -0.5f, 1.5f, -1.5f, 23772.123f, -45.678f, FLT_MIN,
        -FLT_MIN, std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(), bits(0x007FFFFFu), bits(0x807FFFFFu), FLT_MAX,
        -FLT_MAX, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN(), bits(0x7F800001u), bits(0xFFC12345u),
        // the missing-value marker and the f4 limits: 1e38 a value, above it
        // missing, 1.5e38 and up missing already as input
        2e38f, -2e38f, 1e38f, std::nextafter(1e38f, inf), std::nextafter(1e38f, 0.0f), 1.5e38f,
        std::nextafter(1.5e38f, 0.0f), std::nextafter(1.5e38f, inf), -1e38f, -1.5e38f, 3e38f,
        -3e38f,
        // the integer codes' bounds (value + half range, truncated)
        32767.5f, -32767.5f, 32767.0f, -32768.0f, 65535.0f, 65536.0f, 8388607.5f, -8388607.5f,
        -8388608.0f, 8388608.0f, 16777215.0f, 16777216.0f, 2147483648.0f, -2147483648.0f,
        4294967296.0f, -4294967296.0f, std::nextafter(2147483648.0f, 0.0f),
        std::nextafter(-2147483648.0f, 0.0f)};
    return v;
}

std::vector<float> test_floats()
{
    std::vector<float> v = tricky_floats();
    std::mt19937 rng(12);
    for (int i = 0; i < 3000; ++i) v.push_back(bits(static_cast<std::uint32_t>(rng()))); // any bits
    std::uniform_real_distribution<float> field(-70000.0f, 70000.0f);
    for (int i = 0; i < 3000; ++i) v.push_back(field(rng));
    std::uniform_real_distribution<float> wide(-5e9f, 5e9f);
    for (int i = 0; i < 3000; ++i) v.push_back(wide(rng));
    for (int i = 0; i < 1000; ++i) v.push_back(std::ldexp(field(rng), -140)); // subnormals
    return v;
}

struct mapping {
    double scale, sensitivity, base;
};

// Stored as they are (the first three: scale * sensitivity 1, base +-0),
// then mappings that scale, shift, round or give NaN.
const mapping mappings[] = {
    {1, 1, 0},
    {1, 1, -0.0},
    {0.5, 2, 0},
    {2, 1, 0},
    {0.25, 1, 0},
    {1, 1, 5},
    {0.1, 1, 0},
    {1e-3, 1, 20000.5},
    {-1, 1, 0},
    {1e30, 1, 0},
    {1e-30, 1, 0},
    {0, 1, 0},
    {1, 1, std::numeric_limits<double>::quiet_NaN()},
    {1, 1, std::numeric_limits<double>::infinity()},
};

// The channel's header fields, as the test sets them.
void describe(chan* c, const mapping& m)
{
    c->scale = m.scale;
    c->sensitivity = m.sensitivity;
    c->base = m.base;
}

TEST_F(tmpdir, WriteOfFloatsGivesTheBytesOfTheirDoubles)
{
    const std::vector<float> f = test_floats();
    const std::vector<double> d(f.begin(), f.end());
    // Runs of these lengths, one after another: single values, and runs
    // across the encoder's blocks of 4096 samples.
    const int runs[] = {1, 2, 4095, 1, 4097, 3, 0, -1, 10000};
    for (int code = 0; code < 4; ++code) {
        bvx a, b;
        ASSERT_TRUE(a.create((dir / "float").string()));
        ASSERT_TRUE(b.create((dir / "double").string()));
        int n = 0;
        for (const mapping& m : mappings) {
            ++n;
            describe(a.add(n, code, 0), m);
            describe(b.add(n, code, 0), m);
            std::size_t at = 0;
            for (int r : runs) {
                const int count = static_cast<int>(
                    std::min<std::size_t>(static_cast<std::size_t>(std::max(r, 0)), f.size() - at));
                const int k = r < 0 ? r : count;
                SCOPED_TRACE(::testing::Message()
                             << "code " << code << " mapping " << n << " run " << k);
                ASSERT_EQ(a.write(n, k, f.data() + at), b.write(n, k, d.data() + at));
                at += static_cast<std::size_t>(count);
            }
            ASSERT_EQ(at, f.size());
        }
        ASSERT_TRUE(a.close(0));
        ASSERT_TRUE(b.close(0));
        for (int c = 1; c <= n; ++c) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " channel " << c);
            const bytes fa = read_file(dir / ("float." + std::to_string(c)));
            ASSERT_EQ(fa.size(), f.size() * static_cast<std::size_t>(chan::lSize[code]));
            ASSERT_TRUE(fa == read_file(dir / ("double." + std::to_string(c))));
        }
    }
}

TEST_F(tmpdir, FloatsInTheMissingRulesAsForDoubles)
{
    // By hand, for "f4" stored as they are: -0 as +0, the marker, NaN and
    // everything above 1e38 as the missing-value code, the rest unchanged.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        std::uint32_t stored;
    } cases[] = {
        {-0.0f, 0u},
        {2e38f, 0x7F167699u},
        {std::numeric_limits<float>::quiet_NaN(), 0x7F167699u},
        {inf, 0x7F167699u},
        {std::nextafter(1e38f, inf), 0x7F167699u},
        {1e38f, std::bit_cast<std::uint32_t>(1e38f)},
        {-inf, 0xFF800000u},
        {-FLT_MAX, 0xFF7FFFFFu},
        {-std::numeric_limits<float>::denorm_min(), 0x80000001u},
        {23772.123f, std::bit_cast<std::uint32_t>(23772.123f)},
    };
    chan c((dir / "d").string(), 1, 3, 0, 2);
    int i = 0;
    for (const auto& t : cases) {
        ASSERT_EQ(c.rewrite(1, &t.x, i), 0);
        ++i;
    }
    // and the same as one run
    std::vector<float> run;
    for (const auto& t : cases) run.push_back(t.x);
    ASSERT_EQ(c.rewrite(i, run.data(), i), 0);
    ASSERT_TRUE(c.stream.close());
    const bytes got = read_file(dir / "d.1");
    ASSERT_EQ(got.size(), 8 * std::size(cases));
    for (std::size_t k = 0; k < 2 * std::size(cases); ++k) {
        const std::uint32_t u = got[4 * k] | got[4 * k + 1] << 8 | got[4 * k + 2] << 16 |
                                static_cast<std::uint32_t>(got[4 * k + 3]) << 24;
        EXPECT_EQ(u, cases[k % std::size(cases)].stored) << "sample " << k;
    }
}

TEST_F(tmpdir, RewriteOfFloatsMatchesDoublesInStatusAndBytes)
{
    const std::vector<float> f = test_floats();
    const std::vector<double> d(f.begin(), f.end());
    std::mt19937 rng(5);
    for (int code = -1; code < 5; ++code) {
        for (const mapping& m : {mappings[0], mappings[6]}) {
            chan a((dir / "a").string(), 1, code, 10, 2);
            chan b((dir / "b").string(), 1, code, 10, 2);
            describe(&a, m);
            describe(&b, m);
            // Starts before the offset (dropped), inside, at the end and
            // past it (a gap of missing values); counts of one (the short
            // path) and runs.
            for (int step = 0; step < 200; ++step) {
                const int start = static_cast<int>(rng() % 12000);
                const int count = step % 3 == 0 ? 1 : static_cast<int>(rng() % 5000);
                const std::size_t from = rng() % (f.size() - static_cast<std::size_t>(count));
                SCOPED_TRACE(::testing::Message()
                             << "code " << code << " step " << step << " start " << start);
                ASSERT_EQ(a.rewrite(count, f.data() + from, start),
                          b.rewrite(count, d.data() + from, start));
                ASSERT_EQ(a.length, b.length);
                ASSERT_EQ(a.position, b.position);
            }
            ASSERT_EQ(a.stream.close(), b.stream.close());
            ASSERT_TRUE(read_file(dir / "a.1") == read_file(dir / "b.1")) << "code " << code;
        }
    }

    // bvx::rewrite, and the statuses of a data set without the channel
    bvx x, y;
    ASSERT_TRUE(x.create((dir / "x").string()));
    ASSERT_TRUE(y.create((dir / "y").string()));
    x.add(1, 3, 0);
    y.add(1, 3, 0);
    EXPECT_EQ(x.write(2, 1, f.data()), y.write(2, 1, d.data()));
    x.status = y.status = 0;
    EXPECT_EQ(x.rewrite(2, 1, f.data(), 0), y.rewrite(2, 1, d.data(), 0));
    x.status = y.status = 0;
    EXPECT_EQ(x.rewrite(1, 100, f.data(), 50), 0);
    EXPECT_EQ(y.rewrite(1, 100, d.data(), 50), 0);
    EXPECT_EQ(x.rewrite(1, 1, f.data() + 7, 3), 0);
    EXPECT_EQ(y.rewrite(1, 1, d.data() + 7, 3), 0);
    ASSERT_TRUE(x.close(0));
    ASSERT_TRUE(y.close(0));
    EXPECT_TRUE(read_file(dir / "x.1") == read_file(dir / "y.1"));
}

// Window buffers go from the files of one data set to those of the next:
// bytes a new file never had written stay zero, whatever the buffer held.
TEST_F(tmpdir, WindowBuffersCarryNothingIntoTheNextDataSet)
{
    constexpr int channels = 40;                  // more than a thread keeps
    const std::vector<float> full(300000, -1.0f); // bytes 00 00 80 bf
    for (int round = 0; round < 3; ++round) {
        bvx d;
        const std::string base = (dir / ("r" + std::to_string(round))).string();
        ASSERT_TRUE(d.create(base));
        for (int c = 1; c <= channels; ++c) ASSERT_NE(d.add(c, 3, 0), nullptr);
        for (int c = 1; c <= channels; ++c) {
            if (round == 0) {
                ASSERT_EQ(d.write(c, static_cast<int>(full.size()), full.data()), 0);
            } else {
                // one sample far into the file: the file's bytes before it
                // were never written, the window's were
                chanfile& f = d.chans[static_cast<std::size_t>(c - 1)]->stream;
                if (!f.is_open()) {
                    ASSERT_EQ(d.chans[static_cast<std::size_t>(c - 1)]->open(), 0);
                }
                const unsigned char one[4] = {1, 2, 3, 4};
                ASSERT_TRUE(f.write(4000 + c, one, 4));
            }
        }
        ASSERT_TRUE(d.close(0));
        if (round == 0) continue;
        for (int c = 1; c <= channels; ++c) {
            const bytes b = read_file(base + "." + std::to_string(c));
            ASSERT_EQ(b.size(), static_cast<std::size_t>(4004 + c));
            for (int k = 0; k < 4000 + c; ++k) ASSERT_EQ(b[static_cast<std::size_t>(k)], 0) << k;
            EXPECT_EQ(b.back(), 4);
        }
    }
}

// A data file that reaches the file size limit: the write fails, the data
// set reports it, and the file holds what the system took.
TEST_F(tmpdir, FileSizeLimitFailsTheDataSet)
{
    const std::string base = (dir / "lim").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
        const std::vector<float> v(2000, 1.0f);
        bvx d;
        if (!d.create(base) || d.add(1, 3, 0) == nullptr) _exit(3);
        if (d.write(1, 2000, v.data()) != 0) _exit(4); // held in the window
        _exit(d.close(0) ? 5 : d.status == 14 ? 0 : 6);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(fs::file_size(base + ".1"), 1000u);
    EXPECT_EQ(fs::file_size(base + ".bvx"), 0u); // no header for lost data
}

} // namespace
