// Data sets read as one series: against a plain stitching model written here
// (every sample of every data set put on one time line, sample by sample), on
// hand-made archives (midnight, a missing day, an extra channel, overlaps,
// day sets beside a set over the whole span) and on random ones; and the
// refusals, sources and bounds.
#include "datafile/bvx_series.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "datafile/bvx_status.h"
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t second = 1000000;
constexpr std::int64_t day_us = 86400 * second;
const double NaN = std::nan("");

// 2020-03-09 00:00:00 as a DT time stamp.
std::int64_t t_2020_03_09()
{
    DT::date d;
    EXPECT_TRUE(d.set("9.3.2020 0:0:0"));
    return d.us;
}

struct chan_spec {
    std::string name;
    std::string unit = "nT";
    int offset = 0;
    std::vector<double> values; // NaN: missing
    int code = 3;               // f4
    double scale = 1;
};

struct set_spec {
    std::string name;
    std::string site = "STN";
    std::int64_t date = 0;
    std::int64_t sampling = second;
    std::vector<chan_spec> chans;
};

// Writes a data set as a writer would, all channels f4 unless told.
void write_set(const fs::path& dir, const set_spec& s)
{
    bvx ds;
    ASSERT_TRUE(ds.create((dir / s.name).string()));
    ds.site = s.site;
    ds.date.us = s.date;
    ds.sampling.us = s.sampling;
    int number = 1;
    for (const chan_spec& c : s.chans) {
        chan* ch = ds.add(number, c.code, c.offset);
        ASSERT_NE(ch, nullptr);
        ch->name = c.name;
        ch->unit = c.unit;
        ch->scale = c.scale;
        if (!c.values.empty()) {
            ASSERT_EQ(ds.write(number, static_cast<int>(c.values.size()), c.values.data()), 0);
        }
        ++number;
    }
    ASSERT_TRUE(ds.close(0));
}

// The model: every stored sample of every data set at its time; a name's
// values at one time must agree. value(name, t): the value, NaN when none,
// nullopt when two data sets disagree there.
struct model {
    std::map<std::pair<std::string, std::int64_t>, std::vector<double>> at;
    explicit model(const std::vector<set_spec>& sets)
    {
        for (const set_spec& s : sets)
            for (const chan_spec& c : s.chans)
                for (std::size_t i = 0; i < c.values.size(); ++i) {
                    // What the file holds: f4 rounds, u-types by their scale.
                    double v = c.values[i];
                    if (!std::isnan(v))
                        v = c.code == 3 ? static_cast<double>(static_cast<float>(v)) : v;
                    at[{c.name, s.date + (c.offset + static_cast<std::int64_t>(i)) * s.sampling}]
                        .push_back(v);
                }
    }
    std::optional<double> value(const std::string& name, std::int64_t t) const
    {
        const auto it = at.find({name, t});
        if (it == at.end()) return NaN;
        double v = NaN;
        for (double x : it->second) {
            if (std::isnan(x)) continue;
            if (!std::isnan(v) && v != x) return std::nullopt;
            v = x;
        }
        return v;
    }
};

// Reads every channel of the series over its range in blocks of `block`.
// Returns false (with the error in `error`) when a read fails.
bool read_all(bvx_series& s, std::int64_t block, std::map<std::string, std::vector<double>>& out,
              std::string& error)
{
    for (std::size_t k = 0; k < s.channels().size(); ++k) {
        std::vector<double>& v = out[s.channels()[k].label];
        v.assign(static_cast<std::size_t>(s.end() - s.first()), -1.0);
        for (std::int64_t i = s.first(); i < s.end(); i += block) {
            const std::int64_t n = std::min(block, s.end() - i);
            if (!s.read(k, i, n, v.data() + (i - s.first()))) {
                error = s.error();
                return false;
            }
        }
    }
    return true;
}

