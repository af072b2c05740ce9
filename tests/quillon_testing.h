// Helpers for the converter's tests: temporary folders, files, running the
// built program with its output captured, and in-process runs of the driver.
#ifndef QUILLON_TESTS_QUILLON_TESTING_H
#define QUILLON_TESTS_QUILLON_TESTING_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/temp_folder.h"

namespace qt {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the scope.
class temp_dir : public temp_folder {
public:
    temp_dir() : temp_folder("quillon-test") {}
    std::string str() const { return path().string(); }
    fs::path operator/(const std::string& name) const { return path() / name; }
};

inline void write_file(const fs::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

inline std::string read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct run_result {
    int status = -1;
    std::string out, err;
};

// Runs the built program with args (without the program name), standard
// output and error captured in files of scratch. A file_size_limit >= 0 makes
// a full disk: no file of the program may grow beyond that many bytes
// (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write fails with EFBIG).
// An alarm_seconds > 0 ends a run that blocks with SIGALRM (status 128 + 14).
inline run_result run_program(const std::vector<std::string>& args, const fs::path& scratch,
                              long long file_size_limit = -1, unsigned alarm_seconds = 0)
{
    const std::string out_path = (scratch / "stdout.txt").string();
    const std::string err_path = (scratch / "stderr.txt").string();
    std::vector<std::string> all{QUILLON_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) ::_exit(127);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (file_size_limit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{static_cast<rlim_t>(file_size_limit),
                             static_cast<rlim_t>(file_size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(127);
        }
        if (alarm_seconds > 0) {
            std::signal(SIGALRM, SIG_DFL);
            ::alarm(alarm_seconds); // survives exec
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    run_result r;
    int ws = 0;
    if (pid < 0 || ::waitpid(pid, &ws, 0) != pid) return r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

// Captures what is written to a FILE* in memory.
class capture {
public:
    capture() : f_(::open_memstream(&buf_, &size_)) {}
    ~capture()
    {
        if (f_ != nullptr) std::fclose(f_);
        std::free(buf_);
    }
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;
    std::FILE* file() { return f_; }
    std::string text()
    {
        std::fflush(f_);
        return std::string(buf_, size_);
    }

private:
    char* buf_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* f_;
};

// Little-endian bytes of a single-precision value.
inline std::string f4(float v)
{
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

// The missing sample of an "f4" channel.
inline const std::string f4_missing("\x99\x76\x16\x7f", 4);

// The bits of a double, to compare values exactly (-0 and +0 apart).
inline std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// Formatted stream input in the classic locale: the reading that str2double
// has to reproduce (0 when nothing converts, +-DBL_MAX beyond the range).
inline double stream_double(const std::string& s)
{
    std::istringstream is(s);
    is.imbue(std::locale::classic());
    double v = 0;
    is >> v;
    return v;
}

// The header text the converter writes for one data set.
inline std::string header_text(const std::string& base, const std::string& site,
                               const std::string& date, int length)
{
    std::string h =
        "#bvxTXT0\n[info]\n version{100}\n date{" + date + "}\n sampling{1s}\n length{" +
        std::to_string(length) + "}\n channels{3}\n site{" + site +
        "}\n latitude{}\n longitude{}\n height{}\n comment*{LEMI-025 }\n file{" + base + "}\n";
    const char* names[3] = {"X", "Y", "Z"};
    for (int c = 1; c <= 3; ++c) {
        h += "[channel]\n offset{0}\n length{" + std::to_string(length) + "}\n channel{" +
             std::to_string(c) + "}\n name{" + names[c - 1] +
             "}\n unit{nT}\n sensitivity{1}\n scale{1}\n base{0}\n rotation{0}\n delay{0s}\n "
             "code{f4}\n comment*{}\n file{" +
             base + "." + std::to_string(c) + "}\n";
    }
    h += "[]\n";
    return h;
}

} // namespace qt

#endif
