// A library the tests preload (LD_PRELOAD) into the built programs to watch
// and slow the calls that put data sets in place, seen from outside the code
// that makes them:
//   QUILLON_SHIM_LOG=FILE         appends one line per call to FILE:
//                                 "rename FROM TO", "fsync PATH",
//                                 "fdatasync PATH", "sync_file_range PATH",
//                                 "mkdir PATH", "rmdir PATH", "unlink PATH"
//                                 (a descriptor's PATH as /proc/self/fd tells);
//   QUILLON_SHIM_RENAME_US=N      sleeps N microseconds before every rename.
// Not a test program itself (no test_ prefix): tests/CMakeLists.txt builds it
// as a module and hands its path to the tests as QUILLON_FS_SHIM. The calls
// that the C library declares as not throwing are defined so here too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class F> F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void note(const std::string& line)
{
    const char* log = std::getenv("QUILLON_SHIM_LOG");
    if (log == nullptr || *log == '\0') return;
    const int saved = errno;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string l = line + "\n";
        if (::write(fd, l.data(), l.size()) < 0) {
        }
        ::close(fd);
    }
    errno = saved;
}

std::string fd_path(int fd)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "fd:" + std::to_string(fd);
}

// Absolute, as /proc gives descriptors' paths.
std::string absolute(const char* path)
{
    if (path[0] == '/') return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) noexcept
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if (const char* us = std::getenv("QUILLON_SHIM_RENAME_US")) ::usleep(std::atoi(us));
    const int r = real(from, to);
    if (r == 0) note("rename " + absolute(from) + " " + absolute(to));
    return r;
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int r = real(fd);
    if (r == 0) note("fsync " + fd_path(fd));
    return r;
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    const int r = real(fd);
    if (r == 0) note("fdatasync " + fd_path(fd));
    return r;
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags)
{
    static const auto real = next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    const int r = real(fd, offset, nbytes, flags);
    if (r == 0) note("sync_file_range " + fd_path(fd));
    return r;
}

int mkdir(const char* path, mode_t mode) noexcept
{
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    const int r = real(path, mode);
    if (r == 0) note("mkdir " + absolute(path));
    return r;
}

int rmdir(const char* path) noexcept
{
    static const auto real = next<int (*)(const char*)>("rmdir");
    const int r = real(path);
    if (r == 0) note("rmdir " + absolute(path));
    return r;
}

int unlink(const char* path) noexcept
{
    static const auto real = next<int (*)(const char*)>("unlink");
    const int r = real(path);
    if (r == 0) note("unlink " + absolute(path));
    return r;
}

} // extern "C"
