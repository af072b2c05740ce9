// A temporary folder for a fuzz target that no run leaves behind: a normal
// end of the run removes it, and a folder of a run that was killed or
// crashed is removed by the next run of a target that uses this. Each folder
// is locked (flock on the folder itself) for as long as its process lives, so
// a folder whose lock can be taken has no owner left; process ids decide
// nothing.
#ifndef QUILLON_FUZZ_FUZZ_TEMP_H
#define QUILLON_FUZZ_FUZZ_TEMP_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fuzz_temp {

// Removes the folders /tmp/PREFIX-* whose owner is gone.
inline void sweep(const std::string& prefix)
{
    DIR* d = ::opendir("/tmp");
    if (d == nullptr) return;
    const std::string want = prefix + "-";
    while (const dirent* e = ::readdir(d)) {
        if (std::string(e->d_name).rfind(want, 0) != 0) continue;
        const std::string path = std::string("/tmp/") + e->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        ::close(fd);
    }
    ::closedir(d);
}

// The folder /tmp/PREFIX-XXXXXX of this process, made at the first call.
inline const std::string& folder(const char* prefix)
{
    static const std::string path = [prefix] {
        sweep(prefix);
        // Made under a name the sweep does not look at, locked, then renamed:
        // no other run can take the lock of a folder in use.
        std::string init = std::string("/tmp/.") + prefix + "-XXXXXX";
        if (::mkdtemp(init.data()) == nullptr) std::abort();
        const int fd = ::open(init.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) std::abort();
        std::string final = std::string("/tmp/") + prefix + init.substr(init.size() - 7);
        if (::rename(init.c_str(), final.c_str()) != 0) std::abort();
        // The descriptor stays open: it holds the lock until the process ends.
        // The name is kept where no destructor reaches it before the exit
        // handler runs.
        static char name[64];
        if (final.size() >= sizeof name) std::abort();
        final.copy(name, final.size());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(name, ec);
        });
        return final;
    }();
    return path;
}

} // namespace fuzz_temp

#endif