// Opens the only series of the sets in dir over [from, to).
bool open_series(const fs::path& dir, bvx_catalog& cat, bvx_series& s, std::int64_t from,
                 std::int64_t to, std::string& error)
{
    bvx_listing l;
    if (!bvx_list_sources({dir.string()}, false, l, error) || !cat.add(l)) {
        if (error.empty()) error = cat.error();
        return false;
    }
    const auto keys = cat.keys();
    if (keys.size() != 1) {
        error = "not one series";
        return false;
    }
    if (!s.open(cat, keys[0], from, to)) {
        error = s.error();
        return false;
    }
    return true;
}

// Compares the series read in several block sizes against the model over
// the series' range; the model decides whether the read must fail (then
// true is returned).
bool expect_matches_model(const fs::path& dir, const std::vector<set_spec>& sets,
                          std::int64_t from = bvx_series::open_end,
                          std::int64_t to = bvx_series::open_end)
{
    const model m(sets);
    bool conflict = false;
    for (const std::int64_t block : {1, 7, 4096, 1 << 20}) {
        SCOPED_TRACE("block " + std::to_string(block));
        bvx_catalog cat;
        bvx_series s;
        std::string error;
        EXPECT_TRUE(open_series(dir, cat, s, from, to, error)) << error;
        s.set_open_files(2);
        std::map<std::string, std::vector<double>> got;
        const bool ok = read_all(s, block, got, error);
        conflict = false;
        for (const auto& ch : s.channels())
            for (std::int64_t i = s.first(); i < s.end(); ++i) {
                const auto want = m.value(ch.label, s.time_of(i));
                if (!want) {
                    conflict = true;
                    continue;
                }
                if (!ok) continue;
                const double v = got[ch.label][static_cast<std::size_t>(i - s.first())];
                if (std::isnan(*want))
                    EXPECT_TRUE(std::isnan(v)) << ch.label << " at index " << i << ": " << v;
                else
                    EXPECT_EQ(v, *want) << ch.label << " at index " << i;
            }
        EXPECT_EQ(ok, !conflict) << error;
        EXPECT_LE(s.open_files(), 2u);
    }
    return conflict;
}

std::vector<double> ramp(int n, double from, double step = 1)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = from + step * i;
    return v;
}

} // namespace

