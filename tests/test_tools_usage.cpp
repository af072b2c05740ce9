// Wrong usage of bvxtool: one line naming the problem and where the help is,
// the nearest subcommand or option to a misspelt one, a data file given for
// its data set, plot's picture name; and the import's progress bar.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bvxtool_testing.h"
#include "lemi424/lemi424.h"
#include "tests/logger_days.h"
#include "tools/cmd_args.h"
#include "tools/cmd_progress.h"

using btt::lines;
using btt::run;

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs the built bvxtool with standard output and error captured.
btt::result run_bvxtool(const std::vector<std::string>& args, const btt::temp_dir& dir)
{
    std::vector<std::string> argv = {BVXTOOL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return btt::exec(argv, dir);
}

// Two hours of one-second samples from 2020-03-09 00:00:00, as the
// converted sample day holds.
void write_two_hours(const std::string& path)
{
    std::vector<double> x(7200);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 20000 + 0.01 * static_cast<double>(i);
    btt::write_dataset(path, "09.03.2020 00:00:00", 1000000, "STN",
                       {{1, "X", "nT", 3, 0, 1, 1, 0, x}});
}

struct sub_command {
    const char* name;
    int (*run)(const bvxtool_args&);
};

} // namespace

// Every subcommand's usage errors: exactly the line that names the problem
// and the line that says where the help is, status 2, nothing on standard
// output. Before, the whole usage text followed (52 lines for export).
TEST(Usage, OneLineAndWhereTheHelpIs)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    const std::string ds = dir / "ds";
    const struct {
        sub_command sub;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"info", cmd_info}, {}, "no data set given"},
        {{"info", cmd_info}, {ds, "--bogus"}, "unknown option --bogus"},
        {{"info", cmd_info}, {ds, "--from", "yesterday"}, "--from: not a time: yesterday"},
        {{"check", cmd_check}, {}, "no data set given"},
        {{"check", cmd_check}, {ds, "--json"}, "unknown option --json"},
        {{"export", cmd_export}, {ds}, "--format is required"},
        {{"export", cmd_export}, {ds, "--format", "xml"}, "unknown format xml"},
        {{"export", cmd_export}, {ds, "--format"}, "option --format needs a value"},
        {{"plot", cmd_plot}, {ds, "--sampling", "often"}, "--sampling: not a duration: often"},
        {{"plot", cmd_plot},
         {ds, "--from", "2020-03-10", "--to", "2020-03-09"},
         "--to must lie after --from"},
        {{"coverage", cmd_coverage}, {ds}, "name the picture with --out (or ask for --json)"},
        {{"import-lemi424", cmd_import_lemi424}, {}, "no input files or folders"},
        {{"import-lemi424", cmd_import_lemi424}, {ds, "--station", "S"}, "--out DIR is required"},
        {{"import-lemi424", cmd_import_lemi424},
         {ds, "--out", dir.path().string(), "--station", "S", "--jobs", "0"},
         "--jobs needs a whole number from 1 to 256, not '0'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sub.name) + " " + c.says);
        const btt::result r = run(c.sub.run, c.args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "bvxtool " + std::string(c.sub.name) + ": " + c.says + "\nsee 'bvxtool " +
                             c.sub.name + " --help'\n");
    }

    // The program: an unknown subcommand says so in one line; without one,
    // the short usage names the subcommands (not their options).
    const btt::result unknown = run_bvxtool({"frobnicate", ds}, dir);
    EXPECT_EQ(unknown.rc, 2);
    EXPECT_EQ(unknown.err, "bvxtool: unknown subcommand: frobnicate\nsee 'bvxtool --help'\n");
    const btt::result none = run_bvxtool({}, dir);
    EXPECT_EQ(none.rc, 2);
    EXPECT_TRUE(none.err.starts_with("usage: bvxtool SUBCOMMAND [ARGS...]\n")) << none.err;
    EXPECT_TRUE(has(none.err, "\nsubcommands: info, check, export, plot, coverage, "
                              "import-lemi424"))
        << none.err;
    EXPECT_TRUE(none.err.ends_with("\nsee 'bvxtool --help'\n")) << none.err;
    EXPECT_LE(lines(none.err).size(), 6u) << none.err;
    // Help itself still prints in full, on standard output.
    const btt::result help = run_bvxtool({"--help"}, dir);
    EXPECT_EQ(help.rc, 0);
    EXPECT_GT(lines(help.out).size(), 30u);
}

