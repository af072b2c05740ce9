// Running a piece of a test, or a built program, in a forked child with
// resource limits and its standard output and error captured: a fault (a
// hang, an abort, running out of memory or of file size) stays in the child,
// and the test reads how it ended.
#ifndef QUILLON_TESTS_CHILD_PROCESS_H
#define QUILLON_TESTS_CHILD_PROCESS_H

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The address-space limit cannot be tested under AddressSanitizer, which
// reserves terabytes of address space for itself.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_TEST_ASAN 1
#endif
#endif
#ifndef QUILLON_TEST_ASAN
#define QUILLON_TEST_ASAN 0
#endif

namespace child {

struct limits {
    rlim_t address_space = 0; // bytes; 0 none
    rlim_t file_size = 0;     // bytes; 0 none (SIGXFSZ is ignored: writes fail)
    rlim_t open_files = 0;    // 0 none
    unsigned seconds = 30;    // SIGALRM ends a child that hangs
};

struct result {
    int status = -1; // exit status, or 128 + the signal that ended the child
    std::string out, err;
};

inline std::string read_all(std::FILE* f)
{
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Runs body() in a child under the limits; its return value is the exit
// status.
template <class Body> result run(const limits& lim, Body body)
{
    result r;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) return r;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        auto set = [](int what, rlim_t v) {
            if (v == 0) return;
            const rlimit rl{v, v};
            if (::setrlimit(what, &rl) != 0) ::_exit(125);
        };
        set(RLIMIT_AS, lim.address_space);
        set(RLIMIT_FSIZE, lim.file_size);
        set(RLIMIT_NOFILE, lim.open_files);
        ::alarm(lim.seconds);
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(err), 2);
        const int rc = body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(rc);
    }
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    r.out = read_all(out);
    r.err = read_all(err);
    return r;
}

// Runs a program (argv[0] its path) in a child under the limits.
inline result program(const limits& lim, const std::vector<std::string>& argv)
{
    return run(lim, [&] {
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        return 127;
    });
}

} // namespace child

#endif