TEST(Series, HandMadeArchivesStitchAsTheModelDoes)
{
    const std::int64_t d0 = t_2020_03_09();
    // Days of 10 samples at 10 s, so that a day set is 100 s long and the
    // next starts at the next 100 s: "midnight" every 100 s here.
    const std::int64_t s10 = 10 * second;
    auto day = [&](const std::string& name, int k, std::vector<chan_spec> chans) {
        return set_spec{name, "STN", d0 + k * 100 * second, s10, std::move(chans)};
    };
    const struct {
        const char* what;
        std::vector<set_spec> sets;
    } cases[] = {
        {"days across midnight",
         {day("a", 0, {{"X", "nT", 0, ramp(10, 0)}, {"Y", "nT", 0, ramp(10, 100)}}),
          day("b", 1, {{"X", "nT", 0, ramp(10, 10)}, {"Y", "nT", 0, ramp(10, 110)}})}},
        {"a missing day and a gap inside a day",
         {day("a", 0, {{"X", "nT", 0, {1, NaN, NaN, 4, 5, 6, 7, 8, 9, 10}}}),
          day("c", 2, {{"X", "nT", 2, ramp(5, 50)}})}},
        {"a data set with an extra channel",
         {day("a", 0, {{"X", "nT", 0, ramp(10, 0)}}),
          day("b", 1, {{"X", "nT", 0, ramp(10, 10)}, {"T", "degC", 0, ramp(10, 20)}}),
          day("c", 2, {{"X", "nT", 0, ramp(10, 20)}})}},
        {"overlapping equal data sets, one with holes",
         {day("a", 0, {{"X", "nT", 0, ramp(10, 0)}}),
          day("b", 0, {{"X", "nT", 5, {5, NaN, 7, 8, 9, 10, 11}}})}},
        {"overlapping data sets that differ",
         {day("a", 0, {{"X", "nT", 0, ramp(10, 0)}}),
          day("b", 0, {{"X", "nT", 3, {3, 4, 99, 6}}})}},
        {"day sets beside one set over the whole span",
         {day("a", 0, {{"X", "nT", 0, ramp(10, 0)}}), day("b", 1, {{"X", "nT", 0, ramp(10, 10)}}),
          day("c", 2, {{"X", "nT", 0, ramp(10, 20)}}),
          day("span", 0, {{"X", "nT", 0, ramp(30, 0)}})}},
        {"a set starting before its date and one after a pause",
         {day("a", 1, {{"X", "nT", -10, ramp(20, 0)}}), day("b", 4, {{"X", "nT", 3, ramp(2, 7)}})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir("bvx-series");
        for (const set_spec& s : c.sets) write_set(dir.path(), s);
        expect_matches_model(dir.path(), c.sets);
        // And a range inside, whose ends cut days.
        expect_matches_model(dir.path(), c.sets, d0 + 35 * second, d0 + 175 * second);
    }
}

TEST(Series, RandomArchivesStitchAsTheModelDoes)
{
    std::mt19937 rng(20201004);
    const std::int64_t d0 = t_2020_03_09();
    int conflicts = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        temp_folder dir("bvx-series");
        const std::int64_t s = (1 + static_cast<int>(rng() % 3)) * second;
        // A truth every data set takes its values from, unless it differs
        // on purpose once.
        auto truth = [&](const std::string& name, std::int64_t t) {
            return static_cast<double>(name[0]) * 1000 + static_cast<double>((t - d0) / s % 977);
        };
        std::vector<set_spec> sets;
        const int nsets = 1 + static_cast<int>(rng() % 6);
        for (int j = 0; j < nsets; ++j) {
            set_spec st;
            st.name = "s" + std::to_string(j);
            st.sampling = s;
            st.date = d0 + static_cast<std::int64_t>(rng() % 60) * s;
            for (const char* name : {"X", "Y", "Z", "TE"}) {
                if (rng() % 4 == 0) continue;
                chan_spec c;
                c.name = name;
                c.unit = name[1] == 'E' ? "degC" : "nT";
                c.offset = static_cast<int>(rng() % 20) - 5;
                const int n = static_cast<int>(rng() % 40);
                for (int i = 0; i < n; ++i) {
                    const std::int64_t t = st.date + (c.offset + i) * s;
                    const unsigned r = rng() % 100;
                    c.values.push_back(r < 10 ? NaN : r == 99 ? -1 : truth(name, t));
                }
                st.chans.push_back(std::move(c));
            }
            sets.push_back(std::move(st));
        }
        for (const set_spec& st : sets) write_set(dir.path(), st);
        conflicts += expect_matches_model(dir.path(), sets);
        expect_matches_model(dir.path(), sets, d0 + 13 * s + s / 2, d0 + 57 * s);
    }
    // Both outcomes were met.
    EXPECT_GT(conflicts, 5);
    EXPECT_LT(conflicts, 35);
}

TEST(Series, OverlapConflictNamesBothDataSetsAndTheFirstTime)
{
    temp_folder dir("bvx-series");
    const std::int64_t d0 = t_2020_03_09();
    write_set(dir.path(), {"STN_a", "STN", d0, second, {{"X", "nT", 0, ramp(10, 0)}}});
    write_set(dir.path(),
              {"STN_b", "STN", d0 + 2 * second, second, {{"X", "nT", 0, {2, 3, 9, 9}}}});
    bvx_catalog cat;
    bvx_series s;
    std::string error;
    ASSERT_TRUE(open_series(dir.path(), cat, s, bvx_series::open_end, bvx_series::open_end, error));
    std::vector<double> v(10);
    EXPECT_FALSE(s.read(0, 0, 10, v.data()));
    EXPECT_EQ(s.error(), (dir.path() / "STN_b.bvx").string() +
                             ": channel X holds 9 at 2020-03-09T00:00:04Z where " +
                             (dir.path() / "STN_a.bvx").string() +
                             " holds 4 (two data sets with different values for one sample)");
    // Up to the sample before, they agree.
    EXPECT_TRUE(s.read(0, 0, 4, v.data()));
}

TEST(Series, Refusals)
{
    const std::int64_t d0 = t_2020_03_09();
    const struct {
        const char* what;
        std::vector<set_spec> sets;
        const char* error; // the text after the first data set's path
    } cases[] = {
        {"a grid offset by half a sampling",
         {{"a", "STN", d0, second, {{"X", "nT", 0, ramp(5, 0)}}},
          {"b", "STN", d0 + 10 * second + second / 2, second, {{"X", "nT", 0, ramp(5, 0)}}}},
         "b.bvx: its samples fall between those of "},
        {"one name in two units",
         {{"a", "STN", d0, second, {{"X", "nT", 0, ramp(5, 0)}}},
          {"b", "STN", d0 + day_us, second, {{"X", "uT", 0, ramp(5, 0)}}}},
         "b.bvx: channel X is in \"uT\" here but in \"nT\" in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir("bvx-series");
        for (const set_spec& s : c.sets) write_set(dir.path(), s);
        bvx_catalog cat;
        bvx_series s;
        std::string error;
        EXPECT_FALSE(
            open_series(dir.path(), cat, s, bvx_series::open_end, bvx_series::open_end, error));
        EXPECT_EQ(error.rfind((dir.path() / c.error).string(), 0), 0u) << error;
        EXPECT_NE(error.find((dir.path() / "a.bvx").string()), std::string::npos) << error;
        // A range that takes one of them alone is fine.
        bvx_catalog cat2;
        bvx_series s2;
        EXPECT_TRUE(open_series(dir.path(), cat2, s2, d0, d0 + 5 * second, error)) << error;
        EXPECT_EQ(s2.set_count(), 1u);
    }
}

TEST(Series, SitesAndSamplingsAreSeriesOfTheirOwn)
{
    temp_folder dir("bvx-series");
    const std::int64_t d0 = t_2020_03_09();
    write_set(dir.path(), {"A_1", "A", d0, second, {{"X", "nT", 0, ramp(5, 0)}}});
    write_set(dir.path(), {"A_60", "A", d0, 60 * second, {{"X", "nT", 0, ramp(5, 0)}}});
    write_set(dir.path(), {"B_1", "B", d0 + second / 3, second, {{"X", "nT", 0, ramp(5, 0)}}});
    bvx_listing l;
    std::string error;
    ASSERT_TRUE(bvx_list_sources({dir.path().string()}, false, l, error)) << error;
    bvx_catalog cat;
    ASSERT_TRUE(cat.add(l)) << cat.error();
    const auto keys = cat.keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], (bvx_catalog::key{"A", second}));
    EXPECT_EQ(keys[1], (bvx_catalog::key{"A", 60 * second}));
    EXPECT_EQ(keys[2], (bvx_catalog::key{"B", second}));
    for (const auto& k : keys) {
        bvx_series s;
        ASSERT_TRUE(s.open(cat, k, bvx_series::open_end, bvx_series::open_end)) << s.error();
        EXPECT_EQ(s.set_count(), 1u);
        EXPECT_EQ(s.end() - s.first(), 5);
    }
}