// A misspelt subcommand or option names the nearest one when it is close,
// and nothing when none is.
TEST(Usage, DidYouMean)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    const std::string ds = dir / "ds";
    const struct {
        const char* typed;
        const char* meant; // "" for no hint
    } subs[] = {
        {"exprot", "export"},
        {"inof", "info"},
        {"chekc", "check"},
        {"plto", "plot"},
        {"coverag", "coverage"},
        {"Export", "export"},
        {"import-lemi", "import-lemi424"},
        {"imprt-lemi424", "import-lemi424"},
        {"xyz", ""},
        {"in", ""},
        {"exterminate", ""},
    };
    for (const auto& c : subs) {
        SCOPED_TRACE(c.typed);
        const btt::result r = run_bvxtool({c.typed, ds}, dir);
        EXPECT_EQ(r.rc, 2);
        const std::string hint = *c.meant ? std::string("; did you mean '") + c.meant + "'?" : "";
        EXPECT_EQ(r.err, std::string("bvxtool: unknown subcommand: ") + c.typed + hint +
                             "\nsee 'bvxtool --help'\n");
    }

    const struct {
        sub_command sub;
        std::vector<std::string> args;
        const char* typed;
        const char* meant;
    } opts[] = {
        {{"export", cmd_export}, {ds, "--fromat", "csv"}, "--fromat", "--format"},
        {{"export", cmd_export},
         {ds, "--format", "csv", "--chanels", "X"},
         "--chanels",
         "--channels"},
        {{"export", cmd_export}, {ds, "--format=csv", "--ot=x"}, "--ot", "--out"},
        {{"info", cmd_info}, {ds, "--gasp"}, "--gasp", "--gaps"},
        {{"info", cmd_info}, {ds, "--recursve"}, "--recursve", "--recursive"},
        {{"info", cmd_info}, {ds, "--hepl"}, "--hepl", "--help"},
        {{"info", cmd_info}, {ds, "--format", "csv"}, "--format", ""},
        {{"plot", cmd_plot}, {ds, "--form", "2020-03-09"}, "--form", "--from"},
        {{"plot", cmd_plot}, {ds, "-x"}, "-x", ""},
        {{"coverage", cmd_coverage}, {ds, "--jsno"}, "--jsno", "--json"},
        {{"check", cmd_check}, {ds, "--all"}, "--all", ""},
        {{"import-lemi424", cmd_import_lemi424}, {ds, "--jbos", "2"}, "--jbos", "--jobs"},
        {{"import-lemi424", cmd_import_lemi424}, {ds, "--statoin=S"}, "--statoin=S", "--station"},
        {{"import-lemi424", cmd_import_lemi424}, {ds, "--everything"}, "--everything", ""},
    };
    for (const auto& c : opts) {
        SCOPED_TRACE(c.typed);
        const btt::result r = run(c.sub.run, c.args);
        EXPECT_EQ(r.rc, 2);
        const std::string hint = *c.meant ? std::string("; did you mean '") + c.meant + "'?" : "";
        EXPECT_EQ(r.err, "bvxtool " + std::string(c.sub.name) + ": unknown option " + c.typed +
                             hint + "\nsee 'bvxtool " + c.sub.name + " --help'\n");
    }
}

