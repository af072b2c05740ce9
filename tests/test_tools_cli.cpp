// bvxtool's face to a new user: --version and --help of the built program,
// the shell completion of both programs (run in bash), info's numeric
// position fields, check of a folder and of out/*, and plot with a window
// beyond the data.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "bvxtool_testing.h"

using btt::exec;
using btt::run;

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The long options a help text names.
std::set<std::string> options_in(const std::string& text)
{
    std::set<std::string> o;
    const std::regex re("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        o.insert(it->str());
    return o;
}

// What a completion function offers for the words of a command line whose
// last word is being completed.
std::set<std::string> complete(const std::string& program, const std::vector<std::string>& words,
                               const btt::temp_dir& dir)
{
    std::string script = ". '" QUILLON_SOURCE_DIR "/completion/" + program + "'; COMP_WORDS=(";
    for (const std::string& w : words) script += " '" + w + "'";
    script += " ); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _" + program +
              "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const auto r = exec({"/bin/bash", "--norc", "--noprofile", "-c", script}, dir);
    EXPECT_EQ(r.rc, 0) << r.err;
    std::set<std::string> offered;
    for (const std::string& l : btt::lines(r.out))
        if (!l.empty()) offered.insert(l);
    return offered;
}

using command = int (*)(const bvxtool_args&);
const std::vector<std::pair<std::string, command>> subcommands = {
    {"info", cmd_info},
    {"check", cmd_check},
    {"export", cmd_export},
    {"plot", cmd_plot},
    {"coverage", cmd_coverage},
    {"import-lemi424", cmd_import_lemi424},
    {"import-iaga2002", cmd_import_iaga2002},
    {"filter", cmd_filter}};

} // namespace

TEST(cli, VersionOnStandardOutput)
{
    btt::temp_dir dir;
    const auto v = exec({BVXTOOL_EXE, "--version"}, dir);
    EXPECT_EQ(v.rc, 0);
    EXPECT_EQ(v.out, "bvxtool 1.0.0\n");
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(exec({BVXTOOL_EXE, "--version"}, dir, "/dev/full").rc, 1);
    // Not an option of the subcommands, nor with more arguments.
    EXPECT_EQ(exec({BVXTOOL_EXE, "--version", "x"}, dir).rc, 2);
}

// bvxtool --help names every option of every subcommand (as each
// subcommand's own --help gives them), and the completion offers exactly
// those.
TEST(cli, HelpAndCompletionNameEveryOption)
{
    btt::temp_dir dir;
    const auto h = exec({BVXTOOL_EXE, "--help"}, dir);
    ASSERT_EQ(h.rc, 0) << h.err;
    EXPECT_TRUE(h.out.starts_with("usage: bvxtool SUBCOMMAND [ARGS...]\n"));
    const std::set<std::string> top = options_in(h.out);
    EXPECT_TRUE(top.count("--span") && top.count("--version")) << h.out;
    for (const auto& [name, cmd] : subcommands) {
        const auto sub = run(cmd, {"--help"});
        ASSERT_EQ(sub.rc, 0) << name;
        EXPECT_TRUE(has(h.out, "  " + name + " ")) << name;
        std::set<std::string> own = options_in(sub.out);
        own.insert("--help");
        for (const std::string& o : own) EXPECT_TRUE(top.count(o)) << name << " " << o;
        EXPECT_EQ(complete("bvxtool", {"bvxtool", name, "--"}, dir), own) << name;
    }
    const std::set<std::string> first = {
        "info",      "check",          "export",          "plot",  "coverage", "help", "--help",
        "--version", "import-lemi424", "import-iaga2002", "filter"};
    EXPECT_EQ(complete("bvxtool", {"bvxtool", ""}, dir), first);
}

TEST(cli, CompletionOfValuesAndNames)
{
    btt::temp_dir dir;
    btt::fs::create_directory(dir / "sub");
    btt::spit(dir / "ds.bvx", "");
    btt::spit(dir / "ds.1", "");
    btt::spit(dir / "day.dat", "");
    using set = std::set<std::string>;
    EXPECT_EQ(complete("bvxtool", {"bvxtool", "export", "x", "--format", ""}, dir),
              (set{"csv", "iaga2002", "miniseed"}));
    EXPECT_EQ(complete("bvxtool", {"bvxtool", "export", "x", "--data-type", "q"}, dir),
              (set{"quasi-definitive"}));
    EXPECT_EQ(complete("bvxtool", {"bvxtool", "import-lemi424", "--s"}, dir),
              (set{"--station", "--span"}));
    EXPECT_EQ(complete("bvxtool", {"bvxtool", "help", "im"}, dir),
              (set{"import-lemi424", "import-iaga2002"}));
    EXPECT_EQ(complete("bvxtool", {"bvxtool", "plot", "x", "--from", ""}, dir), set{});
    // Data sets: headers and folders, not the data files.
    EXPECT_EQ(complete("bvxtool", {"bvxtool", "info", dir / ""}, dir),
              (set{dir / "ds.bvx", dir / "sub"}));
    EXPECT_EQ(complete("bvxtool", {"bvxtool", "import-lemi424", "x", "--out", dir / ""}, dir),
              (set{dir / "sub"}));

    EXPECT_EQ(complete("quillon", {"quillon", "--"}, dir), (set{"--help", "--version"}));
    EXPECT_EQ(complete("quillon", {"quillon", dir / "s"}, dir), (set{dir / "sub"}));
    EXPECT_EQ(complete("quillon", {"quillon", "in", dir / ""}, dir), (set{dir / "sub"}));
    EXPECT_EQ(complete("quillon", {"quillon", "in", "out", ""}, dir), set{});
}

