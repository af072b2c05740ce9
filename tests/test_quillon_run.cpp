// The built program end to end: messages on both streams, exit statuses and
// the bytes of the data sets, against expectations worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "quillon_testing.h"

using namespace std::string_literals;
using qt::fs::path;

namespace {

// Each value is narrowed to one char, so 0xC0 keeps its bit pattern, and zeros count like any
// other byte, since the string grows by appending and not from a C string that would end at the
// first zero.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

// Four bytes long: it fills one slot of a channel file, so expected files are built by joining it
// with bytes(), and ShippedSamplesConvert compares it with four-byte slices.
const std::string M = qt::f4_missing;

// The whole standard output of a successful run over exactly one input file. The count n is the
// number of slots written, missing ones included, not the number of records read.
std::string ok_stdout(const std::string& input, const std::string& output, int n)
{
    return "0% ..........\nReading: " + input + "\n20% ..........\nReading done!\nSampling: 1s\n" +
           "Number of samples: " + std::to_string(n) + "\nOutput: " + output + "\nDone!\n";
}

// The order of a directory iterator is unspecified, so the names are sorted before a test compares
// them with a fixed list. Every entry is taken, so a file left behind by the program would show up
// too.
std::vector<std::string> names_in(const path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : qt::fs::directory_iterator(dir)) v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(Run, WrongNumberOfArgumentsPrintsUsageAndExits2)
{
    qt::temp_dir d;
    const std::string usage = "quillon, V1.0.0\n"
                              "Last modification: 2020-03-09\n\n"
                              "Usage: quillon /home/magobs/txt/ /home/magobs/bvx/ stn\n"
                              "  /home/magobs/LEMI/ - input LEMI-424 directory\n"
                              "  /home/magobs/bvx/ - output BVX directory\n"
                              "  stn - station name\n";
    // The counts around the accepted three: none, one, two and four. Each must give the same usage
    // text on stderr and leave stdout empty.
    const std::vector<std::vector<std::string>> calls = {
        {}, {d.str()}, {d.str(), d.str()}, {d.str(), d.str(), "S", "extra"}};
    for (const auto& args : calls) {
        auto r = qt::run_program(args, d.path());
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage);
    }
}

// Three records at 00:00:00, 00:00:01 and 00:00:04 after a first line that is
// itself well formed but never a record.
TEST(Run, SmallFileGivesHeaderAndSamplesByteForByte)
{
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    qt::fs::create_directory(d / "out");
    qt::write_file(d / "in" / "20200309.dat", "00 00 00 9 9 9\n"
                                              "00 00 00 1.5 -2.25 0\n"
                                              "00 00 01 -0 1e39 1.2e38\n"
                                              "00 00 04 0.1 3 -1\n");
    // The input directory is given without a final slash and the output directory with one; the
    // announced paths have a single slash in both cases.
    auto r = qt::run_program({(d / "in").string(), (d / "out/").string(), "STN"}, d.path());
    const std::string in = (d / "in/20200309.dat").string();
    const std::string out = (d / "out/STN_20200309").string();
    EXPECT_EQ(r.status, 0);
    // Five is the number of one-second slots from 00:00:00 to 00:00:04, both ends included (4 - 0
    // + 1), although only three records were read.
    EXPECT_EQ(r.out, ok_stdout(in, out, 5));
    EXPECT_EQ(r.err, "--- Start time : 09.03.2020 00:00:00.000\n"
                     "--- End time: 09.03.2020 00:00:04.000\n");
    // The full listing is compared, so the run must leave the three channels and the header and
    // nothing else.
    EXPECT_EQ(names_in(d / "out"),
              (std::vector<std::string>{"STN_20200309.1", "STN_20200309.2", "STN_20200309.3",
                                        "STN_20200309.bvx"}));
    // The header gives the start time with six decimals, where the message on stderr has three,
    // and repeats the slot count, not the record count.
    EXPECT_EQ(qt::read_file(out + ".bvx"),
              qt::header_text("STN_20200309", "STN", "09.03.2020 00:00:00.000000", 5));
    // X: 1.5, -0 stored as +0, two missing, 0.1 in single precision.
    EXPECT_EQ(qt::read_file(out + ".1"), bytes({0x00, 0x00, 0xC0, 0x3F, 0, 0, 0, 0}) + M + M +
                                             bytes({0xCD, 0xCC, 0xCC, 0x3D}));
    // Y: -2.25, 1e39 (beyond the missing threshold) missing, 3.
    EXPECT_EQ(qt::read_file(out + ".2"),
              bytes({0x00, 0x00, 0x10, 0xC0}) + M + M + M + bytes({0x00, 0x00, 0x40, 0x40}));
    // Z: 0, 1.2e38 (above the largest storable 1e38) missing, -1.
    EXPECT_EQ(qt::read_file(out + ".3"),
              bytes({0, 0, 0, 0}) + M + M + M + bytes({0x00, 0x00, 0x80, 0xBF}));
}

