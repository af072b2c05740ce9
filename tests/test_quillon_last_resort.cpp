// The converter's last resort: an exception that nothing expects ends the
// run with one line naming what it was doing on which folder or file, and
// status 1; the exception's own text never reaches the user. Running out of
// memory keeps its own line. An exception comes from every allocation in
// turn (allocation_fault.h).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "allocation_fault.h"
#include "converter/quillon.h"
#include "quillon_testing.h"

namespace {

// Two day files, one with a value that is not a number (read a second time
// for the count).
void write_input(const std::string& in)
{
    std::string a = "LEMI-424 2020-03-09\n", b = "LEMI-424 2020-03-10\n";
    for (int s = 0; s < 40; ++s) {
        char line[64];
        std::snprintf(line, sizeof line, "00 00 %02d  20778.9 1395.9 45439.3\n", s);
        a += line;
        b += s == 20 ? "00 00 20  abc 1395.9 45439.3\n" : line;
    }
    qt::write_file(in + "/20200309.dat", a);
    qt::write_file(in + "/20200310.dat", b);
}

TEST(quillon_last_resort, EveryStepFailsWithOneLineNamingItsFile)
{
    qt::temp_dir dir;
    const std::string in = (dir / "in").string();
    qt::fs::create_directory(in);
    write_input(in);
    const std::regex last_resort("quillon: unexpected internal error while "
                                 "(reading the arguments|listing|reading|writing)( (.*))?\n");
    std::set<std::string> named;
    long named_at = 0;
    auto run_at = [&](long k, bool bad_alloc, qt::run_result& r) {
        // A folder of its own for each run: a run that fails while its work
        // folder is set up leaves it behind for the next run to remove, once
        // this process, which still holds its lock, has ended.
        const std::string out = (dir / std::to_string(k)).string() + (bad_alloc ? "m" : "");
        qt::fs::create_directory(out);
        qt::capture o, e;
        const std::string args[] = {"quillon", in, out, "STN"};
        const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str()};
        fault_as_bad_alloc = bad_alloc;
        fault_countdown = k;
        r.status = quillon::run_guarded(quillon::run, 4, argv, o.file(), e.file());
        const bool reached = fault_countdown == 0;
        fault_countdown = 0;
        r.out = o.text();
        r.err = e.text();
        return reached ? out : std::string();
    };
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        qt::run_result r;
        const std::string out = run_at(k, false, r);
        if (out.empty()) break;
        // The data sets of the files before stay; the line after the last
        // message of the run is the only trace of the exception.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        EXPECT_EQ(r.err.find(fault_text), std::string::npos) << r.err;
        if (r.status == 0) continue;
        ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
        const std::size_t cut = r.err.rfind('\n', r.err.size() - 2);
        const std::string last = r.err.substr(cut == std::string::npos ? 0 : cut + 1);
        std::smatch m;
        if (!std::regex_match(last, m, last_resort) || m[1] == "reading the arguments") continue;
        const std::set<std::string> files = {in + "/", in + "/20200309.dat", in + "/20200310.dat",
                                             out + "/STN_20200309", out + "/STN_20200310"};
        EXPECT_EQ(files.count(m[3]), 1u) << r.err;
        // Named by what it is, whichever run's folder.
        named.insert(m[1].str() + " " + m[3].str().substr(m[3].str().rfind('/') + 1));
        if (named_at == 0) named_at = k;
    }
    // The note follows the work: the folder listed, each file read, each
    // data set written.
    EXPECT_EQ(named,
              (std::set<std::string>{"listing ", "reading 20200309.dat", "reading 20200310.dat",
                                     "writing STN_20200309", "writing STN_20200310"}));
    // Running out of memory at such a step keeps its own line.
    ASSERT_GT(named_at, 0);
    qt::run_result r;
    ASSERT_FALSE(run_at(named_at, true, r).empty());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("quillon: out of memory\n")) << r.err;
}

} // namespace