// The nearest name by hand-counted distances: a swap of two neighbours is
// one slip; the bound grows with the word; case does not count; of names
// equally near the first wins; the beginning of exactly one name gets it,
// of several none (not "export" for "import", two slips away).
TEST(Usage, NearestName)
{
    const std::vector<std::string> names = {
        "info",     "check",          "export",          "plot",
        "coverage", "import-lemi424", "import-iaga2002", "filter"};
    const struct {
        const char* word;
        const char* nearest;
    } cases[] = {
        {"ifno", "info"},         // one swap
        {"inf", "info"},          // one deletion
        {"infox", "info"},        // one insertion
        {"unfo", "info"},         // one substitution
        {"nifo", "info"},         // one swap at the start
        {"ifon", ""},             // two slips in four letters
        {"EXPORT", "export"},     // case
        {"exprt0", "export"},     // two slips in six letters
        {"xeprot", "export"},     // two swaps
        {"cvoearge", "coverage"}, // two swaps in eight letters
        {"filtre", "filter"},
        {"import", ""}, // the prefix of two names
        {"import-iaga", "import-iaga2002"},
        {"cov", "coverage"}, // the prefix of one name
        {"co", ""},          // too short for a prefix
        {"", ""},
        {"zzzzzz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(bt::nearest_name(c.word, names), c.nearest);
    }
    EXPECT_EQ(bt::nearest_name("plat", {"plan", "plot"}), "plan"); // both one away: the first
    EXPECT_EQ(bt::nearest_name("plat", {"plot", "plan"}), "plot");
    EXPECT_EQ(bt::nearest_name("--sit", {"--site", "--sampling"}), "--site");
    EXPECT_EQ(bt::nearest_name("--x", {"--to"}), ""); // one letter is no name
}

// A data file given where a data set belongs is wrong usage that names the
// data set, in every subcommand that reads data sets. Before, the message
// was "DS.1.bvx: No such file or directory", status 1.
TEST(Usage, DataFileInsteadOfItsDataSet)
{
    btt::temp_dir dir;
    btt::write_small(dir / "ds");
    const std::string ds = dir / "ds";
    btt::spit(dir / "ds.9", "not named by the header");
    btt::spit(dir / "alone.1", "no data set beside it");
    const sub_command subs[] = {{"info", cmd_info},
                                {"check", cmd_check},
                                {"export", cmd_export},
                                {"plot", cmd_plot},
                                {"coverage", cmd_coverage}};
    for (const sub_command& s : subs) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> tail;
        if (std::string(s.name) == "export") tail = {"--format", "csv", "--out", "-"};
        if (std::string(s.name) == "plot" || std::string(s.name) == "coverage")
            tail = {"--out", dir / "p.svg"};
        for (const std::string& file : {ds + ".1", ds + ".3"}) {
            std::vector<std::string> args = {file};
            args.insert(args.end(), tail.begin(), tail.end());
            const btt::result r = run(s.run, args);
            EXPECT_EQ(r.rc, 2);
            EXPECT_EQ(r.err, "bvxtool " + std::string(s.name) + ": " + file +
                                 " is a data file of the data set " + ds + "; give " + ds + " or " +
                                 ds + ".bvx\nsee 'bvxtool " + s.name + " --help'\n");
            EXPECT_EQ(r.out, "");
        }
        // A file the header does not name, or without a data set beside it,
        // is a missing data set as before.
        for (const std::string& file : {ds + ".9", dir / "alone.1", ds + ".4"}) {
            std::vector<std::string> args = {file};
            args.insert(args.end(), tail.begin(), tail.end());
            const btt::result r = run(s.run, args);
            EXPECT_EQ(r.rc, 1) << r.err;
            EXPECT_TRUE(has(r.err, file + ".bvx: No such file or directory")) << r.err;
            EXPECT_FALSE(has(r.err, "data file of")) << r.err;
        }
    }
    // Named beside its data set (check out/*), a data file is checked with
    // it, as before.
    const btt::result all = run(cmd_check, {ds + ".1", ds + ".bvx", ds + ".2", ds + ".3"});
    EXPECT_EQ(all.rc, 0) << all.err;
    EXPECT_EQ(all.out, ds + ".bvx: ok\n");
    EXPECT_FALSE(btt::fs::exists(dir / "p.svg"));
}

// plot writes SVG: a regular file's name (new or existing) must end in .svg,
// in any case, else wrong usage before anything is read or written; "-", a
// device and a FIFO are written to as before. Before, p.png got an SVG.
TEST(Usage, PlotPictureName)
{
    btt::temp_dir dir;
    write_two_hours(dir / "ds");
    btt::spit(dir / "old.png", "kept");
    const struct {
        std::string out;
        int rc;
    } cases[] = {
        {dir / "p.png", 2},     {dir / "old.png", 2}, {dir / "picture", 2}, {dir / "svg", 2},
        {dir / "p.svg.bak", 2}, {dir / "p.svg", 0},   {dir / "P.SVG", 0},   {dir / "q.Svg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const bool existed = btt::fs::exists(c.out);
        const btt::result r = run(cmd_plot, {dir / "ds", "--out", c.out});
        EXPECT_EQ(r.rc, c.rc) << r.err;
        if (c.rc == 2) {
            EXPECT_EQ(r.err, "bvxtool plot: --out " + c.out +
                                 ": the picture is SVG; name the file NAME.svg (or give - for "
                                 "standard output)\nsee 'bvxtool plot --help'\n");
            EXPECT_EQ(btt::fs::exists(c.out), existed);
        } else {
            EXPECT_TRUE(btt::slurp(c.out).starts_with("<?xml")) << btt::slurp(c.out).substr(0, 40);
        }
    }
    EXPECT_EQ(btt::slurp(dir / "old.png"), "kept");

    const btt::result std_out = run(cmd_plot, {dir / "ds", "--out", "-"});
    EXPECT_EQ(std_out.rc, 0) << std_out.err;
    EXPECT_TRUE(std_out.out.starts_with("<?xml")) << std_out.out.substr(0, 40);
    const btt::result null = run(cmd_plot, {dir / "ds", "--out", "/dev/null"});
    EXPECT_EQ(null.rc, 0) << null.err;
    EXPECT_EQ(null.err, "");

    // A FIFO without .svg in its name takes the picture.
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = btt::slurp(fifo); });
    const btt::result r = run(cmd_plot, {dir / "ds", "--out", fifo});
    if (r.rc != 0) { // the reader waits for a writer that never came
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(got.starts_with("<?xml")) << got.substr(0, 40);
    EXPECT_TRUE(has(got, "</svg>"));
}