// Out of order, a repeated second, junk, a column too many, a record before
// the start, an invalid time, a fraction of a second, CRLF line ends, a
// station name with a blank.
TEST(Run, RecordsFindTheirSlotsAndTheLastDuplicateStays)
{
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    qt::fs::create_directory(d / "out");
    // Offsets from 23:59:50 choose the slots: 53 goes to slot 3, 52 to 2, 55.5 to 5 with the half
    // second dropped, and 58 to 8. The line of seven tokens, the record at 23:59:49 and the one at
    // 24 00 00 leave no trace: their X values 4, 6 and 7 appear nowhere in the expected channel.
    qt::write_file(d / "in" / "20201231.DAT", "LEMI-424 day file\r\n"
                                              "23 59 50 1 10 -1\r\n"
                                              "23 59 53 2 20 -2\r\n"
                                              "junk line\r\n"
                                              "23 59 52 3 30 -3\r\n"
                                              "23 59 53 4 40 -4 4\r\n"
                                              "23 59 53 5 50 -5\r\n"
                                              "23 59 49 6 60 -6\r\n"
                                              "24 00 00 7 70 -7\r\n"
                                              "23 59 55.5 8 80 -8\r\n"
                                              "\r\n"
                                              "23 59 58 9 90 -9\r\n");
    // The station name is one argument, and its blank is kept in the file names and in the header.
    auto r = qt::run_program({(d / "in/").string(), (d / "out").string(), "my stn"}, d.path());
    const std::string in = (d / "in/20201231.DAT").string();
    const std::string out = (d / "out/my stn_20201231").string();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ok_stdout(in, out, 9));
    // The span comes from the first and last records in file order, not from the smallest and
    // largest times: the record at 23:59:49 further down does not move the start. From 50 to 58
    // that makes 9 slots.
    EXPECT_EQ(r.err, "--- Start time : 31.12.2020 23:59:50.000\n"
                     "--- End time: 31.12.2020 23:59:58.000\n");
    EXPECT_EQ(qt::read_file(out + ".bvx"),
              qt::header_text("my stn_20201231", "my stn", "31.12.2020 23:59:50.000000", 9));
    // Slots 0, 2, 3 (the second record of 23:59:53), 5 (55.5 s), 8.
    auto f = [](int a, int b) { return bytes({0x00, 0x00, a, b}); };
    // X is 1, missing, 3, 5, missing, 8, missing, missing, 9. Floats are stored low byte first, so
    // 1 (0x3F800000) becomes 00 00 80 3F; the low two bytes of all the values used here are zero,
    // which is why the helper takes only the upper two.
    EXPECT_EQ(qt::read_file(out + ".1"), f(0x80, 0x3F) + M + f(0x40, 0x40) + f(0xA0, 0x40) + M +
                                             f(0x00, 0x41) + M + M + f(0x10, 0x41));
    // Y is ten times X: 10, 30, 50, 80 and 90 in the same slots, with 50 (0x42480000) coming from
    // the second record of 23:59:53 and not 20 from the first.
    EXPECT_EQ(qt::read_file(out + ".2"), f(0x20, 0x41) + M + f(0xF0, 0x41) + f(0x48, 0x42) + M +
                                             f(0xA0, 0x42) + M + M + f(0xB4, 0x42));
    // Z is X negated, so only the top bit of the last byte differs: 0x3F becomes 0xBF and 0x41
    // becomes 0xC1.
    EXPECT_EQ(qt::read_file(out + ".3"), f(0x80, 0xBF) + M + f(0x40, 0xC0) + f(0xA0, 0xC0) + M +
                                             f(0x00, 0xC1) + M + M + f(0x10, 0xC1));
}

