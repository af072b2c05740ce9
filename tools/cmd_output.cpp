#include "tools/cmd_output.h"
#include "tools/cmd_doing.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bt {

namespace {

// The temporary file being written, for SIGINT and SIGTERM to remove (where
// their disposition is the default) before the program ends with the signal.
char watched[4096];
volatile sig_atomic_t watching = 0;

extern "C" void drop_watched(int sig)
{
    if (watching != 0) ::unlink(watched);
    ::raise(sig); // the handler is reset: the signal ends the program on return
}

void watch(const std::string& temp)
{
    watching = 0;
    if (temp.size() >= sizeof watched) return;
    std::memcpy(watched, temp.c_str(), temp.size() + 1);
    watching = 1;
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = drop_watched;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &sa, nullptr);
    }
}

} // namespace

output::~output()
{
    discard();
}

void output::discard()
{
    if (f_ != nullptr && own_) std::fclose(f_);
    f_ = nullptr;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (!temp_.empty()) watching = 0;
    temp_.clear();
}

namespace {

// The temporary file beside final: ".NAME.XXXXXX", with the mode of the file
// it replaces, or of a new file. Its descriptor, or -1 with errno set.
int make_temp(const std::string& final, std::string& temp)
{
    const std::size_t cut = final.rfind('/');
    const std::string folder = cut == std::string::npos ? "" : final.substr(0, cut + 1);
    const std::string base = cut == std::string::npos ? final : final.substr(cut + 1);
    temp = folder + "." + (base.size() > 200 ? base.substr(0, 200) : base) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return -1;
    struct stat st;
    mode_t mode;
    if (::stat(final.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    return fd;
}

} // namespace

bool output::open(const std::string& path, std::string& reason)
{
    name_ = path == "-" ? "standard output" : path;
    doing("writing", name_);
    if (path == "-") {
        f_ = stdout;
        own_ = false;
        return true;
    }
    if (names_regular_file(path)) {
        final_ = path;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            if (char* real = ::realpath(path.c_str(), nullptr)) {
                final_ = real;
                std::free(real);
            }
        }
        // No signal between making the temporary file and watching it.
        sigset_t hold, old;
        sigemptyset(&hold);
        sigaddset(&hold, SIGINT);
        sigaddset(&hold, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &hold, &old);
        struct unblock {
            sigset_t* s;
            ~unblock() { ::pthread_sigmask(SIG_SETMASK, s, nullptr); }
        } unblock_at_end{&old};
        const int fd = make_temp(final_, temp_);
        if (fd < 0) {
            reason = std::strerror(errno);
            temp_.clear();
            return false;
        }
        f_ = ::fdopen(fd, "wb");
        if (f_ == nullptr) {
            reason = std::strerror(errno);
            ::close(fd);
            discard();
            return false;
        }
        own_ = true;
        watch(temp_);
        return true;
    }
    f_ = std::fopen(path.c_str(), "wb");
    if (f_ == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    own_ = true;
    return true;
}

void output::raw(const char* p, std::size_t n)
{
    if (err_ != 0 || f_ == nullptr || n == 0) return;
    if (std::fwrite(p, 1, n, f_) != n) err_ = errno != 0 ? errno : EIO;
}

void output::flush_buf()
{
    raw(buf_, used_);
    used_ = 0;
}

bool output::close(std::string& reason)
{
    if (f_ == nullptr) return err_ == 0;
    flush_buf();
    if (std::fflush(f_) != 0 && err_ == 0) err_ = errno != 0 ? errno : EIO;
    if (std::ferror(f_) && err_ == 0) err_ = EIO;
    if (own_ && std::fclose(f_) != 0 && err_ == 0) err_ = errno != 0 ? errno : EIO;
    f_ = nullptr;
    if (err_ != 0) {
        reason = std::string("write error: ") + std::strerror(err_);
        discard();
        return false;
    }
    if (!temp_.empty()) {
        if (::rename(temp_.c_str(), final_.c_str()) != 0) {
            reason = std::string("cannot replace the file: ") + std::strerror(errno);
            discard();
            return false;
        }
        temp_.clear();
        watching = 0;
    }
    return true;
}

bool names_regular_file(const std::string& path)
{
    // A regular file (also through a link, which stays) or a new name gets a
    // temporary file; anything else is written as it is, and so are names
    // under /dev and /proc (/dev/stdout redirected to a file is that file).
    if (path == "-" || path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    return errno == ENOENT && ::lstat(path.c_str(), &st) != 0;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string path_join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string base_name(const std::string& path)
{
    const std::size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

} // namespace bt