// latitude_value, longitude_value, height_value: the header's text as a
// number, or null; the strings stay as written.
TEST(cli, InfoJsonPositionNumbers)
{
    const std::pair<std::string, std::string> cases[] = {
        {"45.125", "45.125"}, {"-107.214063", "-107.214063"},
        {"2198.6", "2198.6"}, {"120", "120"},
        {"+7", "7"},          {".5", "0.5"},
        {"1e3", "1000"},      {"-2.5E-1", "-0.25"},
        {"", "null"},         {"N45.1", "null"},
        {"1,5", "null"},      {"12abc", "null"},
        {"nan", "null"},      {"inf", "null"},
        {"-inf", "null"},     {"1e400", "null"},
        {"0x1A", "null"},     {"1.5e", "null"},
        {"1e5.3", "null"},    {"-", "null"},
        {".", "null"},        {"--5", "null"},
        {"1.2.3", "null"}};
    btt::temp_dir dir;
    for (const auto& [text, number] : cases) {
        btt::write_dataset(dir / "p", "01.01.2021 00:00:00", 1000000, "s", {}, text, "3.25", text);
        const auto j = run(cmd_info, {dir / "p", "--json"});
        ASSERT_EQ(j.rc, 0) << j.err;
        EXPECT_TRUE(has(j.out, "\"latitude\": \"" + text + "\",\n")) << text << "\n" << j.out;
        EXPECT_TRUE(has(j.out, "\"latitude_value\": " + number +
                                   ",\n"
                                   "  \"longitude_value\": 3.25,\n"
                                   "  \"height_value\": " +
                                   number + ",\n"))
            << text << "\n"
            << j.out;
    }
}

// check DIR: every data set in the folder, in byte order, not those in a
// subfolder or hidden; check DIR/*: the data files beside their header are
// checked with it, not as data sets of their own.
TEST(cli, CheckAFolderAndItsFiles)
{
    btt::temp_dir dir;
    btt::fs::create_directory(dir / "out");
    btt::fs::create_directory(dir / "out/sub");
    btt::fs::create_directory(dir / "empty");
    const std::string out = dir / "out";
    for (const char* name : {"b", "a", "c", "sub/d", ".hidden"}) btt::write_small(out + "/" + name);
    btt::fs::resize_file(out + "/c.2", 5);

    auto r = run(cmd_check, {out});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, out + "/a.bvx: ok\n" + out + "/b.bvx: ok\n");
    EXPECT_EQ(r.err, "bvxtool check: " + out +
                         "/c.2: 5 bytes, the header says 3 samples of 2 bytes = 6 (channel 2)\n");
    EXPECT_EQ(run(cmd_check, {out + "/"}).out, r.out);

    // As the shell expands out/*: headers, data files and the subfolder.
    btt::fs::resize_file(out + "/c.2", 6);
    std::vector<std::string> star;
    for (const auto& e : btt::fs::directory_iterator(out))
        if (e.path().filename().string()[0] != '.') star.push_back(e.path().string());
    std::sort(star.begin(), star.end());
    r = run(cmd_check, star);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, out + "/a.bvx: ok\n" + out + "/b.bvx: ok\n" + out + "/c.bvx: ok\n" + out +
                         "/sub/d.bvx: ok\n");
    EXPECT_EQ(r.err, "");

    // A data file without its header among the arguments is still no data
    // set: wrong usage that names the data set to give.
    r = run(cmd_check, {out + "/a.1"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "bvxtool check: " + out + "/a.1 is a data file of the data set " + out +
                         "/a; give " + out + "/a or " + out +
                         "/a.bvx\nsee 'bvxtool check --help'\n");
    EXPECT_EQ(r.out, "");

    r = run(cmd_check, {dir / "empty"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err,
              "bvxtool check: " + dir / "empty" + ": a folder without any data set (NAME.bvx)\n");
    EXPECT_EQ(r.out, "");
}

TEST(cli, PlotWindowBeyondTheData)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds"); // 2020-03-09 23:59:58 to 2020-03-10 00:00:01
    const std::string head = "bvxtool plot: " + dir / "ds.bvx" + ": ";
    struct C {
        std::vector<std::string> window;
        std::string err;
    };
    const C cases[] = {
        {{"--from", "2020-03-10T00:00:02"},
         "--from 2020-03-10T00:00:02Z lies after the end of the data (last sample "
         "2020-03-10T00:00:01Z)"},
        {{"--from", "2021-01-01", "--to", "2021-01-02"},
         "--from 2021-01-01T00:00:00Z lies after the end of the data (last sample "
         "2020-03-10T00:00:01Z)"},
        {{"--to", "2020-03-09T23:59:57"},
         "--to 2020-03-09T23:59:57Z lies before the start of the data (first sample "
         "2020-03-09T23:59:58Z)"},
    };
    for (const C& c : cases) {
        bvxtool_args args = {dir / "ds", "--out", dir / "p.svg"};
        args.insert(args.end(), c.window.begin(), c.window.end());
        const auto r = run(cmd_plot, args);
        EXPECT_EQ(r.rc, 1) << c.err;
        EXPECT_EQ(r.err, head + c.err + "\n");
        EXPECT_FALSE(btt::fs::exists(dir / "p.svg"));
    }
    // Both given the wrong way round stays wrong usage, wherever they lie.
    EXPECT_EQ(run(cmd_plot, {dir / "ds", "--from", "2021-01-02", "--to", "2021-01-01"}).rc, 2);
    EXPECT_FALSE(btt::fs::exists(dir / "p.svg"));
    // The last sample itself still draws.
    EXPECT_EQ(
        run(cmd_plot, {dir / "ds", "--out", dir / "p.svg", "--from", "2020-03-10T00:00:01"}).rc, 0);
}