TEST(Run, ShippedSamplesConvert)
{
    qt::temp_dir d;
    // The macro has to expand to a string literal, because it is joined to the next literal at
    // compile time.
    const std::string samples = QUILLON_SOURCE_DIR "/samples/lemi";
    auto r = qt::run_program({samples, d.str(), "STN"}, d.path());
    // The checks below read the files this run wrote, so the test ends here if it failed and shows
    // the program's own message.
    ASSERT_EQ(r.status, 0) << r.err;
    // Slots per day file at one per second: 7200 is two hours, 5400 an hour and a half.
    const std::pair<std::string, int> sets[] = {
        {"20200309", 7200}, {"20200310", 7200}, {"20200311", 5400}, {"20200312", 5400}};
    for (const auto& [stem, n] : sets) {
        const std::string base = (d / ("STN_" + stem)).string();
        // The line is looked up anywhere in the output, so the test does not depend on the order
        // in which the directory lists the files.
        EXPECT_NE(r.out.find("Output: " + base + "\n"), std::string::npos) << stem;
        // Turns the year-first stem into the day-first date of the header: "20200310" gives "10",
        // "03" and "2020", joined as 10.03.2020.
        const std::string date = stem.substr(6, 2) + "." + stem.substr(4, 2) + "." +
                                 stem.substr(0, 4) + " 00:00:00.000000";
        EXPECT_EQ(qt::read_file(base + ".bvx"), qt::header_text("STN_" + stem, "STN", date, n));
        // A channel file is bare four-byte floats with no header of its own, so its size is
        // exactly four times the slot count: 28800 bytes for 7200 slots.
        for (int c = 1; c <= 3; ++c)
            EXPECT_EQ(qt::fs::file_size(base + "." + std::to_string(c)), 4u * n);
    }
    // The outage of 20200310 (00:40:00 to 00:44:59) and its single lost
    // seconds are missing on every channel, nothing else is.
    std::vector<int> want = {61, 62, 1000, 3599, 3600, 5001, 7000};
    // A slot index is the number of seconds since midnight here, as the file starts at 00:00:00.
    // So 00:40:00 is 40 * 60 = 2400 and 00:44:59 is 2699, the last index added.
    for (int t = 2400; t < 2700; ++t) want.push_back(t);
    // The outage was appended after 7000, while the scan below finds missing slots in rising
    // order; without the sort the two lists would differ.
    std::sort(want.begin(), want.end());
    for (int c = 1; c <= 3; ++c) {
        // Reads the channel as raw bytes and tests slot i at offset 4 * i for the exact missing
        // pattern, so no float conversion is involved.
        const std::string data = qt::read_file(d / ("STN_20200310." + std::to_string(c)));
        std::vector<int> missing;
        for (int i = 0; i < 7200; ++i)
            if (data.compare(4 * i, 4, M) == 0) missing.push_back(i);
        EXPECT_EQ(missing, want) << c;
    }
    // Four data sets with two exclamation marks each make 8, so no file was skipped and none was
    // announced twice.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '!'), 8); // Reading done! and Done! each
}

