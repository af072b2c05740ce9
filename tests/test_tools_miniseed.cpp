// bvxtool export --format miniseed: files read back with libmseed and
// compared sample by sample, time by time and gap by gap with the data set;
// one record worked out by hand byte for byte; codes, encodings and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bvxtool_testing.h"
#include "datetime/dts.h"
#include "testsupport/mseed_readback.h"
#include "tools/mseed.h"

using btt::run;
using btt::slurp;

namespace {

#define NEED_LIBMSEED()                                                                            \
    if (!bt::miniseed_built()) GTEST_SKIP() << "built without libmseed"

std::int64_t unix_us(const std::string& date)
{
    DT::date d;
    EXPECT_TRUE(d.set(date));
    return d.us - std::int64_t{DT::absDay(1, 1, 1970)} * 86400000000LL;
}

struct series {
    std::int64_t start_us;
    std::vector<double> samples;
};

// The records of one channel code joined into record series: a record that
// starts exactly where the last one ended continues it.
std::map<std::string, std::vector<series>>
series_by_channel(const std::vector<mseed_readback::record>& r, std::int64_t period)
{
    std::map<std::string, std::vector<series>> m;
    for (const auto& rec : r) {
        auto& v = m[rec.channel];
        const std::int64_t n = v.empty() ? 0 : static_cast<std::int64_t>(v.back().samples.size());
        if (!v.empty() && v.back().start_us + n * period == rec.start_us)
            v.back().samples.insert(v.back().samples.end(), rec.samples.begin(), rec.samples.end());
        else
            v.push_back({rec.start_us, rec.samples});
    }
    return m;
}

// The expected series of a channel: runs of non-missing samples, as the
// exported numbers (value -> exported sample by f).
template <class F>
std::vector<series> expected_series(std::int64_t t0, std::int64_t period, int offset,
                                    const std::vector<double>& values, F f)
{
    std::vector<series> r;
    bool open = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) {
            open = false;
            continue;
        }
        if (!open) r.push_back({t0 + (offset + static_cast<std::int64_t>(i)) * period, {}});
        open = true;
        r.back().samples.push_back(f(values[i]));
    }
    return r;
}

void expect_same(const std::vector<series>& got, const std::vector<series>& want,
                 const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what << ": number of series (gaps)";
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].start_us, want[k].start_us) << what << " series " << k;
        ASSERT_EQ(got[k].samples.size(), want[k].samples.size()) << what << " series " << k;
        for (std::size_t i = 0; i < got[k].samples.size(); ++i)
            ASSERT_EQ(got[k].samples[i], want[k].samples[i])
                << what << " series " << k << " #" << i;
    }
}