TEST(Series, SourcesListDataSetsOnceAndInterruptedReplacesApart)
{
    temp_folder dir("bvx-series");
    const fs::path& d = dir.path();
    const std::int64_t d0 = t_2020_03_09();
    fs::create_directories(d / "sub" / "deeper");
    fs::create_directories(d / ".hidden");
    for (const fs::path& p :
         {d / "b", d / "a", d / "sub" / "c", d / "sub" / "deeper" / "e", d / ".hidden" / "x"})
        write_set(p.parent_path(),
                  {p.filename().string(), "STN", d0, second, {{"X", "nT", 0, ramp(3, 0)}}});
    // What a writer leaves beside its data sets is never a data set.
    fs::create_directories(d / ".quillon-work-abcdef");
    write_set(d / ".quillon-work-abcdef", {"w", "STN", d0, second, {{"X", "nT", 0, {1}}}});
    {
        std::ofstream(d / ".a.bvx-lock");
    }
    fs::create_directories(d / "sub" / ".c.bvx-replace");

    bvx_listing l;
    std::string error;
    ASSERT_TRUE(
        bvx_list_sources({d.string(), (d / "a").string(), (d / "a.bvx").string()}, false, l, error))
        << error;
    EXPECT_EQ(l.datasets, (std::vector<std::string>{(d / "a").string(), (d / "b").string()}));
    EXPECT_TRUE(l.interrupted.empty());

    ASSERT_TRUE(bvx_list_sources({d.string()}, true, l, error)) << error;
    EXPECT_EQ(l.datasets, (std::vector<std::string>{(d / "a").string(), (d / "b").string(),
                                                    (d / "sub" / "c").string(),
                                                    (d / "sub" / "deeper" / "e").string()}));
    const auto named = [&] {
        std::vector<std::string> v;
        for (const bvx_interruption& i : l.interrupted) v.push_back(i.dataset);
        return v;
    };
    EXPECT_EQ(named(), (std::vector<std::string>{(d / "sub" / "c").string()}));
    // Named by itself, the data set of an interrupted replace is listed too.
    ASSERT_TRUE(bvx_list_sources({(d / "sub" / "c").string()}, false, l, error)) << error;
    EXPECT_EQ(named(), (std::vector<std::string>{(d / "sub" / "c").string()}));
    EXPECT_EQ(l.interrupted[0].recovery, (d / "sub" / ".c.bvx-replace").string());

    int err_no = 0;
    EXPECT_FALSE(bvx_list_sources({(d / "nothing").string()}, false, l, error, &err_no));
    EXPECT_EQ(error, (d / "nothing.bvx").string() + ": No such file or directory");
    EXPECT_EQ(err_no, ENOENT);
    bvx_catalog cat;
    EXPECT_FALSE(cat.add((d / "nothing").string()));
    EXPECT_EQ(cat.status(), BVX_HEADER_UNREADABLE);
    EXPECT_EQ(cat.err_no(), ENOENT);
}