TEST(Run, InputDirectoryWithAndWithoutSlashAnnouncesTheSamePath)
{
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    // The hour, minute and second are single digits here, and the two records are a second apart,
    // the shortest span that still converts.
    qt::write_file(d / "in" / "20200309.dat", "h\n1 0 0 1 2 3\n1 0 1 1 2 3\n");
    auto a = qt::run_program({(d / "in").string(), d.str(), "S"}, d.path());
    // Writes over the data set of the first run. Comparing the whole of both outputs covers the
    // "Output:" path as well as the "Reading:" path.
    auto b = qt::run_program({(d / "in/").string(), d.str() + "/", "S"}, d.path());
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_NE(a.out.find("Reading: " + (d / "in/20200309.dat").string() + "\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Exit statuses

TEST(RunStatus, InputDirectoryThatCannotBeListed)
{
    qt::temp_dir d;
    qt::write_file(d / "plain", "x");
    // Each directory is given without a final slash, yet the message shows one: the slash is added
    // before the listing is tried. The reason is the system's text for the error.
    const std::pair<std::string, std::string> cases[] = {
        {(d / "missing").string(), "No such file or directory"},
        {(d / "plain").string(), "Not a directory"}};
    for (const auto& [dir, reason] : cases) {
        auto r = qt::run_program({dir, d.str(), "S"}, d.path());
        EXPECT_EQ(r.status, 1);
        // Nothing is announced before the listing succeeds, so stdout stays empty.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Cannot list the input directory " + dir + "/: " + reason + "\n");
    }
}

TEST(RunStatus, DirectoryWithoutMatchingFilesIsSilentSuccess)
{
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    // The contents of both files would convert, so only the names keep them out: one has the wrong
    // ending, the other is a digit short.
    qt::write_file(d / "in" / "20200309.txt", "h\n0 0 0 1 2 3\n0 0 1 1 2 3\n");
    qt::write_file(d / "in" / "2020030.dat", "h\n0 0 0 1 2 3\n0 0 1 1 2 3\n");
    auto r = qt::run_program({(d / "in").string(), d.str(), "S"}, d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Stops after the span report: stdout up to "Reading done!", stderr as given.
TEST(RunStatus, StopsOfTheRecordRules)
{
    // One input file that must be refused. The test body supplies the output common to all cases,
    // so a case holds only what differs, and its label appears in failure messages.
    struct C {
        const char* what;
        std::string content;
        std::string out_tail; // after "Reading done!\n"
        std::string err;      // {file} stands for the input path
    };
    // The time 00 61 00 still counts as the last record, because six tokens make a record; its end
    // time prints empty and is treated as not later than the start. In "too many records" the span
    // 0 to 1 s has two slots but three records arrive, so the run stops after "Sampling" and
    // before the sample count. The lines of "no line of six tokens" have seven, five and no
    // tokens.
    const C cases[] = {
        {"one record", "h\n00 00 05 1 2 3\n", "",
         "--- Start time : 09.03.2020 00:00:05.000\n--- End time: 09.03.2020 00:00:05.000\n"
         "End time <= start time!\n"},
        {"last before first", "h\n00 00 05 1 2 3\n00 00 04 1 2 3\n", "",
         "--- Start time : 09.03.2020 00:00:05.000\n--- End time: 09.03.2020 00:00:04.000\n"
         "End time <= start time!\n"},
        {"last time invalid", "h\n00 00 05 1 2 3\n00 61 00 1 2 3\n", "",
         "--- Start time : 09.03.2020 00:00:05.000\n--- End time: \n"
         "End time <= start time!\n"},
        {"too many records", "h\n00 00 00 1 2 3\n00 00 00 1 2 3\n00 00 01 1 2 3\n",
         "Sampling: 1s\n",
         "--- Start time : 09.03.2020 00:00:00.000\n--- End time: 09.03.2020 00:00:01.000\n"
         "The number of samples > than EndTime-StartTime\n"},
        {"no line of six tokens", "h\n00 00 00 1 2 3 4\n00 00 01 1 2\n\n", "",
         "No LEMI-424 record in {file}\n"},
        {"only a first line", "00 00 00 1 2 3\n", "", "No LEMI-424 record in {file}\n"},
        {"empty file", "", "", "No LEMI-424 record in {file}\n"},
        {"first time invalid", "h\nxx 00 00 1 2 3\n00 00 07 1 2 3\n", "",
         "--- Start time : \n--- End time: 09.03.2020 00:00:07.000\n"
         "The time of the first record does not parse in {file}\n"},
    };
    for (const auto& c : cases) {
        qt::temp_dir d;
        qt::fs::create_directory(d / "in");
        qt::fs::create_directory(d / "out");
        qt::write_file(d / "in" / "20200309.dat", c.content);
        auto r = qt::run_program({(d / "in").string(), (d / "out").string(), "S"}, d.path());
        const std::string file = (d / "in/20200309.dat").string();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "0% ..........\nReading: " + file + "\n20% ..........\nReading done!\n" +
                             c.out_tail)
            << c.what;
        // The braces are escaped because they are repetition marks in a regular expression. The
        // path is only known at run time, hence the placeholder in the table.
        EXPECT_EQ(r.err, std::regex_replace(c.err, std::regex("\\{file\\}"), file)) << c.what;
        // All these stops come before a data set is begun, so the output directory must still be
        // empty.
        EXPECT_TRUE(qt::fs::is_empty(d / "out")) << c.what;
    }
}

TEST(RunStatus, InputFileThatCannotBeOpened)
{
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    // The link points to a name that does not exist: the directory lists it, but opening it fails.
    // This also fails for root, which taking away read permission would not.
    qt::fs::create_symlink(d / "nowhere", d / "in" / "20200309.dat");
    auto r = qt::run_program({(d / "in").string(), d.str(), "S"}, d.path());
    EXPECT_EQ(r.status, 1);
    // The announcement comes before the open, and "20%" only after a successful read, so the
    // output ends at the "Reading:" line.
    EXPECT_EQ(r.out, "0% ..........\nReading: " + (d / "in/20200309.dat").string() + "\n");
    EXPECT_EQ(r.err, "\n  Error opening LEMI-424 txt file \n");
}

TEST(RunStatus, FolderWithAFittingNameHoldsNoRecord)
{
    qt::temp_dir d;
    // A folder passes the name filter and can be opened, but yields no bytes, so the run ends with
    // the same message as for an empty file.
    qt::fs::create_directories(d / "in" / "20200309.dat");
    auto r = qt::run_program({(d / "in").string(), d.str(), "S"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No LEMI-424 record in " + (d / "in/20200309.dat").string() + "\n");
}

TEST(RunStatus, OutputDataSetCannotBeCreated)
{
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    qt::write_file(d / "in" / "20200309.dat", "h\n00 00 00 1 2 3\n00 00 02 1 2 3\n");
    // The output directory does not exist, and the last check makes sure that the program does not
    // create it.
    auto r = qt::run_program({(d / "in").string(), (d / "missing").string(), "S"}, d.path());
    EXPECT_EQ(r.status, 1);
    // The records at 0 s and 2 s give three slots. The output ends at that count, so the "Output:"
    // line is printed only once the data set could be created.
    EXPECT_EQ(r.out, "0% ..........\nReading: " + (d / "in/20200309.dat").string() +
                         "\n20% ..........\nReading done!\nSampling: 1s\nNumber of samples: 3\n");
    EXPECT_EQ(r.err, "--- Start time : 09.03.2020 00:00:00.000\n"
                     "--- End time: 09.03.2020 00:00:02.000\n"
                     "Blad utworzenia zbioru bvx : " +
                         (d / "missing/S_20200309").string() + "\nNo such file or directory\n");
    EXPECT_FALSE(qt::fs::exists(d / "missing"));
}

// A folder in the way at one of the final names: the data set is built, but
// it cannot be put in place. No "Done!", the message and the system's reason,
// status 1, the folder and the earlier data set's other files untouched, and
// nothing else left behind (the files that cannot be written at all, a full
// disk, are in test_quillon_replace.cpp).
TEST(RunStatus, DataThatCannotBeWritten)
{
    // Each of the four final names is blocked in turn, since a failure at a later file must not
    // leave earlier ones already replaced.
    const char* const blocked[] = {"S_20200309.1", "S_20200309.2", "S_20200309.3",
                                   "S_20200309.bvx"};
    for (const char* name : blocked) {
        qt::temp_dir d;
        qt::fs::create_directory(d / "in");
        qt::fs::create_directory(d / "out");
        std::string content = "h\n";
        // Sixty records make channel files of 240 bytes. The second input has two records and
        // other values, so any file replaced by mistake differs in both size and content.
        for (int s = 0; s < 60; ++s) content += "00 00 " + std::to_string(s) + " 1 2 3\n";
        qt::write_file(d / "in" / "20200309.dat", content);
        // The earlier data set, then a folder in place of one of its files.
        ASSERT_EQ(
            qt::run_program({(d / "in").string(), (d / "out").string(), "S"}, d.path()).status, 0);
        qt::write_file(d / "in" / "20200309.dat", "h\n00 00 00 4 5 6\n00 00 01 4 5 6\n");
        // File names mapped to contents, taken between the two runs. The blocked name is left out
        // because a folder is about to take its place and cannot be read as a file.
        std::map<std::string, std::string> before;
        for (const auto& e : qt::fs::directory_iterator(d / "out"))
            before[e.path().filename()] = qt::read_file(e.path());
        before.erase(name);
        qt::fs::remove(d / "out" / name);
        // The entry inside makes the folder non-empty, so a plain remove or a rename over it
        // cannot succeed; its survival is checked at the end.
        qt::fs::create_directories(d / "out" / name / "x");
        auto r = qt::run_program({(d / "in").string(), (d / "out").string(), "S"}, d.path());
        const std::string what = std::string(name) + " folder";
        EXPECT_EQ(r.status, 1) << what;
        // The "Output:" line is already out when the failure happens; only "Done!" is missing.
        EXPECT_EQ(r.out, "0% ..........\nReading: " + (d / "in/20200309.dat").string() +
                             "\n20% ..........\nReading done!\nSampling: 1s\n"
                             "Number of samples: 2\nOutput: " +
                             (d / "out/S_20200309").string() + "\n")
            << what;
        EXPECT_EQ(r.err, "--- Start time : 09.03.2020 00:00:00.000\n"
                         "--- End time: 09.03.2020 00:00:01.000\n"
                         "Data writing error\nIs a directory\n")
            << what;
        std::map<std::string, std::string> after;
        for (const auto& e : qt::fs::directory_iterator(d / "out"))
            if (e.path().filename() != name) after[e.path().filename()] = qt::read_file(e.path());
        // Comparing the maps covers names as well as contents: a leftover temporary file, a lost
        // file or a changed byte all make them differ.
        EXPECT_EQ(after, before) << what;
        EXPECT_TRUE(qt::fs::exists(d / "out" / name / "x")) << what;
    }
}

TEST(RunStatus, RunStopsAtTheFirstFailure)
{
    qt::temp_dir d;
    qt::fs::create_directory(d / "in");
    qt::fs::create_directory(d / "out");
    qt::write_file(d / "in" / "20200309.dat", "h\n00 00 00 1 2 3\n00 00 02 1 2 3\n");
    // A single record gives an end time equal to the start, which stops the run, while the file of
    // the day before converts normally.
    qt::write_file(d / "in" / "20200310.dat", "h\n00 00 05 1 2 3\n");
    auto r = qt::run_program({(d / "in").string(), (d / "out").string(), "S"}, d.path());
    EXPECT_EQ(r.status, 1);
    // Only the end of stderr is compared, because the span of the good file may or may not stand
    // before it, depending on the listing order.
    EXPECT_TRUE(r.err.ends_with("End time <= start time!\n"));
    // The failing file is the last one announced, whatever the listing order.
    const auto last = r.out.rfind("Reading: ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(r.out.substr(last),
              "Reading: " + (d / "in/20200310.dat").string() + "\n20% ..........\nReading done!\n");
    // If the good file was announced at all, it came before the failing one. Its finished data set
    // must then outlive the failure; otherwise the run stopped before reaching it and no header
    // may exist.
    const bool good_first = r.out.find("20200309") != std::string::npos;
    EXPECT_EQ(qt::fs::exists(d / "out" / "S_20200309.bvx"), good_first);
}
