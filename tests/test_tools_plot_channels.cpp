// bvxtool plot: which channels become panels. By default the magnetic field
// (X, Y, Z by name) of a logger import; --channels chooses, in order.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "bvxtool_testing.h"

using btt::run;
using btt::slurp;

namespace {

// The panel labels of a picture, top to bottom.
std::vector<std::string> panel_labels(const std::string& svg)
{
    // The pattern looks for a text turned by rotate(-90) whose closing quote follows at once,
    // skips the rest of the tag and captures the content. A picture with an element ending in
    // rotate(-90)">X [u]</text> yields "X [u]". Matches come in the order of the SVG text, so
    // panels have to be written top to bottom for the result to be in that order.
    std::vector<std::string> r;
    const std::regex label("rotate\\(-90\\)\"[^>]*>([^<]*)</text>");
    for (std::sregex_iterator i(svg.begin(), svg.end(), label), e; i != e; ++i)
        r.push_back((*i)[1]);
    return r;
}

// Draws a ten-channel set and a three-channel one, then compares the labels found in each picture
// with the expected panels, order included.
TEST(plot_channels, FieldByDefaultAndChosenInOrder)
{
    btt::temp_dir dir;
    const std::vector<std::string> names = {"X",  "Y",  "Z",  "TE", "TH",
                                            "E1", "E2", "E3", "E4", "battery"};
    std::vector<btt::channel_spec> ten;
    // Channel numbers start at 1, so names[4], "TH", is channel 5, which the second case below
    // asks for by number between two names.
    for (std::size_t k = 0; k < names.size(); ++k)
        ten.push_back({static_cast<int>(k + 1), names[k], "u", 3, 0, 1, 1, 0, {1, 2, 3}});
    btt::write_dataset(dir / "ten", "01.06.2021 00:00:00", 1000000, "NM1", ten);
    // Without all of X, Y, Z by name: every channel.
    btt::write_dataset(dir / "two", "01.06.2021 00:00:00", 1000000, "NM1",
                       {{1, "X", "u", 3, 0, 1, 1, 0, {1}},
                        {2, "Y", "u", 3, 0, 1, 1, 0, {1}},
                        {3, "TE", "u", 3, 0, 1, 1, 0, {1}}});
    struct plot_case {
        bvxtool_args args;
        std::vector<std::string> panels;
    };
    const plot_case cases[] = {
        {{dir / "ten"}, {"X [u]", "Y [u]", "Z [u]"}},
        {{dir / "ten", "--channels", "battery,5,X"}, {"battery [u]", "TH [u]", "X [u]"}},
        {{dir / "two"}, {"X [u]", "Y [u]", "TE [u]"}},
    };
    for (const auto& c : cases) {
        // The case is const, so its arguments are copied before --out is added. Each round writes
        // p.svg again.
        bvxtool_args args = c.args;
        args.insert(args.end(), {"--out", dir / "p.svg"});
        const auto r = run(cmd_plot, args);
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(panel_labels(slurp(dir / "p.svg")), c.panels) << c.args.size();
    }
    const auto bad = run(cmd_plot, {dir / "ten", "--channels", "X,Q", "--out", dir / "q.svg"});
    EXPECT_EQ(bad.rc, 1);
    EXPECT_NE(bad.err.find("--channels: no channel named or numbered \"Q\""), std::string::npos)
        << bad.err;
    // One unknown channel refuses the whole request, although X exists, and leaves no picture
    // behind.
    EXPECT_FALSE(btt::fs::exists(dir / "q.svg"));
    const auto help = run(cmd_plot, {"--help"});
    EXPECT_NE(help.out.find("By default the magnetic field"), std::string::npos);
}

} // namespace
