// bvxtool plot: the picture is well-formed XML (checked by a small parser
// here), its lines break where the data have gaps, a day stays small, and
// the axes carry labels, units and times.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bvxtool_testing.h"

using btt::run;
using btt::slurp;

namespace {

// ---------------------------------------------------------------------------
// A strict little XML well-formedness checker: one root element, properly
// nested and closed tags, quoted attributes without '<', only the predefined
// and numeric entities, no stray '<' or '&' in text. Collects the elements'
// attributes on the way.

struct element {
    std::string name;
    std::map<std::string, std::string> attrs;
};

class xml_checker {
public:
    explicit xml_checker(const std::string& s) : s_(s) {}

    // Empty when well-formed, else what is wrong and where.
    std::string check()
    {
        if (s_.compare(0, 5, "<?xml") == 0) {
            const std::size_t e = s_.find("?>");
            if (e == std::string::npos) return "unterminated declaration";
            p_ = e + 2;
        }
        skip_space();
        if (!element_at()) return err_.empty() ? "no root element" : err_;
        skip_space();
        if (p_ != s_.size()) return "content after the root element at " + std::to_string(p_);
        return "";
    }
    std::vector<element> elements;

private:
    bool fail(const std::string& what)
    {
        if (err_.empty()) err_ = what + " at " + std::to_string(p_);
        return false;
    }
    void skip_space()
    {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    static bool name_start(char c)
    {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
    }
    bool name(std::string& out)
    {
        if (p_ >= s_.size() || !name_start(s_[p_])) return fail("bad name");
        const std::size_t a = p_;
        while (p_ < s_.size() &&
               (name_start(s_[p_]) || std::isdigit(static_cast<unsigned char>(s_[p_])) ||
                s_[p_] == '-' || s_[p_] == '.'))
            ++p_;
        out = s_.substr(a, p_ - a);
        return true;
    }
    bool entity()
    {
        // p_ on '&'
        const std::size_t e = s_.find(';', p_);
        if (e == std::string::npos || e - p_ > 10) return fail("bad entity");
        const std::string ent = s_.substr(p_ + 1, e - p_ - 1);
        static const char* const known[] = {"amp", "lt", "gt", "quot", "apos"};
        bool ok = false;
        for (const char* k : known) ok = ok || ent == k;
        if (!ok && ent.size() > 1 && ent[0] == '#') {
            ok = true;
            const bool hex = ent[1] == 'x';
            for (std::size_t i = hex ? 2 : 1; i < ent.size(); ++i)
                ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(ent[i]))
                                : std::isdigit(static_cast<unsigned char>(ent[i])));
        }
        if (!ok) return fail("unknown entity &" + ent + ";");
        p_ = e + 1;
        return true;
    }
    bool element_at()
    {
        if (p_ >= s_.size() || s_[p_] != '<') return fail("expected '<'");
        ++p_;
        element el;
        if (!name(el.name)) return false;
        for (;;) {
            const std::size_t before = p_;
            skip_space();
            if (p_ >= s_.size()) return fail("end inside a tag");
            if (s_.compare(p_, 2, "/>") == 0) {
                p_ += 2;
                elements.push_back(el);
                return true;
            }
            if (s_[p_] == '>') {
                ++p_;
                break;
            }
            if (p_ == before) return fail("no space before an attribute");
            std::string an;
            if (!name(an)) return false;
            if (p_ >= s_.size() || s_[p_] != '=') return fail("attribute without '='");
            ++p_;
            if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return fail("unquoted value");
            const char q = s_[p_++];
            const std::size_t a = p_;
            while (p_ < s_.size() && s_[p_] != q) {
                if (s_[p_] == '<') return fail("'<' in an attribute");
                if (s_[p_] == '&') {
                    if (!entity()) return false;
                } else {
                    ++p_;
                }
            }
            if (p_ >= s_.size()) return fail("unterminated attribute");
            if (el.attrs.count(an) != 0) return fail("attribute twice: " + an);
            el.attrs[an] = s_.substr(a, p_ - a);
            ++p_;
        }
        elements.push_back(el);
        // Content: text, entities, child elements, up to the end tag.
        for (;;) {
            if (p_ >= s_.size()) return fail("unclosed <" + el.name + ">");
            if (s_.compare(p_, 2, "</") == 0) {
                p_ += 2;
                std::string en;
                if (!name(en)) return false;
                if (en != el.name) return fail("</" + en + "> closes <" + el.name + ">");
                skip_space();
                if (p_ >= s_.size() || s_[p_] != '>') return fail("bad end tag");
                ++p_;
                return true;
            }
            if (s_[p_] == '<') {
                if (!element_at()) return false;
            } else if (s_[p_] == '&') {
                if (!entity()) return false;
            } else {
                const unsigned char c = static_cast<unsigned char>(s_[p_]);
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    return fail("control character");
                ++p_;
            }
        }
    }