// Every type and mapping, with gaps, channels that start late and end
// early, a u4 channel whose jumps Steim-2 cannot hold, a start time off the
// 100 us grid, small records so that series span many records.
TEST(export_miniseed, RoundTripEverySampleTimeAndGap)
{
    NEED_LIBMSEED();
    btt::temp_dir dir;
    std::mt19937_64 rng(7);
    const int n = 5000;
    std::vector<double> x(n), y(n - 300), z(n - 10), e1(n), te(n);
    std::normal_distribution<double> noise(0, 3);
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<float>(20000 + 50 * std::sin(i / 300.0) + noise(rng));
        te[i] = 25 + 0.01 * i;
        // u4 with scale 1: stored = value + 2147483647; big jumps now and then.
        e1[i] = (i / 700) % 2 == 0 ? std::round(noise(rng) * 1000)
                                   : (i % 2 ? 2000000000.0 : -2000000000.0);
    }
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = 1000 + 0.5 * std::round(noise(rng) * 20);
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = 0.01 * std::round(noise(rng) * 1000);
    for (int i : {0, 1, 17, 18, 19, 2000, 4999}) x[static_cast<std::size_t>(i)] = btt::missing;
    for (int i = 1000; i < 1400; ++i) y[static_cast<std::size_t>(i)] = btt::missing;
    z[300] = btt::missing;
    e1[2222] = btt::missing;
    const std::string date = "09.03.2020 23:10:00.000050";
    btt::write_dataset(dir / "ds", date, 1000000, "nm1",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, x},
                        {2, "Y", "nT", 0, 300, 0.5, 1, 1000, y},
                        {3, "Z", "nT", 1, 0, 0.01, 1, 0, z},
                        {4, "E1", "mV", 2, 0, 1, 1, 0, e1},
                        {5, "TE", "degC", 3, 0, 0.25, 1, 10, te}});

    const auto r = run(cmd_export, {dir / "ds", "--format", "miniseed", "--out", dir / "ds.mseed",
                                    "--record-length", "512"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<mseed_readback::record> recs;
    std::string why;
    ASSERT_TRUE(mseed_readback::read_records(dir / "ds.mseed", recs, why)) << why;
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(slurp(dir / "ds.mseed").size(), recs.size() * 512);

    std::map<std::string, std::map<int, int>> encodings;
    for (std::size_t k = 0; k < recs.size(); ++k) {
        const auto& rec = recs[k];
        EXPECT_EQ(rec.network, "XX");
        EXPECT_EQ(rec.station, "NM1");
        EXPECT_EQ(rec.location, "");
        EXPECT_EQ(rec.quality, 'D');
        EXPECT_EQ(rec.byte_order, 1);
        EXPECT_EQ(rec.length, 512);
        EXPECT_EQ(rec.rate, 1.0);
        EXPECT_EQ(rec.sequence, static_cast<int>(k + 1));
        // Every start is 50 us past the 100 us grid: blockette 1001 in each.
        EXPECT_TRUE(rec.has_1001);
        ++encodings[rec.channel][rec.encoding];
    }
    // f4 of scale 1: 32-bit floats; u2, u3: Steim-2; u4: Steim-2 where the
    // differences fit, 32-bit integers where not; f4 with a mapping: doubles.
    EXPECT_EQ(encodings["LFN"], (std::map<int, int>{{4, encodings["LFN"][4]}}));
    EXPECT_EQ(encodings["LFE"].size(), 1u);
    EXPECT_GT(encodings["LFE"][11], 0);
    EXPECT_EQ(encodings["LFZ"].size(), 1u);
    EXPECT_GT(encodings["LFZ"][11], 0);
    EXPECT_GT(encodings["LQN"][11], 0);
    EXPECT_GT(encodings["LQN"][3], 0);
    EXPECT_EQ(encodings["LKI"].size(), 1u);
    EXPECT_GT(encodings["LKI"][5], 0);

    const std::int64_t t0 = unix_us(date), s = 1000000;
    auto got = series_by_channel(recs, s);
    auto same = [](double v) { return v; };
    expect_same(got["LFN"], expected_series(t0, s, 0, x, same), "X");
    // Integer channels: the stored number minus the type's middle, that is
    // (physical - base) / (scale x sensitivity).
    expect_same(got["LFE"],
                expected_series(t0, s, 300, y, [](double v) { return (v - 1000) / 0.5; }), "Y");
    expect_same(got["LFZ"],
                expected_series(t0, s, 0, z, [](double v) { return std::round(v / 0.01); }), "Z");
    expect_same(got["LQN"], expected_series(t0, s, 0, e1, same), "E1");
    expect_same(got["LKI"],
                expected_series(t0, s, 0, te,
                                [](double v) {
                                    // the physical value of the stored float
                                    const float f = static_cast<float>((v - 10) / 0.25);
                                    return static_cast<double>(f) * 0.25 + 10;
                                }),
                "TE");

    // --float: every channel as 64-bit floats of the physical values.
    const auto f = run(cmd_export, {dir / "ds", "--format", "miniseed", "--out", dir / "f.mseed",
                                    "--float", "--channels", "Y,X"});
    ASSERT_EQ(f.rc, 0) << f.err;
    ASSERT_TRUE(mseed_readback::read_records(dir / "f.mseed", recs, why)) << why;
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.front().channel, "LFE"); // in the order --channels gives
    for (const auto& rec : recs) {
        EXPECT_EQ(rec.encoding, 5);
        EXPECT_EQ(rec.length, 4096);
    }
    got = series_by_channel(recs, s);
    EXPECT_EQ(got.size(), 2u);
    expect_same(got["LFE"], expected_series(t0, s, 300, y, same), "Y as float");
    expect_same(got["LFN"], expected_series(t0, s, 0, x, same), "X as float");
}