// info's end and plot's title give the same time for the end of a data set:
// the last sample's, labelled so (7200 one-second samples from 00:00:00 end
// at 01:59:59, not 02:00:00).
TEST(Usage, EndIsTheLastSampleInInfoAndPlot)
{
    btt::temp_dir dir;
    write_two_hours(dir / "ds");
    const btt::result info = run(cmd_info, {dir / "ds"});
    ASSERT_EQ(info.rc, 0) << info.err;
    EXPECT_TRUE(has(info.out, "\nend        2020-03-09 01:59:59 UTC  (last sample)\n")) << info.out;
    const btt::result plot = run(cmd_plot, {dir / "ds", "--out", "-"});
    ASSERT_EQ(plot.rc, 0) << plot.err;
    EXPECT_TRUE(has(plot.out, "STN  2020-03-09 00:00:00 \xe2\x80\x93 2020-03-09 01:59:59 UTC "
                              "(last sample)</text>"))
        << plot.out.substr(0, 400);
    EXPECT_FALSE(has(plot.out, "02:00:00 UTC"));
    // The series form of info says the same.
    const btt::result series = run(cmd_info, {dir / "ds", "--gaps"});
    ASSERT_EQ(series.rc, 0) << series.err;
    EXPECT_TRUE(has(series.out, "2020-03-09 01:59:59 UTC  (last sample)")) << series.out;
}

// The progress line by hand. A data set a day: the bar is the share of the
// input read, the days are counted as they are written, and a second
// reading (days that a file went back to) adds its bytes. A span: the bar
// is the share of both readings' bytes (the second taken as the input's
// size until it is known), the second counts days.
TEST(Progress, LineByHand)
{
    bt::import_progress d(stderr, false);
    d.begin(2, 1000000);
    EXPECT_EQ(d.line(0),
              "[                    ] reading: 0/2 files, 0.0/1.0 MB, 0 days written  0.0 MB/s");
    d.read(500000);
    d.file_indexed();
    d.day_written();
    // 0.5 MB in 1 s: 0.5 MB of work left at 0.5 MB/s.
    EXPECT_EQ(d.line(1), "[##########          ] reading: 1/2 files, 0.5/1.0 MB, 1 day written  "
                         "0.5 MB/s  0:01 left");
    d.read(500000);
    d.file_indexed();
    d.day_written();
    EXPECT_EQ(d.line(2),
              "[####################] reading: 2/2 files, 1.0/1.0 MB, 2 days written  0.5 MB/s");
    d.writing(1, 250000);
    EXPECT_EQ(d.line(2), "[################    ] writing days again: 0/1  0.5 MB/s  0:00 left");
    d.read(250000);
    d.day_written();
    EXPECT_EQ(d.line(4), "[####################] writing days again: 1/1  0.3 MB/s");

    bt::import_progress p(stderr, false);
    p.begin(2, 1000000);
    p.indexing();
    EXPECT_EQ(p.line(0), "[                    ] indexing: 0/2 files, 0.0/1.0 MB  0.0 MB/s");
    p.read(500000);
    p.file_indexed();
    EXPECT_EQ(p.line(0), "[#####               ] indexing: 1/2 files, 0.5/1.0 MB  0.0 MB/s");
    // 0.5 MB in 1 s: 1.5 MB of work left at 0.5 MB/s.
    EXPECT_EQ(p.line(1),
              "[#####               ] indexing: 1/2 files, 0.5/1.0 MB  0.5 MB/s  0:03 left");
    p.read(500000);
    p.file_indexed();
    p.writing(3, 600000);
    EXPECT_EQ(p.line(2), "[#############       ] writing days: 0/3  0.5 MB/s  0:01 left");
    p.read(600000);
    for (int i = 0; i < 3; ++i) p.day_written();
    EXPECT_EQ(p.line(4), "[####################] writing days: 3/3  0.4 MB/s");
}