    const std::string& s_;
    std::size_t p_ = 0;
    std::string err_;
};

TEST(xml_checker, CatchesWhatItShould)
{
    for (const char* bad :
         {"<a>", "<a></b>", "<a x=1/>", "<a x=\"<\"/>", "<a>&nbsp;</a>", "<a>x & y</a>", "<a/><b/>",
          "<a x=\"1\"x=\"2\"/>", "<a x=\"1\" x=\"2\"/>"}) {
        const std::string s = bad;
        EXPECT_NE(xml_checker(s).check(), "") << bad;
    }
    const std::string good = "<?xml version=\"1.0\"?>\n<a k='v'><b/>t &amp; &#233;<c x=\"&lt;\">"
                             "</c></a>\n";
    EXPECT_EQ(xml_checker(good).check(), "");
}

// The points of a path's subpaths ("M x y L x y ... h0").
std::vector<std::vector<std::pair<double, double>>> subpaths(const std::string& d)
{
    std::vector<std::vector<std::pair<double, double>>> r;
    const char* p = d.c_str();
    while (*p != 0) {
        const char c = *p++;
        if (c == 'h') {
            std::strtod(p, const_cast<char**>(&p));
            continue;
        }
        char* e;
        const double x = std::strtod(p, &e);
        const double y = std::strtod(e, &e);
        p = e;
        if (c == 'M') r.emplace_back();
        EXPECT_TRUE(c == 'M' || c == 'L') << c;
        if (!r.empty()) r.back().emplace_back(x, y);
    }
    return r;
}

std::vector<element> plot_elements(const std::string& svg)
{
    xml_checker x(svg);
    EXPECT_EQ(x.check(), "");
    return x.elements;
}