TEST(Series, ManyChannelsUnderALowLimitOfOpenFiles)
{
    // 200 channels read block by block across two data sets with the
    // process allowed 64 open files.
    temp_folder dir("bvx-series");
    const std::int64_t d0 = t_2020_03_09();
    for (int j = 0; j < 2; ++j) {
        set_spec s{"d" + std::to_string(j), "STN", d0 + j * 1000 * second, second, {}};
        for (int k = 0; k < 200; ++k)
            s.chans.push_back({"c" + std::to_string(k), "nT", 0, ramp(1000, k * 10000 + j * 1000)});
        write_set(dir.path(), s);
    }
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        bvx_catalog cat;
        bvx_series s; // takes its cap from the limit now in force
        std::string error;
        ASSERT_TRUE(
            open_series(dir.path(), cat, s, bvx_series::open_end, bvx_series::open_end, error))
            << error;
        std::vector<double> v(500);
        for (std::int64_t i = 0; i < 2000; i += 500)
            for (std::size_t k = 0; k < 200; ++k) {
                ASSERT_TRUE(s.read(k, i, 500, v.data())) << s.error();
                ASSERT_EQ(v[499], static_cast<double>(k * 10000 + i + 499));
            }
        EXPECT_LE(s.open_files(), 16u);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}