// A record's sample count is 16 bits: however well Steim-2 packs (a constant
// day fills far more than 65535 samples' worth of a 64 KiB record), every
// sample of a whole day comes back, in order, at its time, at every record
// length: constant, nearly constant and random series, Steim-2 and 32-bit
// integers.
TEST(export_miniseed, WholeDayAtEveryRecordLength)
{
    NEED_LIBMSEED();
    btt::temp_dir dir;
    const int n = 86400;
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> small(-1000000, 1000000);
    std::uniform_int_distribution<std::int64_t> wide(-2000000000, 2000000000);
    std::vector<double> constant(n, 1234), near(n), random(n), jumps(n), u2(n);
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        near[k] = 50000 + (i % 7 == 0) - (i % 11 == 0);
        random[k] = small(rng);
        jumps[k] = static_cast<double>(wide(rng));
        u2[k] = 100 + (i % 5 == 0);
    }
    // u4 channels of scale 1 (stored = value + the type's middle), and a u2
    // one of scale 1 whose middle is 32767.
    btt::write_dataset(dir / "day", "09.03.2020 00:00:00", 1000000, "STN",
                       {{1, "X", "nT", 2, 0, 1, 1, 0, constant},
                        {2, "Y", "nT", 2, 0, 1, 1, 0, near},
                        {3, "Z", "nT", 2, 0, 1, 1, 0, random},
                        {4, "E1", "mV", 2, 0, 1, 1, 0, jumps},
                        {5, "E2", "mV", 0, 0, 1, 1, 0, u2}});
    const std::int64_t t0 = unix_us("09.03.2020 00:00:00"), s = 1000000;
    const std::pair<const char*, const std::vector<double>*> want[] = {
        {"LFN", &constant}, {"LFE", &near}, {"LFZ", &random}, {"LQN", &jumps}, {"LQE", &u2}};
    for (const char* reclen : {"256", "4096", "65536"}) {
        SCOPED_TRACE(reclen);
        const std::string out = dir / (std::string(reclen) + ".mseed");
        const auto r = run(cmd_export, {dir / "day", "--format", "miniseed", "--out", out,
                                        "--record-length", reclen});
        ASSERT_EQ(r.rc, 0) << r.err;
        std::vector<mseed_readback::record> recs;
        std::string why;
        ASSERT_TRUE(mseed_readback::read_records(out, recs, why)) << why;
        EXPECT_EQ(slurp(out).size(), recs.size() * std::stoul(reclen));
        std::map<std::string, std::size_t> total;
        for (const auto& rec : recs) total[rec.channel] += rec.samples.size();
        const auto got = series_by_channel(recs, s);
        for (const auto& w : want) {
            EXPECT_EQ(total[w.first], static_cast<std::size_t>(n)) << w.first;
            expect_same(got.at(w.first),
                        expected_series(t0, s, 0, *w.second, [](double v) { return v; }), w.first);
        }
    }
}