// 3000 one-second samples with indices 1000..1999 missing in channel 1 and a
// single lone sample at 2500 amid missing ones in channel 2. The plot spans
// 3000 s over the 1072 pixel columns starting at x = 88.
TEST(plot, GapsAreGapsInThePath)
{
    btt::temp_dir dir;
    std::vector<double> a(3000), b(3000, btt::missing);
    for (int i = 0; i < 3000; ++i) {
        a[static_cast<std::size_t>(i)] = i >= 1000 && i < 2000 ? btt::missing : std::sin(i / 100.0);
        if (i < 2000) b[static_cast<std::size_t>(i)] = i % 10;
    }
    b[2500] = 4;
    btt::write_dataset(dir / "g", "09.03.2020 00:00:00", 1000000, "gap <&> test",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, a}, {2, "Y", "", 0, 0, 1, 1, 0, b}});
    const auto r = run(cmd_plot, {dir / "g", "--out", dir / "g.svg"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string svg = slurp(dir / "g.svg");
    std::vector<std::string> paths;
    for (const element& e : plot_elements(svg))
        if (e.name == "path" && e.attrs.count("class") == 0) paths.push_back(e.attrs.at("d"));
    ASSERT_EQ(paths.size(), 2u);

    const double x_of = 1072.0 / 3000.0; // pixels per sample
    const double gap_lo = 88 + 1000 * x_of, gap_hi = 88 + 1999 * x_of;
    const auto s1 = subpaths(paths[0]);
    ASSERT_EQ(s1.size(), 2u);
    for (const auto& sp : s1) {
        for (const auto& pt : sp) {
            EXPECT_FALSE(pt.first > gap_lo && pt.first < gap_hi) << pt.first;
            EXPECT_GE(pt.first, 88.0);
            EXPECT_LE(pt.first, 88.0 + 1072);
        }
        // No segment reaches over the gap.
        EXPECT_TRUE(sp.back().first <= gap_lo || sp.front().first >= gap_hi);
    }
    EXPECT_LT(s1[0].back().first, gap_lo);
    EXPECT_GT(s1[1].front().first, gap_hi - 1);

    // Channel 2: the run up to 1999, then the lone sample as a dot of its own.
    const auto s2 = subpaths(paths[1]);
    ASSERT_EQ(s2.size(), 2u);
    ASSERT_EQ(s2[1].size(), 1u);
    EXPECT_NEAR(s2[1][0].first, 88 + 2500 * x_of, 0.1);
    EXPECT_NE(paths[1].find("h0"), std::string::npos);
    // Markup in the site is escaped, not taken as markup.
    EXPECT_NE(svg.find("gap &lt;&amp;&gt; test"), std::string::npos);
}

// A full day of one-second noise in three channels: the decimated picture
// stays far below a megabyte, and carries axis labels, units and times.
TEST(plot, DayIsSmallAndLabelled)
{
    btt::temp_dir dir;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 3);
    std::vector<btt::channel_spec> chans = {{1, "X", "nT", 3, 0, 1, 1, 0, {}},
                                            {2, "Y", "nT", 3, 0, 1, 1, 0, {}},
                                            {3, "Z", "nT", 3, 0, 1, 1, 0, {}}};
    for (int i = 0; i < 86400; ++i)
        for (auto& c : chans) c.values.push_back(20000 + c.number * 1000 + noise(rng));
    btt::write_dataset(dir / "day", "09.03.2020 00:00:00", 1000000, "STN", chans);

    const auto r = run(cmd_plot, {"--out", dir / "day.svg", dir / "day.bvx"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string svg = slurp(dir / "day.svg");
    EXPECT_LT(svg.size(), 1000000u);
    int paths = 0;
    std::vector<std::string> texts;
    for (const element& e : plot_elements(svg))
        paths += e.name == "path" && !e.attrs.count("class");
    EXPECT_EQ(paths, 3);
    for (const char* want :
         {">X [nT]</text>", ">Z [nT]</text>", ">00:00</text>", ">03:00</text>", ">21:00</text>",
          ">2020-03-09</text>", ">2020-03-10</text>", ">time (UTC)</text>",
          "2020-03-09 00:00:00 \xe2\x80\x93 2020-03-09 23:59:59 UTC (last sample)"})
        EXPECT_NE(svg.find(want), std::string::npos) << want;

    // A window of the day: --from/--to, ISO and the header's own form.
    const auto w = run(cmd_plot, {dir / "day", "--from", "2020-03-09T06:00Z", "--to",
                                  "09.03.2020 06:10:00", "--out", dir / "w.svg"});
    ASSERT_EQ(w.rc, 0) << w.err;
    const std::string ws = slurp(dir / "w.svg");
    plot_elements(ws);
    EXPECT_NE(ws.find(">06:05</text>"), std::string::npos);
    // --to is exclusive: the last sample drawn is the one before it.
    EXPECT_NE(ws.find("2020-03-09 06:00:00 \xe2\x80\x93 2020-03-09 06:09:59 UTC (last sample)"),
              std::string::npos);
}

// Stored values at the ends of single precision (and -inf, which the writer
// stores for -inf): the range overflows a double subtraction, yet the picture
// holds finite coordinates and the JSON of info stays JSON.
TEST(plot, ExtremeValues)
{
    btt::temp_dir dir;
    const double inf = std::numeric_limits<double>::infinity();
    btt::write_dataset(dir / "x", "09.03.2020 00:00:00", 1000000, "x",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {-3e38, 9e37, -inf, 1, 2}},
                        {2, "Y", "nT", 3, 0, 1e-30, 1e-10, 0, {1e-39, 2e-39, 3e-39}}});
    const auto r = run(cmd_plot, {dir / "x", "--out", dir / "x.svg"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string svg = slurp(dir / "x.svg");
    for (const element& e : plot_elements(svg)) {
        if (e.name != "path") continue;
        const std::string& d = e.attrs.at("d");
        EXPECT_EQ(d.find_first_not_of("MLh0123456789. -"), std::string::npos) << d;
    }
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);

    const auto j = run(cmd_info, {dir / "x", "--json"});
    ASSERT_EQ(j.rc, 0) << j.err;
    EXPECT_NE(j.out.find("\"min\": null, \"max\": 9e+37, \"mean\": null"), std::string::npos)
        << j.out;
}

TEST(plot, UsageAndFailures)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    EXPECT_EQ(run(cmd_plot, {}).rc, 2);
    EXPECT_EQ(run(cmd_plot, {dir / "ds", "--from", "yesterday"}).rc, 2);
    EXPECT_EQ(run(cmd_plot, {dir / "ds", "--from", "2020-03-10", "--to", "2020-03-09"}).rc, 2);
    // Decided from the arguments, before any source is looked at.
    for (const char* to : {"2020-03-09", "2020-03-10"})
        EXPECT_EQ(run(cmd_plot, {dir / "none", "--from", "2020-03-10", "--to", to}).rc, 2) << to;
    EXPECT_EQ(run(cmd_plot, {"--help"}).rc, 0);
    const auto f = run(cmd_plot, {dir / "ds", "--out", "/dev/full"});
    EXPECT_EQ(f.rc, 1);
    EXPECT_NE(f.err.find("/dev/full: write error"), std::string::npos) << f.err;
    btt::fs::remove(dir / "ds.1");
    const auto m = run(cmd_plot, {dir / "ds", "--out", dir / "m.svg"});
    EXPECT_EQ(m.rc, 1);
    EXPECT_EQ(m.err, "bvxtool plot: " + dir / "ds.1" + ": No such file or directory\n");

    // A window between two samples: empty panels, still a sound picture.
    btt::write_small(dir / "ds");
    const auto e = run(cmd_plot, {dir / "ds", "--from", "2020-03-09T23:59:58.2", "--to",
                                  "2020-03-09T23:59:58.8", "--out", dir / "e.svg"});
    ASSERT_EQ(e.rc, 0) << e.err;
    const std::string es = slurp(dir / "e.svg");
    plot_elements(es);
    EXPECT_NE(es.find(">no data</text>"), std::string::npos);
}

// Every time an export writes is a time the options take back, from the
// first day dates have (1 March of the year 0) on; before it none is taken.
TEST(plot, TimesOfTheYearZeroAreTakenBack)
{
    btt::temp_dir dir;
    btt::write_dataset(dir / "ds", "25.12.0000 00:00:00.5", 86400000000, "stn",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, {1, 2, 3}}});
    const auto csv = run(cmd_export, {dir / "ds", "--format", "csv"});
    ASSERT_EQ(csv.rc, 0) << csv.err;
    const std::vector<std::string> rows = btt::lines(csv.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "0000-12-25T00:00:00.500Z,1");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::string t = rows[i].substr(0, rows[i].find(','));
        EXPECT_EQ(run(cmd_plot, {dir / "ds", "--from", t, "--out", dir / "y.svg"}).rc, 0) << t;
    }
    EXPECT_EQ(run(cmd_plot, {dir / "ds", "--from", "0000-03-01", "--out", dir / "y.svg"}).rc, 0);
    EXPECT_EQ(run(cmd_plot, {dir / "ds", "--from", "0000-02-29", "--out", dir / "y.svg"}).rc, 2);
}

} // namespace