TEST(Series, OneDataSetAloneKeepsItsIndicesAndChannels)
{
    // A series of one data set is that data set: its indices, its channels
    // one for one (a name held twice, a channel without samples, a "txt"
    // channel), also when nothing at all is stored; and what a sound
    // series of the same data set would refuse or drop plays no part.
    temp_folder dir("bvx-series");
    const std::int64_t d0 = t_2020_03_09();
    const struct {
        const char* what;
        set_spec set;
        bool any_stored;
    } cases[] = {
        {"samples before its date, a name twice, an empty channel",
         {"a",
          "STN",
          d0,
          second,
          {{"X", "nT", -3, ramp(5, 10)},
           {"X", "nT", 2, ramp(2, 50)},
           {"E", "nT", 0, {}},
           {"T", "degC", 0, {}, 4}}},
         true},
        {"nothing stored", {"b", "", d0 + 7 * second, 10 * second, {{"E", "nT", 0, {}}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_set(dir.path(), c.set);
        bvx_catalog cat;
        ASSERT_TRUE(cat.add((dir.path() / c.set.name).string())) << cat.error();
        bvx_series s;
        s.open(cat, 0);
        EXPECT_EQ(s.origin_us(), c.set.date);
        EXPECT_EQ(s.sampling_us(), c.set.sampling);
        EXPECT_EQ(s.set_count(), 1u);
        ASSERT_EQ(s.channels().size(), c.set.chans.size());
        for (std::size_t k = 0; k < c.set.chans.size(); ++k) {
            const chan_spec& want = c.set.chans[k];
            const bvx_series::channel& got = s.channels()[k];
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.number, static_cast<int>(k) + 1);
            EXPECT_EQ(got.samples, want.code != 4);
            EXPECT_EQ(got.stored, want.code != 4 && !want.values.empty());
            std::vector<double> v(12, -1.0);
            if (want.code == 4) {
                EXPECT_FALSE(s.read(k, -4, 12, v.data()));
                EXPECT_EQ(s.status(), BVX_NO_SAMPLES);
                continue;
            }
            ASSERT_TRUE(s.read(k, -4, 12, v.data())) << s.error();
            for (int i = -4; i < 8; ++i) {
                const int at = i - want.offset;
                const double expect = at >= 0 && at < static_cast<int>(want.values.size())
                                          ? want.values[static_cast<std::size_t>(at)]
                                          : NaN;
                const double value = v[static_cast<std::size_t>(i + 4)];
                if (std::isnan(expect))
                    EXPECT_TRUE(std::isnan(value)) << want.name << " at " << i;
                else
                    EXPECT_EQ(value, expect) << want.name << " at " << i;
            }
        }
        EXPECT_EQ(s.first(), c.any_stored ? -3 : 0);
        EXPECT_EQ(s.end(), c.any_stored ? 4 : 0);
    }
}

TEST(Series, OverlapsLongerThanAMergeBlock)
{
    // Two data sets that overlap over more than one block of the merge: the
    // values across the block edges, and a difference far into the overlap
    // found at its own time.
    temp_folder dir("bvx-series");
    const std::int64_t d0 = t_2020_03_09();
    const int n = 150000;
    std::vector<double> b = ramp(n, 20000);
    b[70000] = NaN;
    write_set(dir.path(), {"a", "STN", d0, second, {{"X", "nT", 0, ramp(n + 20000, 0)}}});
    write_set(dir.path(), {"b", "STN", d0 + 20000 * second, second, {{"X", "nT", 0, b}}});
    {
        bvx_catalog cat;
        bvx_series s;
        std::string error;
        ASSERT_TRUE(
            open_series(dir.path(), cat, s, bvx_series::open_end, bvx_series::open_end, error))
            << error;
        ASSERT_EQ(s.end(), n + 20000);
        std::vector<double> v(static_cast<std::size_t>(n + 20000));
        ASSERT_TRUE(s.read(0, 0, n + 20000, v.data())) << s.error();
        for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], static_cast<double>(i)) << i;
    }
    b[140001] = -1;
    write_set(dir.path(), {"b", "STN", d0 + 20000 * second, second, {{"X", "nT", 0, b}}});
    bvx_catalog cat;
    bvx_series s;
    std::string error;
    ASSERT_TRUE(open_series(dir.path(), cat, s, bvx_series::open_end, bvx_series::open_end, error))
        << error;
    std::vector<double> v(static_cast<std::size_t>(n + 20000));
    EXPECT_FALSE(s.read(0, 0, n + 20000, v.data()));
    // Sample 160001 is 1 day, 20:26:41 after midnight.
    EXPECT_NE(s.error().find(": channel X holds -1 at 2020-03-10T20:26:41Z where "),
              std::string::npos)
        << s.error();
}