// Times before and across 1970 (negative counts for libmseed), off the
// 100 us grid, at 10 samples per second, with a gap every few samples.
TEST(export_miniseed, TimesAcrossTheEpoch)
{
    NEED_LIBMSEED();
    btt::temp_dir dir;
    std::vector<double> v(3000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = i % 7 == 3 || (i > 1000 && i < 1300) ? btt::missing
                                                    : 0.01 * static_cast<double>(i % 100);
    const std::string date = "31.12.1969 23:59:30.000070";
    btt::write_dataset(dir / "e", date, 100000, "OLD", {{1, "X", "nT", 1, 0, 0.01, 1, 0, v}});
    const auto r = run(cmd_export, {dir / "e", "--format", "miniseed", "--out", dir.path(),
                                    "--record-length", "256", "--code", "X=BFN"});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<mseed_readback::record> recs;
    std::string why;
    ASSERT_TRUE(mseed_readback::read_records(dir / "e.mseed", recs, why)) << why;
    for (const auto& rec : recs) {
        EXPECT_EQ(rec.rate, 10.0);
        EXPECT_TRUE(rec.has_1001);
        EXPECT_EQ(rec.encoding, 11);
    }
    expect_same(
        series_by_channel(recs, 100000)["BFN"],
        expected_series(unix_us(date), 100000, 0, v, [](double x) { return std::round(x / 0.01); }),
        "X");
}

// One record worked out by hand: three samples of an f4 channel of scale 1
// from 2020-03-09 00:00:00.012375, in a 256-byte record.
TEST(export_miniseed, HandWorkedRecordByteForByte)
{
    NEED_LIBMSEED();
    btt::temp_dir dir;
    btt::write_dataset(dir / "h", "09.03.2020 00:00:00.012375", 1000000, "ab1",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {1.5, -2.25, 3}}});
    const auto r = run(cmd_export, {dir / "h", "--format", "miniseed", "--record-length", "256",
                                    "--out", dir.path(), "--location", "00"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const unsigned char head[] = {
        '0', '0', '0', '0', '0', '1', 'D', ' ', // sequence number, quality, blank
        'A', 'B', '1', ' ', ' ',                // station
        '0', '0',                               // location
        'L', 'F', 'N',                          // channel
        'X', 'X',                               // network
        // BTIME: 2020, day 69, 00:00:00, unused, 124 x 100 us (0.0124 s,
        // the nearest step; blockette 1001 adds -25 us)
        0x07, 0xE4, 0x00, 0x45, 0, 0, 0, 0, 0x00, 0x7C, 0x00, 0x03, // 3 samples
        0x00, 0x01, 0x00, 0x01, // rate factor 1, multiplier 1: 1 sample/s
        0, 0, 0,                // activity, I/O and quality flags
        2,                      // two blockettes
        0, 0, 0, 0,             // no time correction
        0x00, 0x40,             // data at 64
        0x00, 0x30,             // first blockette at 48
        // blockette 1000: next at 56, encoding 4 (32-bit floats), word order
        // 1 (big-endian), length 2^8, reserved
        0x03, 0xE8, 0x00, 0x38, 4, 1, 8, 0,
        // blockette 1001: last, timing quality 0, -25 us, reserved, 0 frames
        0x03, 0xE9, 0x00, 0x00, 0, 0xE7, 0, 0,
        // 1.5, -2.25, 3 as big-endian IEEE single precision
        0x3F, 0xC0, 0, 0, 0xC0, 0x10, 0, 0, 0x40, 0x40, 0, 0};
    std::string want(reinterpret_cast<const char*>(head), sizeof head);
    want.resize(256, '\0');
    const std::string got = slurp(dir / "h.mseed");
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(got[i]), static_cast<unsigned char>(want[i]))
            << "byte " << i;
}