// What a real import draws: the reading (or, for a span, indexing) lines
// show the input's size and never more of it; a data set a day counts the
// days as they are written, up to all of them, with no second reading for
// files in order; a span's writing lines count the days; the last line is
// full. Before, the bar showed twice the input's size and "3/3 files"
// through the writing of the days.
TEST(Progress, RealImportCountsEachByteOnceAndTheDays)
{
    btt::temp_dir dir;
    const std::filesystem::path in = dir.path() / "in", out = dir.path() / "out";
    write_logger_days(in, 1, 4, 6, 600); // three days, a file each
    std::filesystem::create_directories(out);
    std::int64_t size = 0;
    for (const auto& e : std::filesystem::directory_iterator(in))
        size += static_cast<std::int64_t>(e.file_size());
    char total[32];
    std::snprintf(total, sizeof total, "/%.1f MB", static_cast<double>(size) / 1e6);

    for (const bool span : {false, true})
        for (int jobs : {1, 2}) {
            SCOPED_TRACE(std::to_string(jobs) + (span ? " span" : ""));
            std::FILE* f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            bt::import_progress p(f, true, std::chrono::milliseconds(0));
            lemi424::import_options opt;
            opt.inputs = {in.string()};
            opt.out = (out / (std::to_string(jobs) + (span ? "s" : ""))).string();
            std::filesystem::create_directories(opt.out);
            opt.station = "STN";
            opt.jobs = jobs;
            opt.day_files = !span;
            opt.progress = &p;
            ASSERT_TRUE(lemi424::import_files(opt).ok);
            p.show(true);
            std::rewind(f);
            std::string drawn;
            for (int ch; (ch = std::fgetc(f)) != EOF;) drawn += static_cast<char>(ch);
            std::fclose(f);

            std::vector<std::string> shown;
            for (std::size_t at = 0; (at = drawn.find('\r', at)) != std::string::npos;) {
                const std::size_t end = drawn.find("\033[K", at);
                ASSERT_NE(end, std::string::npos);
                shown.push_back(drawn.substr(at + 1, end - at - 1));
                at = end;
            }
            ASSERT_FALSE(shown.empty());
            int days_seen = -1;
            bool writing = false;
            const char* first = span ? "] indexing: " : "] reading: ";
            for (const std::string& l : shown) {
                SCOPED_TRACE(l);
                if (has(l, first)) {
                    EXPECT_FALSE(writing); // no reading after the writing began
                    EXPECT_TRUE(has(l, total)) << total;
                    EXPECT_TRUE(has(l, " files, ")) << l;
                    if (span) continue;
                    int done = -1;
                    ASSERT_EQ(std::sscanf(l.substr(l.find(" MB, ") + 5).c_str(), "%d", &done), 1);
                    EXPECT_GE(done, days_seen);
                    days_seen = done;
                } else {
                    ASSERT_TRUE(span) << "a second reading of files in order";
                    ASSERT_TRUE(has(l, "] writing days: ")) << l;
                    writing = true;
                    int done = -1, all = -1;
                    ASSERT_EQ(
                        std::sscanf(l.substr(l.find("days: ") + 6).c_str(), "%d/%d", &done, &all),
                        2);
                    EXPECT_EQ(all, 3);
                    EXPECT_GE(done, days_seen);
                    days_seen = done;
                    EXPECT_FALSE(has(l, " MB  ")) << l; // no byte count that could pass the input's
                }
            }
            EXPECT_TRUE(
                shown.back().starts_with(span ? "[####################] writing days: 3/3 "
                                              : "[####################] reading: 3/3 files, "))
                << shown.back();
            if (!span) {
                EXPECT_TRUE(has(shown.back(), ", 3 days written  ")) << shown.back();
            }
        }
}
