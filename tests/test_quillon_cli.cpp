// The program's face: --help and --version, the unchanged usage banner for
// every other argument count, the order in which files are converted, and
// the line that names the file and the cause after a stop message.
#include <gtest/gtest.h>

#include <algorithm>

#include "converter/quillon.h"
#include "quillon_testing.h"

namespace {

const std::string banner = "quillon, V1.0.0\n"
                           "Last modification: 2020-03-09\n\n"
                           "Usage: quillon /home/magobs/txt/ /home/magobs/bvx/ stn\n"
                           "  /home/magobs/LEMI/ - input LEMI-424 directory\n"
                           "  /home/magobs/bvx/ - output BVX directory\n"
                           "  stn - station name\n";

// The data files a day file becomes, in the output folder.
bool converted(const qt::temp_dir& d, const std::string& stem)
{
    for (const char* ext : {".bvx", ".1", ".2", ".3"})
        if (!qt::fs::is_regular_file(d / "out" / ("S_" + stem + ext))) return false;
    return true;
}

// The input files named by the "Reading:" lines, in order.
std::vector<std::string> read_order(const std::string& out)
{
    std::vector<std::string> names;
    for (std::size_t p = 0; (p = out.find("Reading: ", p)) != std::string::npos;) {
        const std::size_t b = p + 9, e = out.find('\n', b);
        names.push_back(qt::fs::path(out.substr(b, e - b)).filename().string());
        p = e;
    }
    return names;
}

} // namespace

TEST(Cli, HelpAndVersionOnStandardOutput)
{
    qt::temp_dir d;
    auto v = qt::run_program({"--version"}, d.path());
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "quillon 1.0.0\n");
    EXPECT_EQ(v.err, "");

    auto h = qt::run_program({"--help"}, d.path());
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    EXPECT_TRUE(h.out.starts_with("Usage: quillon INPUT_DIR OUTPUT_DIR STATION\n"
                                  "       quillon --help | --version\n"))
        << h.out;
    for (const char* word : {"byte order", "STATION_YYYYMMDD", "--version", "Exit status"})
        EXPECT_NE(h.out.find(word), std::string::npos) << word;
}

TEST(Cli, HelpAndVersionThatCannotBeWrittenFail)
{
    for (const char* option : {"--help", "--version"}) {
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        const char* argv[] = {"quillon", option};
        EXPECT_EQ(quillon::run(2, argv, full, stderr), 1) << option;
        std::fclose(full);
    }
}

// Every other call that is not three arguments keeps the banner, the usage
// text and status 2, byte for byte.
TEST(Cli, OtherArgumentsKeepTheBanner)
{
    qt::temp_dir d;
    const std::vector<std::vector<std::string>> calls = {
        {"-h"},   {"-V"},          {"--HELP"},         {"--version "},
        {"help"}, {"--help", "x"}, {"--version", "x"}, {"--help", "x", "y", "z"}};
    for (const auto& args : calls) {
        auto r = qt::run_program(args, d.path());
        EXPECT_EQ(r.status, 2) << args[0] << " " << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, banner);
    }
}

// Files are converted in byte order of their names, whatever order the
// folder lists them in; a stop leaves the earlier days done and the later
// ones untouched.
TEST(Cli, FilesGoInByteOrderOfTheirNames)
{
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    qt::fs::create_directory(d / "out");
    const std::string good = "h\n00 00 00 1 2 3\n00 00 02 1 2 3\n";
    // Created out of order; 0xE9 sorts after every digit as an unsigned byte.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"20200311.dat", good},
        {"20200308.dat", good},
        {"2020031\xe9.dat", good},
        {"20200309.DAT", good},
        {"20200310.dat", good},
        {"20200309.dat", good},
        {"20200312.dat", "h\n00 00 05 1 2 3\n"}, // one record: stops the run
        {"20200313.dat", good},
        {"20200201.DAT", good}};
    for (const auto& [name, content] : files) qt::write_file(d / "in" / name, content);
    auto r = qt::run_program({(d / "in").string(), (d / "out").string(), "S"}, d.path());
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> expected = {"20200201.DAT", "20200308.dat", "20200309.DAT",
                                               "20200309.dat", "20200310.dat", "20200311.dat",
                                               "20200312.dat"};
    EXPECT_EQ(read_order(r.out), expected);
    for (const char* stem : {"20200201", "20200308", "20200309", "20200310", "20200311"})
        EXPECT_TRUE(converted(d, stem)) << stem;
    EXPECT_FALSE(qt::fs::exists(d / "out" / "S_20200312.bvx"));
    EXPECT_FALSE(qt::fs::exists(d / "out" / "S_20200313.bvx"));

    // Two runs over the same folder do the same.
    auto again = qt::run_program({(d / "in").string(), (d / "out").string(), "S"}, d.path());
    EXPECT_EQ(again.out, r.out);
    EXPECT_EQ(again.err, r.err);
}

// A file name whose date does not parse: the records' times cannot be
// worked out, and the line after "End time <= start time!" says why.
TEST(Cli, FileNameWhoseDateDoesNotParse)
{
    for (const std::string name : {"2020xx09.dat", "2020031\xe9.dat", "abcdefgh.DAT"}) {
        qt::temp_dir d;
        qt::fs::create_directory(d / "in");
        qt::fs::create_directory(d / "out");
        qt::write_file(d / "in" / name, "h\n00 00 00 1 2 3\n00 00 02 1 2 3\n");
        auto r = qt::run_program({(d / "in").string(), (d / "out").string(), "S"}, d.path());
        const std::string path = (d / "in" / name).string();
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "--- Start time : \n--- End time: \nEnd time <= start time!\n"
                         "the file name's date does not parse in " +
                             path + "\n")
            << name;
        EXPECT_TRUE(qt::fs::is_empty(d / "out")) << name;
    }
}