TEST(export_miniseed, CodesAndRefusals)
{
    NEED_LIBMSEED();
    btt::temp_dir dir;
    // A day of the logger's ten channels at 10 s: band V.
    const std::vector<std::string> names = {"X",  "Y",  "Z",  "TE", "TH",
                                            "E1", "E2", "E3", "E4", "battery"};
    std::vector<btt::channel_spec> chans;
    for (std::size_t k = 0; k < names.size(); ++k)
        chans.push_back({static_cast<int>(k + 1), names[k], "", 3, 0, 1, 1, 0, {1, 2, 3}});
    btt::write_dataset(dir / "ten", "01.06.2021 00:00:00", 10000000, "NM1", chans);
    auto r = run(cmd_export, {dir / "ten", "--format", "miniseed", "--out", dir.path(), "--network",
                              "em", "--station", "nmx01", "--code", "battery=VEA"});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<mseed_readback::record> recs;
    std::string why;
    ASSERT_TRUE(mseed_readback::read_records(dir / "ten.mseed", recs, why)) << why;
    std::vector<std::string> codes;
    for (const auto& rec : recs) {
        codes.push_back(rec.channel);
        EXPECT_EQ(rec.network, "EM");
        EXPECT_EQ(rec.station, "NMX01");
        EXPECT_EQ(rec.rate, 0.1);
        EXPECT_FALSE(rec.has_1001);
        EXPECT_EQ(rec.samples, (std::vector<double>{1, 2, 3}));
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"VFN", "VFE", "VFZ", "VKI", "VKO", "VQN", "VQE",
                                               "VQ1", "VQ2", "VEA"}));

    // Refusals, each naming what is wrong.
    btt::write_dataset(
        dir / "odd", "01.06.2021 00:00:00", 2000000, "9 Tihany",
        {{1, "X", "nT", 3, 0, 1, 1, 0, {1}}, {2, "Z, total", "", 3, 0, 1, 1, 0, {1}}});
    btt::write_dataset(dir / "sub", "01.06.2021 00:00:00", 300000, "S",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {1}}});
    btt::write_dataset(dir / "empty", "01.06.2021 00:00:00", 1000000, "E",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {}}});
    struct refusal {
        bvxtool_args args;
        int rc;
        const char* says;
    };
    const refusal refusals[] = {
        {{dir / "odd"}, 1, "no SEED station code"},
        {{dir / "odd", "--station", "TIH"}, 1, "channel X has no SEED channel code at sampling"},
        {{dir / "odd", "--station", "TIH", "--code", "X=MFN"},
         1,
         "channel Z, total has no SEED channel code"},
        {{dir / "odd", "--station", "TIH", "--code", "X=MFN", "--code", "2=MFZ", "--code", "X=MFZ"},
         1,
         "would both be MFZ"},
        {{dir / "odd", "--station", "TIH", "--code", "Q=MFN"}, 1, "no channel named or numbered"},
        {{dir / "sub", "--code", "X=HFN"}, 1, "no whole number of samples per second"},
        {{dir / "empty"}, 1, "holds no samples; no file written"},
        {{dir / "ten", "--channels", "X,W"}, 1, "--channels: no channel named or numbered \"W\""},
        {{dir / "ten", "--record-length", "1000"}, 2, "--record-length wants a power of two"},
        {{dir / "ten", "--record-length", "128"}, 2, "--record-length wants a power of two"},
        {{dir / "ten", "--network", "ABC"}, 2, "--network wants"},
        {{dir / "ten", "--station", "TOOLONG"}, 2, "--station wants"},
        {{dir / "ten", "--location", "A-"}, 2, "--location wants"},
        {{dir / "ten", "--code", "X=AB"}, 2, "--code wants NAME=CCC"},
        {{dir / "ten", "--iaga-code", "ABC"}, 2, "--iaga-code belongs to iaga2002"},
    };
    for (const auto& f : refusals) {
        bvxtool_args args = f.args;
        args.insert(args.end(), {"--format", "miniseed", "--out", dir / "x.mseed"});
        r = run(cmd_export, args);
        EXPECT_EQ(r.rc, f.rc) << f.says;
        EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
        EXPECT_FALSE(btt::fs::exists(dir / "x.mseed")) << f.says;
    }
    r = run(cmd_export, {dir / "ten", "--format", "csv", "--float"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("--float belongs to miniseed"), std::string::npos) << r.err;
    // A write failure is a failure.
    r = run(cmd_export, {dir / "ten", "--format", "miniseed", "--out", "/dev/full"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
}

TEST(export_miniseed, WithoutLibmseedSaysSo)
{
    if (bt::miniseed_built()) GTEST_SKIP() << "built with libmseed";
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    const auto r = run(cmd_export, {dir / "ds", "--format", "miniseed", "--out", dir.path()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("built without libmseed"), std::string::npos) << r.err;
}

} // namespace
