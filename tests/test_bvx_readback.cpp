// What a header gives back: the name and date rules against the real round
// trip. Each case is written as a data set with one channel and opened again
// with the header reader; the rule must say "fine" exactly when that works.
#include "datafile/bvx_readback.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "datafile/bvx.h"
#include "testsupport/temp_folder.h"

namespace {

// Writes a data set at path with date d and one sample; whether the header
// reader then opens it with the same date, file name and channel.
bool round_trip(const std::string& path, const DT::date& d)
{
    {
        bvx ds;
        if (!ds.create(path)) return false;
        ds.date = d;
        ds.sampling.us = 1000000;
        ds.length = 1;
        chan* c = ds.add(1, 3, 0);
        const double v = 1.5;
        if (c == nullptr || ds.write(1, 1, &v) != 0 || !ds.close(0)) return false;
    }
    ibvx h;
    return h.open(path + ".bvx") && h.status == 0 && h.date.us == d.us && h.chans.size() == 1 &&
           h.chans[0]->file == path + ".1";
}

DT::date day(const char* text)
{
    DT::date d;
    EXPECT_TRUE(d.set(text)) << text;
    return d;
}

} // namespace

TEST(Readback, StationNamesAsTheHeaderGivesThemBack)
{
    temp_folder dir("bvx-readback");
    std::filesystem::create_directory(dir.path() / "sub");
    const struct {
        std::string name;
        const char* problem; // nullptr: fine
    } cases[] = {
        {"S", nullptr},
        {"a b", nullptr},
        {"S ", nullptr},
        {"a b ", nullptr},
        {"", nullptr},
        {"sub/S", nullptr},
        {"a\\b", nullptr},
        {"\xc4\x86wik\xc3\xb3", nullptr},
        {"{x}", nullptr},
        {" S", "it begins with a blank"},
        {"sub/ S", "it begins with a blank"},
        {"a\\ b", "it begins with a blank"},
        {"a  b", "it holds two blanks in a row"},
        {"S  ", "it holds two blanks in a row"},
        {"a\tb", "it holds a tab"},
        {"S\t", "it holds a tab"},
        {"a\nb", "it holds a line break"},
        {"a\rb", "it holds a line break"},
        {"a\vb", "it holds a vertical tab or form feed"},
        {"a\fb", "it holds a vertical tab or form feed"},
    };
    const DT::date when = day("4.10.2020 0:0:0");
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.name + "]");
        const char* problem = bvx_name_problem(c.name);
        EXPECT_EQ(problem == nullptr ? std::string("fine") : std::string(problem),
                  c.problem == nullptr ? std::string("fine") : std::string(c.problem));
        // The independent judge: write it, read it back (as the converters
        // name their data sets, station + "_" + date).
        EXPECT_EQ(round_trip((dir.path() / (c.name + "_20201004")).string(), when),
                  problem == nullptr);
    }
}

TEST(Readback, DatesAsTheHeaderGivesThemBack)
{
    temp_folder dir("bvx-readback");
    DT::date unset, negative, last, past;
    negative.us = -86400LL * 1000000; // 29 February of year 0
    // The last microsecond of the 32-bit minute count, and the minute after.
    last.us = static_cast<std::int64_t>(INT32_MAX) * 60000000 + 59999999;
    past.us = (static_cast<std::int64_t>(INT32_MAX) + 1) * 60000000;
    const struct {
        const char* what;
        DT::date d;
        bool readable;
    } cases[] = {
        {"unset", unset, false},
        {"year 0, February", negative, false},
        {"1 March of year 0", day("1.3.0 0:0:0"), true},
        {"a usual day", day("15.1.2020 12:34:56.789012"), true},
        {"the last instant", last, true},
        {"past the range", past, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bvx_date_readable(c.d), c.readable);
        EXPECT_EQ(round_trip((dir.path() / ("d" + std::to_string(i++))).string(), c.d), c.readable);
    }
}

namespace {

// Writes a data set at path whose site is `site`; whether the header reader
// gives that site back unchanged.
bool site_round_trip(const std::string& path, const std::string& site)
{
    {
        bvx ds;
        if (!ds.create(path)) return false;
        ds.site = site;
        if (!ds.close(0)) return false;
    }
    ibvx h;
    return h.open(path) && h.site == site;
}

} // namespace

TEST(Readback, WholeNamesAndFoldedTextsAsTheHeaderGivesThemBack)
{
    // A data set's whole base name and a folded text (site, name, unit) read
    // back under one rule; unlike a station name, which only begins a base
    // name, neither may end in a blank.
    temp_folder dir("bvx-readback");
    std::filesystem::create_directory(dir.path() / "sub");
    const struct {
        std::string text;
        const char* problem; // nullptr: fine
    } cases[] = {
        {"S", nullptr},
        {"a b", nullptr},
        {"sub/x", nullptr},
        {"\xc4\x86wik\xc3\xb3", nullptr},
        {"{x}", nullptr},
        {"S ", "it ends with a blank"},
        {"a b ", "it ends with a blank"},
        {" S", "it begins with a blank"},
        {"a  b", "it holds two blanks in a row"},
        {"a\tb", "it holds a tab"},
        {"a\nb", "it holds a line break"},
        {"a\rb", "it holds a line break"},
        {"a\vb", "it holds a vertical tab or form feed"},
        {"a\fb", "it holds a vertical tab or form feed"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.text + "]");
        const auto words = [](const char* p) { return std::string(p ? p : "fine"); };
        EXPECT_EQ(words(bvx_dataset_name_problem(c.text)), words(c.problem));
        EXPECT_EQ(round_trip((dir.path() / c.text).string(), day("4.10.2020 0:0:0")),
                  c.problem == nullptr);
        // As a folded text: "sub/x" is just text there.
        EXPECT_EQ(words(bvx_text_problem(c.text)), words(c.problem));
        EXPECT_EQ(site_round_trip((dir.path() / ("site" + std::to_string(i++))).string(), c.text),
                  c.problem == nullptr);
    }
    for (const char* none : {"", ".", "..", "sub/", "sub/.."})
        EXPECT_STREQ(bvx_dataset_name_problem(none), "it names no data set") << none;
}
