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

// A child started by start(), to be ended by finish(): its process id and
// the files that take its standard output and error.
struct started {
    pid_t pid = -1;
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
};

// Starts body() in a child under the limits; its return value is the exit
// status. The caller may signal the child (started::pid) before finish().
template <class Body> started start(const limits& lim, Body body)
{
    started s;
    s.out = std::tmpfile();
    s.err = std::tmpfile();
    if (s.out == nullptr || s.err == nullptr) return s;
    std::fflush(stdout);
    std::fflush(stderr);
    s.pid = ::fork();
    if (s.pid == 0) {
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
        ::dup2(::fileno(s.out), 1);
        ::dup2(::fileno(s.err), 2);
        const int rc = body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(rc);
    }
    return s;
}

// Waits for a started child: how it ended and what it wrote.
inline result finish(started& s)
{
    result r;
    int st = 0;
    if (s.pid > 0 && ::waitpid(s.pid, &st, 0) == s.pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    if (s.out != nullptr) r.out = read_all(s.out);
    if (s.err != nullptr) r.err = read_all(s.err);
    s = started{};
    return r;
}

// Runs body() in a child under the limits; its return value is the exit
// status.
template <class Body> result run(const limits& lim, Body body)
{
    started s = start(lim, body);
    return finish(s);
}

// Starts a program (argv[0] its path) in a child under the limits, with the
// entries of env ("NAME=VALUE") added to its environment, and SIGINT and
// SIGTERM at their default disposition whatever the test runner set.
inline started start_program(const limits& lim, const std::vector<std::string>& argv,
                             const std::vector<std::string>& env = {})
{
    return start(lim, [&] {
        for (const std::string& e : env) {
            const std::size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        return 127;
    });
}

// Runs a program (argv[0] its path) in a child under the limits.
inline result program(const limits& lim, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {})
{
    started s = start_program(lim, argv, env);
    return finish(s);
}

#ifdef QUILLON_FS_SHIM
// The environment that preloads tests/fs_shim.cpp into a program: its calls
// logged to `log` (when not ""), each rename slowed by rename_us.
inline std::vector<std::string> shim_env(const std::string& log, unsigned rename_us = 0)
{
    std::vector<std::string> env{"LD_PRELOAD=" QUILLON_FS_SHIM, "QUILLON_SHIM_LOG=" + log};
    if (rename_us > 0) env.push_back("QUILLON_SHIM_RENAME_US=" + std::to_string(rename_us));
    // A sanitized program wants its runtime first; the shim comes before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0");
    return env;
}
#endif

} // namespace child

#endif