namespace {

std::size_t open_descriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

} // namespace

TEST(Series, ARangeBetweenDataSetsAndASeriesGoneLeaveNothingOpen)
{
    temp_folder dir("bvx-series");
    const std::int64_t d0 = t_2020_03_09();
    write_set(dir.path(), {"a", "STN", d0, second, {{"X", "nT", 0, ramp(10, 0)}}});
    write_set(dir.path(), {"b", "STN", d0 + 100 * second, second, {{"X", "nT", 0, ramp(10, 0)}}});
    bvx_catalog cat;
    bvx_series s;
    std::string error;
    ASSERT_TRUE(open_series(dir.path(), cat, s, bvx_series::open_end, bvx_series::open_end, error));
    const auto keys = cat.keys();
    const std::size_t before = open_descriptors();
    {
        bvx_series t;
        ASSERT_TRUE(t.open(cat, keys[0], bvx_series::open_end, bvx_series::open_end));
        std::vector<double> v(110);
        ASSERT_TRUE(t.read(0, 0, 110, v.data()));
        EXPECT_EQ(t.open_files(), 2u);
    }
    // Its data files went with it, though the catalog that owns the
    // channels stays.
    EXPECT_EQ(open_descriptors(), before);

    // A range that no data set touches: all of it missing, on their grid.
    ASSERT_TRUE(s.open(cat, keys[0], d0 + 20 * second + second / 2, d0 + 50 * second));
    EXPECT_EQ(s.set_count(), 0u);
    EXPECT_EQ(s.first(), 21);
    EXPECT_EQ(s.end(), 50);
    EXPECT_EQ(s.time_of(s.first()), d0 + 21 * second);
    EXPECT_TRUE(s.runs().empty());
}

TEST(Series, OnlyStoredSamplesMustFallAtDatesADataSetCanHold)
{
    // A data set dated at the earliest time a date can hold: a sample one
    // step before it cannot be written as a time, but a data set that
    // stores nothing has no sample whose time could be wrong.
    const struct {
        const char* what;
        std::vector<chan_spec> chans;
        const char* problem; // "" or what the reason must say
    } cases[] = {
        {"nothing stored", {{"X", "nT", 0, {}}}, ""},
        {"a sample at the earliest time", {{"X", "nT", 0, {1}}}, ""},
        {"a sample before it", {{"X", "nT", -1, {1}}}, "sample index -1 falls outside"},
        {"an empty channel beside a sample before it",
         {{"E", "nT", 0, {}}, {"X", "nT", -1, {1}}},
         "sample index -1 falls outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir("bvx-series");
        write_set(dir.path(), {"a", "STN", 0, second, c.chans});
        bvx_catalog cat;
        ASSERT_TRUE(cat.add((dir.path() / "a").string())) << cat.error();
        bvx_series s;
        s.open(cat, 0);
        const std::string why = s.times_problem();
        if (*c.problem == '\0')
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.problem), std::string::npos) << why;
    }
}
