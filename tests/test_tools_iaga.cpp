// bvxtool export --format iaga2002: element columns chosen by channel name
// (a table of channel-name sets), --elements, the default IAGA code, the
// header options, and the 99999.00 rule.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "bvxtool_testing.h"

using btt::lines;
using btt::run;
using btt::slurp;

namespace {

// One minute of data at 1 minute sampling: channel k (0-based) holds
// step * (k + 1), so a data line shows which channel landed in which column.
void write_named(const std::string& path, const std::vector<std::string>& names,
                 const std::string& site = "TST", const std::vector<std::string>& units = {},
                 double step = 100)
{
    std::vector<btt::channel_spec> chans;
    for (std::size_t k = 0; k < names.size(); ++k)
        chans.push_back({static_cast<int>(k + 1),
                         names[k],
                         k < units.size() ? units[k] : "nT",
                         3,
                         0,
                         1,
                         1,
                         0,
                         {step * static_cast<double>(k + 1)}});
    btt::write_dataset(path, "01.06.2021 00:00:00", 60000000, site, chans);
}

const std::string file = "tst20210601vmin.min";

TEST(export_iaga_elements, ChosenByChannelNameOnly)
{
    struct name_case {
        std::vector<std::string> names;
        const char* reported; // nullptr: refused
        const char* first_line_values;
        std::vector<std::string> units = {}; // nT where not given
    };
    const name_case cases[] = {
        {{"X", "Y", "Z"}, "XYZF", "    100.00    200.00    300.00  88888.00"},
        {{"Z", "Y", "X"}, "XYZF", "    300.00    200.00    100.00  88888.00"},
        {{"bx", "By", "BZ", "f"}, "XYZF", "    100.00    200.00    300.00    400.00"},
        {{"H", "D", "Z", "F"}, "HDZF", "    100.00    200.00    300.00    400.00"},
        {{"H", "E", "Z"}, "HEZF", "    100.00    200.00    300.00  88888.00"},
        // H, D and Z make HDZ before DHZ (which --elements can ask for).
        {{"D", "H", "Z", "G"}, "HDZG", "    200.00    100.00    300.00    400.00"},
        {{"H", "D", "Z", "X", "Y"}, "XYZF", "    400.00    500.00    300.00  88888.00"},
        {{"G", "X", "Y", "Z", "F"}, "XYZF", "    200.00    300.00    400.00    500.00"},
        // The logger import: temperatures, electric channels and the
        // battery never land in an element column.
        {{"X", "Y", "Z", "TE", "TH", "E1", "E2", "E3", "E4", "battery"},
         "XYZF",
         "    100.00    200.00    300.00  88888.00"},
        {{"TE", "X", "Y", "Z"}, "XYZF", "    200.00    300.00    400.00  88888.00"},
        // An "E" in millivolts is an electric channel, not the element E.
        {{"H", "E", "Z", "D"},
         "HDZF",
         "    100.00    400.00    300.00  88888.00",
         {"nT", "mV", "nT", "nT"}},
        {{"X", "Y"}, nullptr, nullptr},
        {{"X", "Y", "Z, total"}, nullptr, nullptr},
        {{"A", "B", "C", "F"}, nullptr, nullptr},
        {{"E1", "E2", "TE", "battery"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        btt::temp_dir dir;
        write_named(dir / "ds", c.names, "TST", c.units);
        const auto r = run(cmd_export, {dir / "ds", "--format", "iaga2002", "--out", dir.path()});
        std::string label;
        for (const auto& n : c.names) label += n + " ";
        if (c.reported == nullptr) {
            EXPECT_EQ(r.rc, 1) << label;
            EXPECT_NE(r.err.find("no complete set of field elements"), std::string::npos) << r.err;
            EXPECT_FALSE(btt::fs::exists(dir / file)) << label;
            continue;
        }
        ASSERT_EQ(r.rc, 0) << label << r.err;
        const auto d = lines(slurp(dir / file));
        ASSERT_EQ(d.size(), 13u + 1440u) << label;
        EXPECT_EQ(d[7].substr(0, 28), std::string(" Reported               ") + c.reported)
            << label;
        EXPECT_EQ(d[12].substr(32, 37), "TST" + std::string(1, c.reported[0]) + "      TST" +
                                            c.reported[1] + "      TST" + c.reported[2] +
                                            "      TST" + c.reported[3] + "   ")
            << label;
        EXPECT_EQ(d[13].substr(30), c.first_line_values) << label;
    }
}

TEST(export_iaga_elements, ExplicitChoiceAndUnits)
{
    btt::temp_dir dir;
    // D in degrees is written in minutes of arc; a field in uT in nT.
    write_named(dir / "ds", {"Bh", "dec", "vert", "total", "TE"}, "TST",
                {"uT", "deg", "nT", "nT", "degC"}, 10);
    auto first_values = [&] { return lines(slurp(dir / file))[13].substr(30); };
    auto reported = [&] { return lines(slurp(dir / file))[7].substr(24, 4); };

    auto r = run(cmd_export, {dir / "ds", "--format", "iaga2002", "--out", dir.path(), "--elements",
                              "H=Bh,D=dec,Z=3,F=total"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(reported(), "HDZF");
    EXPECT_EQ(first_values(), "  10000.00   1200.00     30.00     40.00");
    r = run(cmd_export,
            {dir / "ds", "--format", "iaga2002", "--out", dir.path(), "--elements", "D=2,H=1,Z=3"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(reported(), "DHZF");
    EXPECT_EQ(first_values(), "   1200.00  10000.00     30.00  88888.00");

    // Letters pick channels by their element names among --channels.
    write_named(dir / "ds", {"X", "Y", "Z", "F", "Bx"});
    r = run(cmd_export, {dir / "ds", "--format", "iaga2002", "--out", dir.path(), "--elements",
                         "xyz", "--channels", "5,Y,Z"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(reported(), "XYZF");
    EXPECT_EQ(first_values(), "    500.00    200.00    300.00  88888.00");

    // Refusals: not a field unit, a missing element, an unknown channel, a
    // malformed list (usage, 2), an unknown --channels name.
    write_named(dir / "ds", {"X", "Y", "Z", "TE"}, "TST", {"nT", "nT", "nT", "degC"});
    struct refusal {
        std::vector<std::string> extra;
        int rc;
        const char* says;
    };
    const refusal refusals[] = {
        {{"--elements", "X=X,Y=Y,Z=Z,F=TE"}, 1, "is not a magnetic field element"},
        {{"--elements", "HDZ"}, 1, "no channel is named as element H"},
        {{"--elements", "X=X,Y=Y,Z=W"}, 1, "no channel named or numbered \"W\""},
        {{"--elements", "XYF"}, 2, "--elements wants"},
        {{"--elements", "X=X,Y=Y"}, 2, "--elements wants"},
        {{"--elements", "X=X,Y=X,Z=Z"}, 1, "chosen for two elements"},
        {{"--channels", "X,Y,W"}, 1, "no channel named or numbered \"W\""},
        {{"--channels", "X,Y"}, 1, "no complete set"},
    };
    for (const auto& f : refusals) {
        bvxtool_args args = {dir / "ds", "--format", "iaga2002", "--out", dir.path()};
        args.insert(args.end(), f.extra.begin(), f.extra.end());
        const auto rr = run(cmd_export, args);
        EXPECT_EQ(rr.rc, f.rc) << f.says;
        EXPECT_NE(rr.err.find(f.says), std::string::npos) << rr.err;
    }
}

TEST(export_iaga_header, CodeOptionsCommentsAndTooWideValues)
{
    btt::temp_dir dir;
    // Site "NM1": the digit stays in the code and the file name.
    btt::write_dataset(dir / "a", "01.06.2021 00:00:00", 60000000, "NM1",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {-88887.99, -100000.0, 12345678, 1}},
                        {2, "Y", "nT", 3, 0, 1, 1, 0, {-0.001, -0.004, 0.004, 88887.99}},
                        {3, "Z", "nT", 3, 0, 1, 1, 0, {1e30, -1e30, 0, -0.0}}},
                       "34.080657", "-107.214063", "2198.6");
    auto r = run(cmd_export, {dir / "a", "--format", "iaga2002", "--out", dir.path(), "--source",
                              "Example Institute", "--comment", "first comment", "--station-name",
                              "Nowhere Mesa", "--comment",
                              "a second comment that is long enough to need wrapping onto a "
                              "second line of the header",
                              "--interval-type", "Filtered 1-minute (00:15-01:45)"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // Four values too wide: -100000.00, 12345678, 1e30 and -1e30.
    EXPECT_EQ(r.err, "bvxtool export: " + dir / "a.bvx" +
                         ": 4 values that IAGA-2002 cannot hold written as 99999.00\n");
    const auto d = lines(slurp(dir / "nm120210601vmin.min"));
    ASSERT_EQ(d.size(), 16u + 1440u);
    for (const auto& l : d) ASSERT_EQ(l.size(), 70u) << l;
    const std::vector<std::string> head = {
        " Format                 IAGA-2002                                    |",
        " Source of Data         Example Institute                            |",
        " Station Name           Nowhere Mesa                                 |",
        " IAGA Code              NM1                                          |",
        " Geodetic Latitude      34.080657                                    |",
        " Geodetic Longitude     -107.214063                                  |",
        " Elevation              2198.6                                       |",
        " Reported               XYZF                                         |",
        " Sensor Orientation     XYZ                                          |",
        " Digital Sampling       1 minute                                     |",
        " Data Interval Type     Filtered 1-minute (00:15-01:45)              |",
        " Data Type              Variation                                    |",
        " # first comment                                                     |",
        " # a second comment that is long enough to need wrapping onto a      |",
        " # second line of the header                                         |",
        "DATE       TIME         DOY     NM1X      NM1Y      NM1Z      NM1F   |",
    };
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(d[i], head[i]);
    EXPECT_EQ(d[16], "2021-06-01 00:00:00.000 152    -88887.99      0.00  99999.00  88888.00");
    EXPECT_EQ(d[17], "2021-06-01 00:01:00.000 152     99999.00      0.00  99999.00  88888.00");
    EXPECT_EQ(d[18], "2021-06-01 00:02:00.000 152     99999.00      0.00      0.00  88888.00");
    EXPECT_EQ(d[19], "2021-06-01 00:03:00.000 152         1.00  88887.99      0.00  88888.00");

    // Latitude, longitude and elevation options win over the header's.
    r = run(cmd_export, {dir / "a", "--format", "iaga2002", "--out", dir.path(), "--latitude",
                         "-12.5", "--longitude", "200", "--elevation", "7"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto e = lines(slurp(dir / "nm120210601vmin.min"));
    EXPECT_EQ(e[4], " Geodetic Latitude      -12.5                                        |");
    EXPECT_EQ(e[5], " Geodetic Longitude     200                                          |");
    EXPECT_EQ(e[6], " Elevation              7                                            |");

    // A site with fewer than three letters or digits gives no code of its own.
    for (const char* site : {"S", "N-1", "  "}) {
        btt::write_dataset(dir / "b", "01.06.2021 00:00:00", 60000000, site,
                           {{1, "X", "nT", 3, 0, 1, 1, 0, {1}},
                            {2, "Y", "nT", 3, 0, 1, 1, 0, {1}},
                            {3, "Z", "nT", 3, 0, 1, 1, 0, {1}}});
        r = run(cmd_export, {dir / "b", "--format", "iaga2002", "--out", dir.path()});
        EXPECT_EQ(r.rc, 1) << site;
        EXPECT_NE(r.err.find("give one with --iaga-code"), std::string::npos) << r.err;
        r = run(cmd_export,
                {dir / "b", "--format", "iaga2002", "--out", dir.path(), "--iaga-code", "s01"});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_TRUE(btt::fs::exists(dir / "s0120210601vmin.min"));
    }
    // IAGA-2002 options belong to that format.
    r = run(cmd_export, {dir / "a", "--format", "csv", "--comment", "x"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("--comment belongs to iaga2002"), std::string::npos) << r.err;
}

// An empty or blank comment is an empty comment line, padded like the others
// (it stopped the export with a C++ exception's text); blanks around a
// comment and control characters in it are dropped or made blanks as before.
TEST(export_iaga_header, EmptyAndBlankComments)
{
    btt::temp_dir dir;
    write_named(dir / "ds", {"X", "Y", "Z"});
    const auto r =
        run(cmd_export, {dir / "ds", "--format", "iaga2002", "--out", dir.path(), "--comment", "",
                         "--comment", "   ", "--comment", "\t \r\n", "--comment", " kept\x01 "});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string empty = " # " + std::string(66, ' ') + "|";
    const auto d = lines(slurp(dir / file));
    ASSERT_EQ(d.size(), 17u + 1440u);
    EXPECT_EQ(d[11], " Data Type              Variation                                    |");
    EXPECT_EQ(d[12], empty);
    EXPECT_EQ(d[13], empty);
    EXPECT_EQ(d[14], empty);
    EXPECT_EQ(d[15], " # kept " + std::string(61, ' ') + "|");
    EXPECT_EQ(d[16].substr(0, 4), "DATE");
}

// Readers take every value of 88888 and more in magnitude for a code
// (88888.00 not recorded, 99999.00 missing): a value whose written text
// reads so is written as 99999.00 and counted with the values too wide for
// their column. Each value goes through X (u4 of scale 0.001, exact to the
// thousandth as a double) and F (f4, single precision).
TEST(export_iaga_values, ThoseThatReadAsCodesAreMissingAndCounted)
{
    struct value_case {
        double value;
        const char* x; // as written in the X column
        const char* f; // in the F column
    };
    const char* const code = "  99999.00";
    const value_case cases[] = {
        {88887.99, "  88887.99", "  88887.99"},
        // The double nearest 88887.995 lies below it: 88887.99. Single
        // precision steps by 1/128 there: 88887.9921875 for all three.
        {88887.995, "  88887.99", "  88887.99"},
        {88887.996, code, "  88887.99"}, // rounds to 88888.00
        {88888, code, code},
        {-88888, code, code},
        {-88887.99, " -88887.99", " -88887.99"},
        {99999, code, code},
        {99998.99, code, code},
        {-99999.99, code, code},
        {1e5, code, code},
        {btt::missing, code, code}, // missing: written so, not counted
        {-0.001, "      0.00", "      0.00"},
    };
    std::vector<double> values, zeros;
    int coded = 0;
    for (const auto& c : cases) {
        values.push_back(c.value);
        zeros.push_back(0);
        if (!std::isnan(c.value)) coded += (c.x == code) + (c.f == code);
    }
    btt::temp_dir dir;
    btt::write_dataset(dir / "v", "01.06.2021 00:00:00", 60000000, "VAL",
                       {{1, "X", "nT", 2, 0, 0.001, 1, 0, values},
                        {2, "Y", "nT", 3, 0, 1, 1, 0, zeros},
                        {3, "Z", "nT", 3, 0, 1, 1, 0, zeros},
                        {4, "F", "nT", 3, 0, 1, 1, 0, values}});
    const auto r = run(cmd_export, {dir / "v", "--format", "iaga2002", "--out", dir.path()});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(coded, 13);
    EXPECT_EQ(r.err, "bvxtool export: " + dir / "v.bvx" + ": " + std::to_string(coded) +
                         " values that IAGA-2002 cannot hold written as 99999.00\n");
    const auto d = lines(slurp(dir / "val20210601vmin.min"));
    ASSERT_EQ(d.size(), 13u + 1440u);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(d[13 + i].substr(30),
                  std::string(cases[i].x) + "      0.00      0.00" + cases[i].f)
            << cases[i].value;
}

// The logger's own sample recording, imported: only X, Y, Z fill element
// columns, F is not recorded, and the code keeps the station's digit.
TEST(export_iaga_elements, ImportedDataSet)
{
    btt::temp_dir dir;
    const auto imp =
        run(cmd_import_lemi424, {std::string(QUILLON_SOURCE_DIR) + "/tests/data/lemi424-native",
                                 "--out", dir.path(), "--station", "NM1"});
    ASSERT_EQ(imp.rc, 0) << imp.err;
    const auto r =
        run(cmd_export, {dir / "NM1_20201004", "--format", "iaga2002", "--out", dir.path()});
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto d = lines(slurp(dir / "nm120201004vsec.sec"));
    ASSERT_EQ(d.size(), 13u + 86400u);
    EXPECT_EQ(d[7], " Reported               XYZF                                         |");
    EXPECT_EQ(d[4], " Geodetic Latitude      34.080657                                    |");
    int recorded = 0;
    for (std::size_t i = 13; i < d.size(); ++i) {
        ASSERT_EQ(d[i].substr(60), "  88888.00") << d[i];
        // X of the recording is about 23772 nT: no temperature or voltage.
        const std::string x = d[i].substr(30, 10);
        if (x == "  99999.00") continue;
        ++recorded;
        EXPECT_GT(std::stod(x), 20000) << d[i];
    }
    EXPECT_EQ(recorded, 59);
}

TEST(export_csv_channels, ChosenColumnsInOrder)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    const auto r = run(cmd_export, {dir / "ds", "--format", "csv", "--channels", "3,X"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "time,\"Z, total\",X\n"
                     "2020-03-09T23:59:58Z,0.07,20778.96\n"
                     "2020-03-09T23:59:59Z,-12.34,\n"
                     "2020-03-10T00:00:00Z,,-0.5\n"
                     "2020-03-10T00:00:01Z,,0.001\n");
    for (const char* bad : {"X,,Y", "X,Q", "X,1", "9"}) {
        const auto f = run(cmd_export, {dir / "ds", "--format", "csv", "--channels", bad});
        EXPECT_EQ(f.rc, 1) << bad;
        EXPECT_EQ(f.out, "") << bad;
        EXPECT_NE(f.err.find("--channels"), std::string::npos) << f.err;
    }
}

} // namespace
