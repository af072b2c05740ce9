// Helpers for bvxtool's tests: a temporary folder, running a subcommand in
// this process or a built program in a child with its standard output and
// error captured, and small data sets written with the data-file library's
// writer.
#ifndef QUILLON_TESTS_BVXTOOL_TESTING_H
#define QUILLON_TESTS_BVXTOOL_TESTING_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "datafile/bvx.h"
#include "tools/bvxtool.h"
#include "testsupport/temp_folder.h"

namespace btt {

namespace fs = std::filesystem;

const double missing = std::numeric_limits<double>::quiet_NaN();

class temp_dir : public temp_folder {
public:
    temp_dir() : temp_folder("bvxtool-test") {}
    std::string operator/(const std::string& name) const { return (path() / name).string(); }
};

inline std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void spit(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> r;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);) r.push_back(l);
    return r;
}

struct result {
    int rc = -1;
    std::string out, err;
};

// Runs a subcommand in this process with stdout and stderr captured.
inline result run(int (*cmd)(const bvxtool_args&), const bvxtool_args& args)
{
    result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    r.rc = cmd(args);
    std::fflush(stdout);
    std::fflush(stderr);
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

// Runs a program with standard output to out_path (or captured), standard
// error captured.
inline result exec(const std::vector<std::string>& argv_in, const temp_dir& dir,
                   const std::string& out_path = "")
{
    const std::string out = out_path.empty() ? dir / "stdout" : out_path;
    const std::string err = dir / "stderr";
    std::vector<std::string> all = argv_in;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) ::_exit(127);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    result r;
    int ws = 0;
    if (pid < 0 || ::waitpid(pid, &ws, 0) != pid) return r;
    r.rc = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (out_path.empty()) r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

struct channel_spec {
    int number;
    std::string name;
    std::string unit;
    int code;
    int offset;
    double scale, sensitivity, base;
    std::vector<double> values; // NaN: missing
};

// Writes a data set at path (without ".bvx"); date as DT::date::set reads it.
inline void write_dataset(const std::string& path, const std::string& date,
                          std::int64_t sampling_us, const std::string& site,
                          const std::vector<channel_spec>& chans, const std::string& latitude = "",
                          const std::string& longitude = "", const std::string& height = "",
                          const std::string& comment = "")
{
    bvx d;
    ASSERT_TRUE(d.create(path));
    ASSERT_TRUE(d.date.set(date)) << date;
    d.sampling.us = sampling_us;
    d.site = site;
    d.latitude = latitude;
    d.longitude = longitude;
    d.height = height;
    d.comment = comment;
    int length = 0;
    for (const channel_spec& s : chans) {
        chan* c = d.add(s.number, s.code, s.offset);
        ASSERT_NE(c, nullptr);
        c->name = s.name;
        c->unit = s.unit;
        c->scale = s.scale;
        c->sensitivity = s.sensitivity;
        c->base = s.base;
        if (!s.values.empty()) {
            ASSERT_LE(d.write(s.number, static_cast<int>(s.values.size()), s.values.data()), 0);
        }
        length = std::max(length, s.offset + static_cast<int>(s.values.size()));
    }
    d.length = length;
    ASSERT_TRUE(d.close());
}

// The small data set whose exports the tests work out by hand: four seconds
// across midnight, three channels of three types, each with gaps.
//   index  time (UTC)            X (f4)     Y (u2, k 0.5, base 1000)  Z, total (u3, k 0.01)
//   0      2020-03-09 23:59:58   20778.96   (before its file)          0.07
//   1      2020-03-09 23:59:59   missing    1000                       -12.34
//   2      2020-03-10 00:00:00   -0.5       1000.5                     (after its file)
//   3      2020-03-10 00:00:01   0.001      missing                    (after its file)
inline void write_small(const std::string& path)
{
    write_dataset(path, "09.03.2020 23:59:58", 1000000, "stn",
                  {{1, "X", "nT", 3, 0, 1, 1, 0, {20778.96, missing, -0.5, 0.001}},
                   {2, "Y", "nT", 0, 1, 0.5, 1, 1000, {1000, 1000.5, missing}},
                   {3, "Z, total", "nT", 1, 0, 0.01, 1, 0, {0.07, -12.34}}},
                  "45.125", "-3.5", "120");
}

} // namespace btt

#endif
