// Putting finished data sets in place: work folders, the replace under a lock
// per data set, making it durable, recovery of an interrupted replace, the
// staged write, and the signal clean-up. The protocol and its invariant are
// described in bvx_place.h.
#include "datafile/bvx_place.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datafile/bvx.h"

namespace {

const char work_prefix[] = ".quillon-work-";
const char work_lock[] = "lock";
const char lock_suffix[] = ".bvx-lock";
const char replace_suffix[] = ".bvx-replace";
const char hashed_prefix[] = ".quillon-";
const char list_name[] = ".new";
const char list_part[] = ".new.part";
const char header_ext[] = ".bvx";
// The longest folder entry name the common file systems allow.
constexpr std::size_t name_max = 255;
// A list of new data files longer than this is not one this unit wrote.
constexpr std::size_t max_list = 1 << 20;

std::atomic<bvx_step_hook> step_hook{nullptr};
std::atomic<bool> durable{true};

void step(int s, const std::string& path)
{
    if (bvx_step_hook h = step_hook.load()) h(s, path.c_str());
}

std::string join(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void split(const std::string& path, std::string& folder, std::string& base)
{
    const std::size_t p = path.rfind('/');
    folder = p == std::string::npos ? std::string() : path.substr(0, p + 1);
    base = p == std::string::npos ? path : path.substr(p + 1);
}

const char* dir_arg(const std::string& folder)
{
    return folder.empty() ? "." : folder.c_str();
}

bool plain_name(const std::string& n)
{
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\0') == std::string::npos;
}

// A data file of data set `name` as this library names them: name.<channel>.
bool data_file_of(const std::string& file, const std::string& name)
{
    if (file.size() <= name.size() + 1 || file.compare(0, name.size(), name) != 0 ||
        file[name.size()] != '.')
        return false;
    std::size_t i = name.size() + 1;
    if (file[i] == '-') ++i;
    if (i == file.size()) return false;
    for (; i < file.size(); ++i)
        if (file[i] < '0' || file[i] > '9') return false;
    return true;
}

// ".NAME" + suffix, or a hashed stand-in when that is too long for an entry.
std::string side_name(const std::string& name, const char* suffix)
{
    std::string s = "." + name + suffix;
    if (s.size() <= name_max) return s;
    std::uint64_t h = 14695981039346656037u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211u;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(hashed_prefix) + hex + suffix;
}

// Whether an entry name has the form of a hashed side name.
bool hashed_side_name(const std::string& n, const char* suffix)
{
    const std::size_t p = sizeof hashed_prefix - 1, s = std::strlen(suffix);
    if (n.size() != p + 16 + s || n.compare(0, p, hashed_prefix) != 0 ||
        n.compare(p + 16, s, suffix) != 0)
        return false;
    for (std::size_t i = p; i < p + 16; ++i)
        if (!((n[i] >= '0' && n[i] <= '9') || (n[i] >= 'a' && n[i] <= 'f'))) return false;
    return true;
}

bool ends_with(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

int last_error(int fallback = EIO)
{
    return errno != 0 ? errno : fallback;
}

// Notes where a failure happened; returns its errno value.
int fail(std::string& where, const std::string& path, int e)
{
    where = path;
    return e;
}

bool exists(const std::string& path, struct stat& st)
{
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder other than "." and ".."; false when it cannot be read.
bool list(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    // Closed however the listing ends (running out of memory, say).
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir_arg(folder)), ::closedir);
    if (d == nullptr) return false;
    while (dirent* e = ::readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    return true;
}

// Removes a folder that holds files only (this unit's folders). 0 or errno.
int remove_flat(const std::string& folder, const char* last = nullptr)
{
    std::vector<std::string> names;
    if (!list(folder, names)) return errno == ENOENT ? 0 : last_error();
    for (const std::string& n : names)
        if (last == nullptr || n != last) ::unlink(join(folder, n).c_str());
    if (last != nullptr) ::unlink(join(folder, last).c_str());
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return last_error();
    return 0;
}

// Opens a file that must be a regular one, without blocking: a FIFO or a
// device is refused (ENODEV) without being opened, or, should it take the
// name meanwhile, once opened without waiting. fd, or -1 with errno.
int open_regular(const std::string& path, int flags)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        const int e = last_error();
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------------------
// Durability

// Syncs a folder's entries. A file system that cannot sync folders (EINVAL)
// counts as done.
int sync_folder(const std::string& folder)
{
    if (!durable.load()) return 0;
    const int fd = ::open(dir_arg(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    int e = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        if (errno != EINVAL) e = last_error();
        break;
    }
    ::close(fd);
    if (e == 0) step(bvx_step_folder, folder);
    return e;
}

// Puts complete files on the disk: the write-back of each is started first,
// then each is waited for once. 0 or errno with `where`.
int sync_files(const std::vector<std::string>& paths, std::string& where)
{
    if (!durable.load()) return 0;
    std::vector<int> fds;
    int e = 0;
    for (const std::string& p : paths) {
        const int fd = open_regular(p, O_RDONLY);
        if (fd < 0) {
            e = fail(where, p, last_error());
            break;
        }
        fds.push_back(fd);
#ifdef SYNC_FILE_RANGE_WRITE
        // Only a start: what fails shows in the wait below.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        while (e == 0 && ::fdatasync(fds[i]) != 0)
            if (errno != EINTR) e = fail(where, paths[i], last_error());
        if (e == 0) step(bvx_step_synced, paths[i]);
        ::close(fds[i]);
    }
    return e;
}

// ---------------------------------------------------------------------------
// Signals.
//
// What the handlers remove: per open work folder, its path, its lock file and
// the paths (without extension) of the data sets being built there, all
// prepared before a signal can need them. Stretches that a handler must not
// end (a replace, a recovery, making a work folder) are "quiet": the signals
// are held back on their thread and they are counted, so that a handler on
// another thread leaves the ending to the last thread that leaves one.

constexpr int max_works = 8;
constexpr int max_names = 16;
constexpr int max_channel = 999;

struct sig_work {
    char dir[4096];
    char lock[4096];
    char names[max_names][4096];
    volatile sig_atomic_t name_used[max_names];
};

std::atomic<sig_work*> sig_works[max_works];
std::mutex sig_mutex;

std::atomic<int> quiet_threads{0}; // threads in a quiet stretch
std::atomic<int> ending{0};        // the signal that is to end the process, 0 none

bool copy_path(char (&to)[4096], const std::string& from)
{
    if (from.size() >= sizeof to - 16) return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

// Async-signal-safe: unlinks base + ext for ".bvx" and ".0" ... ".999".
void unlink_set(const char* base)
{
    char p[4096 + 16];
    std::size_t n = 0;
    while (base[n] != '\0' && n < 4096) {
        p[n] = base[n];
        ++n;
    }
    const char* ext = header_ext;
    std::size_t k = 0;
    for (; ext[k] != '\0'; ++k) p[n + k] = ext[k];
    p[n + k] = '\0';
    ::unlink(p);
    for (int c = 0; c <= max_channel; ++c) {
        char digits[8];
        int m = 0;
        int v = c;
        do {
            digits[m++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        std::size_t q = n;
        p[q++] = '.';
        while (m > 0) p[q++] = digits[--m];
        p[q] = '\0';
        ::unlink(p);
    }
}

// Async-signal-safe: removes every open work folder of the process, then
// ends it with sig (its disposition set back to the default). From a handler
// the signal, held back while the handler runs, ends the process as soon as
// it returns; from a thread leaving a quiet stretch it ends it at once.
void end_process(int sig, bool in_handler)
{
    for (auto& slot : sig_works) {
        sig_work* w = slot.load();
        if (w == nullptr) continue;
        for (int i = 0; i < max_names; ++i)
            if (w->name_used[i] != 0) unlink_set(w->names[i]);
        ::unlink(w->lock);
        ::rmdir(w->dir);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    ::raise(sig);
    // A thread that holds the signal back for good lets another take it.
    if (!in_handler) ::kill(::getpid(), sig);
}

extern "C" void on_signal(int sig)
{
    const int saved = errno;
    int none = 0;
    ending.compare_exchange_strong(none, sig);
    // Seen after the store above: a thread that enters a quiet stretch later
    // sees `ending` and starts nothing; one inside ends the process on leaving.
    if (quiet_threads.load() == 0) end_process(ending.load(), true);
    errno = saved;
}

// A quiet stretch: SIGINT and SIGTERM held back on this thread, and counted.
// May be left and entered again (around a wait).
class quiet {
public:
    quiet() { enter(); }
    ~quiet() { leave(); }
    quiet(const quiet&) = delete;
    quiet& operator=(const quiet&) = delete;

    void enter()
    {
        if (in_) return;
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGINT);
        sigaddset(&s, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &s, &old_);
        quiet_threads.fetch_add(1);
        in_ = true;
    }
    // A signal came that ends the process: start nothing more.
    static bool stopping() { return ending.load() != 0; }
    void leave()
    {
        if (!in_) return;
        in_ = false;
        const bool last = quiet_threads.fetch_sub(1) == 1;
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        if (last)
            if (const int sig = ending.load()) end_process(sig, false);
    }

private:
    sigset_t old_;
    bool in_ = false;
};

// ---------------------------------------------------------------------------
// Lock files

// Makes a lock file at path, readable and writable by everyone whatever the
// umask, and opens it: as an unnamed file given its mode and then linked in,
// so that nobody ever sees it with less; where the file system cannot, by
// creating it and widening the mode. fd, or -1 with errno (EEXIST when
// another made it first).
int create_lock(const std::string& path)
{
#ifdef O_TMPFILE
    std::string folder, base;
    split(path, folder, base);
    int fd = ::open(dir_arg(folder), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (::fchmod(fd, 0666) == 0 &&
            ::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        const int e = last_error();
        ::close(fd);
        if (e != ENOENT) { // ENOENT: no /proc to link through
            errno = e;
            return -1;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
#endif
    const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made >= 0) ::fchmod(made, 0666);
    return made;
}

// Opens the lock file at path without blocking, made when missing: for
// writing where allowed, else read-only. fd, or -1 with errno (ENODEV: not
// a regular file).
int open_lock(const std::string& path, bool create)
{
    for (;;) {
        int fd = open_regular(path, O_RDWR);
        if (fd < 0 && errno == EACCES) fd = open_regular(path, O_RDONLY);
        if (fd >= 0 || errno != ENOENT || !create) return fd;
        fd = create_lock(path);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

// Whether the lock file at path could be opened: 0 when it can or is not
// there, else errno (EACCES, ELOOP, ENODEV ...).
int probe_lock(const std::string& path)
{
    const int fd = open_lock(path, false);
    if (fd < 0) return errno == ENOENT ? 0 : last_error();
    ::close(fd);
    return 0;
}

// The exclusive flock of one lock file, held only inside a quiet stretch. The
// file is removed by whoever holds the lock when done; a waiter that then
// holds a lock on a removed file sees that the name no longer leads to its
// file and tries again.
class file_lock {
public:
    file_lock() = default;
    ~file_lock() { release(); }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

    // 0; EWOULDBLOCK when another holds it and wait is false; EINTR when a
    // signal is ending the process; or errno. A wait is made outside the
    // quiet stretch q, holding nothing: once the holder is done the lock is
    // tried again inside it.
    int take(const std::string& path, bool wait, quiet& q)
    {
        for (;;) {
            if (quiet::stopping()) return EINTR;
            const int fd = open_lock(path, true);
            if (fd < 0) return last_error();
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat a, b;
                if (::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 &&
                    a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
                    fd_ = fd;
                    path_ = path;
                    return 0;
                }
                ::close(fd); // removed meanwhile by its holder
                continue;
            }
            const int e = last_error();
            if (e == EINTR) {
                ::close(fd);
                continue;
            }
            if (e != EWOULDBLOCK || !wait) {
                ::close(fd);
                return e;
            }
            q.leave();
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            ::close(fd);
            q.enter();
        }
    }
    void release()
    {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// ---------------------------------------------------------------------------
// Recovery, under the data set's lock.

std::string recovery_of(const std::string& folder, const std::string& name)
{
    return join(folder, side_name(name, replace_suffix));
}

// The lines of a recovery folder's list of new data files (at most max_list
// bytes of it). 0 or errno (ENODEV: not a regular file); a missing list is an
// empty one.
int read_list(const std::string& path, std::vector<std::string>& lines)
{
    lines.clear();
    const int fd = open_regular(path, O_RDONLY);
    if (fd < 0) return errno == ENOENT ? 0 : last_error();
    std::string text;
    char buf[4096];
    while (text.size() < max_list) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t a = 0;
    while (a < text.size()) {
        std::size_t b = text.find('\n', a);
        if (b == std::string::npos) b = text.size();
        lines.push_back(text.substr(a, b - a));
        a = b + 1;
    }
    return 0;
}

// The data set whose recovery folder `entry` in `folder` is: told by what it
// holds (the old header NAME.bvx, an old data file NAME.<channel>, the list
// of new ones), else by the entry's own name unless that is a hashed one. ""
// when nothing tells (or the list is not a regular file: `list_error`).
std::string recovery_name(const std::string& folder, const std::string& entry,
                          int* list_error = nullptr)
{
    const std::string r = join(folder, entry);
    auto ours = [&](const std::string& name) {
        return plain_name(name) && side_name(name, replace_suffix) == entry;
    };
    auto of_file = [&](const std::string& n) -> std::string {
        if (ends_with(n, header_ext)) {
            const std::string name = n.substr(0, n.size() - (sizeof header_ext - 1));
            if (ours(name)) return name;
        }
        const std::size_t dot = n.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            const std::string name = n.substr(0, dot);
            if (data_file_of(n, name) && ours(name)) return name;
        }
        return "";
    };
    std::vector<std::string> names;
    if (list(r, names)) {
        for (const std::string& n : names)
            if (n != list_name && n != list_part)
                if (std::string name = of_file(n); !name.empty()) return name;
        std::vector<std::string> lines;
        const int e = read_list(join(r, list_name), lines);
        if (list_error != nullptr) *list_error = e;
        for (const std::string& n : lines)
            if (std::string name = of_file(n); !name.empty()) return name;
    }
    if (hashed_side_name(entry, replace_suffix)) return "";
    const std::size_t rs = sizeof replace_suffix - 1;
    if (entry.size() <= rs + 1 || entry[0] != '.') return "";
    const std::string name = entry.substr(1, entry.size() - rs - 1);
    return ours(name) ? name : "";
}

// Finishes or undoes an interrupted replace of folder/name. 0 or errno, with
// `where` the path that failed.
int recover_locked(const std::string& folder, const std::string& name, std::string& where)
{
    const std::string r = recovery_of(folder, name);
    struct stat st;
    if (!exists(r, st)) return errno == ENOENT ? 0 : fail(where, r, last_error());
    where = r;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    const std::string header_name = name + header_ext;
    const std::string header = join(folder, header_name);
    if (exists(header, st)) {
        // The new header landed (or the old one was never moved): R is spare.
        if (S_ISDIR(st.st_mode)) return fail(where, header, EISDIR);
        const int e = remove_flat(r, list_name);
        if (e == 0) step(bvx_step_undo, r);
        return e;
    }
    if (errno != ENOENT) return fail(where, header, last_error());

    // Undo: the new data files placed so far go, then the old files come back,
    // the header last, and the way back is synced before R goes.
    const std::string list_path = join(r, list_name);
    std::vector<std::string> listed;
    if (const int e = read_list(list_path, listed)) return fail(where, list_path, e);
    for (const std::string& n : listed) {
        if (!data_file_of(n, name)) continue;
        const std::string p = join(folder, n);
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(where, p, last_error());
        step(bvx_step_undo, p);
    }
    if (::unlink(list_path.c_str()) != 0 && errno != ENOENT)
        return fail(where, list_path, last_error());
    ::unlink(join(r, list_part).c_str());
    std::vector<std::string> names;
    if (!list(r, names)) return last_error();
    bool old_header = false;
    for (const std::string& n : names) {
        if (n == header_name) {
            old_header = true;
            continue;
        }
        const std::string to = join(folder, n);
        if (::rename(join(r, n).c_str(), to.c_str()) != 0) return fail(where, to, last_error());
        step(bvx_step_undo, to);
    }
    if (old_header) {
        if (::rename(join(r, header_name).c_str(), header.c_str()) != 0)
            return fail(where, header, last_error());
        step(bvx_step_undo, header);
    }
    if (const int e = sync_folder(folder)) return fail(where, folder, e);
    if (::rmdir(r.c_str()) != 0 && errno != ENOENT) return last_error();
    step(bvx_step_undo, r);
    where.clear();
    return 0;
}

// Removes a stale work folder when its lock can be taken. 0, or ENODEV (with
// where) when its lock is not a regular file.
int sweep_work(const std::string& dir, std::string& where)
{
    // Only a folder itself, never what a link of that name leads to.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    const std::string lock = join(dir, work_lock);
    int fd = open_regular(lock, O_RDONLY);
    // A folder of a run killed before its lock was made: one is made to
    // take (O_EXCL: whoever made it first, it is tried once more).
    if (fd < 0 && errno == ENOENT)
        fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) fd = open_regular(lock, O_RDONLY);
    if (fd < 0) return errno == ENODEV ? fail(where, lock, ENODEV) : 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) remove_flat(dir, work_lock);
    ::close(fd);
    return 0;
}

// Finishes an interrupted replace, and removes a lock file left by a killed
// run, when the data set's lock is free. 0, or ENODEV (with where) when its
// lock file or list is not a regular file.
int sweep_set(const std::string& folder, const std::string& name, std::string& where)
{
    const std::string lock = join(folder, side_name(name, lock_suffix));
    quiet q;
    file_lock lk;
    if (const int e = lk.take(lock, false, q)) return e == ENODEV ? fail(where, lock, e) : 0;
    const int e = recover_locked(folder, name, where);
    return e == ENODEV ? e : 0;
}

// A hashed recovery folder that tells no name: nothing was moved into it
// (a list of no new files at most), so it goes, under its lock.
void sweep_nameless(const std::string& folder, const std::string& entry)
{
    const std::string r = join(folder, entry);
    std::vector<std::string> names;
    if (!list(r, names)) return;
    for (const std::string& n : names)
        if (n != list_name && n != list_part) return;
    const std::string lock =
        join(folder, entry.substr(0, entry.size() - (sizeof replace_suffix - 1)) + lock_suffix);
    quiet q;
    file_lock lk;
    if (lk.take(lock, false, q) == 0) remove_flat(r);
}

} // namespace

// ---------------------------------------------------------------------------
// bvxwork

struct bvxwork::impl {
    std::string folder, path, failed;
    bvx_failure fault = bvx_failed_none;
    int lock_fd = -1;
    sig_work* sw = nullptr;
    int slot = -1;
    std::vector<std::string> names; // registered, by index in sw->names

    int failure(bvx_failure f, const std::string& where, int e)
    {
        fault = f;
        failed = where;
        return e;
    }
    void unregister(const std::string& name)
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] != name) continue;
            if (sw != nullptr && i < max_names) sw->name_used[i] = 0;
            names[i].clear();
        }
    }
};

bvxwork::bvxwork() : p_(new impl) {}

bvxwork::~bvxwork()
{
    close();
    delete p_;
}

int bvxwork::open(const std::string& folder)
{
    close();
    impl& m = *p_;
    m.failed.clear();
    m.fault = bvx_failed_none;

    // Leftovers of earlier runs in this folder.
    std::vector<std::string> names;
    if (!list(folder, names)) return m.failure(bvx_failed_work, folder, last_error());
    const std::size_t wp = sizeof work_prefix - 1;
    for (const std::string& n : names) {
        if (n[0] != '.') continue;
        std::string where;
        int e = 0;
        if (n.size() == wp + 6 && n.compare(0, wp, work_prefix) == 0) {
            e = sweep_work(join(folder, n), where);
        } else if (ends_with(n, replace_suffix)) {
            struct stat st;
            if (!exists(join(folder, n), st) || !S_ISDIR(st.st_mode)) continue;
            int list_error = 0;
            const std::string name = recovery_name(folder, n, &list_error);
            if (!name.empty())
                e = sweep_set(folder, name, where);
            else if (list_error == ENODEV)
                e = fail(where, join(join(folder, n), list_name), ENODEV);
            else if (hashed_side_name(n, replace_suffix))
                sweep_nameless(folder, n);
        } else if (ends_with(n, lock_suffix)) {
            // A lock file left by a killed run goes when it is free.
            const std::string p = join(folder, n);
            struct stat st;
            if (!exists(p, st) || !S_ISREG(st.st_mode)) continue;
            quiet q;
            file_lock lk;
            lk.take(p, false, q);
        }
        if (e != 0) return m.failure(bvx_failed_not_regular, where, e);
    }

    // No signal between making the folder and registering it for the handlers.
    quiet q;
    if (quiet::stopping()) return m.failure(bvx_failed_work, folder, EINTR);
    for (;;) {
        std::string tmpl = join(folder, std::string(work_prefix) + "XXXXXX");
        if (::mkdtemp(tmpl.data()) == nullptr)
            return m.failure(bvx_failed_work, folder, last_error());
        const std::string lock = join(tmpl, work_lock);
        const int fd =
            ::open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            const int e = last_error();
            ::rmdir(tmpl.c_str());
            if (e == ENOENT || e == EEXIST) continue; // swept away by another run meanwhile
            return m.failure(bvx_failed_work, lock, e);
        }
        struct stat a, b;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &a) != 0 ||
            ::lstat(lock.c_str(), &b) != 0 || a.st_ino != b.st_ino || a.st_dev != b.st_dev) {
            // Another run's sweep took this folder before its lock was ours.
            ::close(fd);
            continue;
        }
        m.folder = folder;
        m.path = tmpl;
        m.lock_fd = fd;
        break;
    }

    // Register the folder for the signal handlers.
    auto w = std::make_unique<sig_work>();
    if (copy_path(w->dir, m.path) && copy_path(w->lock, join(m.path, work_lock))) {
        std::lock_guard<std::mutex> g(sig_mutex);
        for (int i = 0; i < max_works; ++i) {
            if (sig_works[i].load() == nullptr) {
                sig_works[i].store(w.get());
                m.sw = w.release();
                m.slot = i;
                break;
            }
        }
    }
    return 0;
}

bool bvxwork::is_open() const
{
    return p_->lock_fd >= 0;
}

const std::string& bvxwork::folder() const
{
    return p_->folder;
}

const std::string& bvxwork::path() const
{
    return p_->path;
}

const std::string& bvxwork::failed_path() const
{
    return p_->failed;
}

bvx_failure bvxwork::failure() const
{
    return p_->fault;
}

std::string bvxwork::place(const std::string& name)
{
    impl& m = *p_;
    const std::string base = join(m.path, name);
    if (!is_open() || !plain_name(name)) return base;
    if (std::find(m.names.begin(), m.names.end(), name) != m.names.end()) return base;
    std::size_t i = 0;
    while (i < m.names.size() && !m.names[i].empty()) ++i;
    if (i == m.names.size()) m.names.emplace_back();
    m.names[i] = name;
    if (m.sw != nullptr && i < max_names && copy_path(m.sw->names[i], base)) m.sw->name_used[i] = 1;
    return base;
}

void bvxwork::discard(const std::string& name)
{
    impl& m = *p_;
    if (!is_open() || !plain_name(name)) return;
    std::vector<std::string> names;
    if (list(m.path, names))
        for (const std::string& n : names)
            if (n == name + header_ext || data_file_of(n, name)) ::unlink(join(m.path, n).c_str());
    m.unregister(name);
}

int bvxwork::scratch()
{
    impl& m = *p_;
    if (!is_open()) return -EBADF;
    int fd = ::open(m.path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -last_error();
    // No unnamed files here: a name for as long as it takes to unlink it,
    // with no signal on this thread in between.
    quiet q;
    std::string path = join(m.path, "scratch-XXXXXX");
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -last_error();
    ::unlink(path.c_str());
    return fd;
}

void bvxwork::close()
{
    impl& m = *p_;
    if (m.sw != nullptr) {
        std::lock_guard<std::mutex> g(sig_mutex);
        sig_works[m.slot].store(nullptr);
    }
    delete m.sw;
    m.sw = nullptr;
    m.slot = -1;
    m.names.clear();
    if (m.lock_fd < 0) return;
    remove_flat(m.path, work_lock);
    ::close(m.lock_fd);
    m.lock_fd = -1;
    m.path.clear();
}

int bvxwork::publish(const std::string& name)
{
    impl& m = *p_;
    m.failed.clear();
    m.fault = bvx_failed_none;
    if (!is_open()) return m.failure(bvx_failed_place, "", EBADF);
    if (!plain_name(name)) return m.failure(bvx_failed_place, name, EINVAL);
    const std::string header_name = name + header_ext;
    const std::string built = join(m.path, header_name);

    // The new data files: NAME.<channel> in the work folder, which holds
    // nothing else of this name. (The header is not read back: putting in
    // place does not judge the contents.)
    struct stat bst;
    if (!exists(built, bst) || !S_ISREG(bst.st_mode))
        return m.failure(bvx_failed_place, built, EINVAL);
    std::vector<std::string> fresh;
    {
        std::vector<std::string> all;
        if (!list(m.path, all)) return m.failure(bvx_failed_place, m.path, last_error());
        for (const std::string& n : all)
            if (data_file_of(n, name)) fresh.push_back(n);
    }

    // The new files go to the disk before anything is moved (and before the
    // lock: the wait is the longest part).
    {
        std::vector<std::string> paths;
        for (const std::string& n : fresh) paths.push_back(join(m.path, n));
        paths.push_back(built);
        std::string where;
        if (const int e = sync_files(paths, where)) return m.failure(bvx_failed_place, where, e);
    }

    const std::string& folder = m.folder;
    const std::string lock = join(folder, side_name(name, lock_suffix));
    quiet q; // left last, after the lock is released
    file_lock lk;
    if (int e = lk.take(lock, true, q))
        return m.failure(e == ENODEV ? bvx_failed_not_regular : bvx_failed_lock, lock, e);
    if (int e = recover_locked(folder, name, m.failed))
        return m.failure(e == ENODEV ? bvx_failed_not_regular : bvx_failed_place, m.failed, e);
    step(bvx_step_locked, lock);
    m.fault = bvx_failed_place;

    // Every final-named data file of the old data set or of the new one.
    const std::string header = join(folder, header_name);
    std::vector<std::string> names = fresh;
    struct stat hst;
    const bool old_header = exists(header, hst);
    if (old_header && S_ISDIR(hst.st_mode)) return fail(m.failed, header, EISDIR);
    if (old_header) {
        ibvx old;
        if (old.open(header)) {
            for (const chan* c : old.chans) {
                if (c == nullptr) continue;
                const std::size_t s = c->file.rfind('/');
                const std::string n = s == std::string::npos ? c->file : c->file.substr(s + 1);
                if (data_file_of(n, name) &&
                    std::find(names.begin(), names.end(), n) == names.end())
                    names.push_back(n);
            }
        }
    }
    // A folder at a final name is never moved aside or replaced.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string p = join(folder, names[i]);
        struct stat st;
        if (exists(p, st) && S_ISDIR(st.st_mode)) return fail(m.failed, p, EISDIR);
    }

    const std::string r = recovery_of(folder, name);
    if (::mkdir(r.c_str(), 0700) != 0) return fail(m.failed, r, last_error());
    step(bvx_step_recovery, r);

    // From here on a failure puts the old data set back.
    auto undo = [&](const std::string& where, int e) {
        std::string w;
        recover_locked(folder, name, w);
        m.failed = where;
        return e;
    };
    std::vector<std::string> moved; // what R holds
    if (::rename(header.c_str(), join(r, header_name).c_str()) == 0) {
        moved.push_back(header_name);
        step(bvx_step_old_header, header);
    } else if (errno != ENOENT) {
        return undo(header, last_error());
    }
    for (const std::string& n : names) {
        const std::string p = join(folder, n);
        if (::rename(p.c_str(), join(r, n).c_str()) == 0) {
            moved.push_back(n);
            step(bvx_step_old_data, p);
        } else if (errno != ENOENT) {
            return undo(p, last_error());
        }
    }

    {
        std::string text;
        for (const std::string& n : fresh) text += n + "\n";
        const std::string part = join(r, list_part);
        const int fd = ::open(
            part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) return undo(part, last_error());
        std::size_t done = 0;
        int e = 0;
        while (e == 0 && done < text.size()) {
            const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0)
                e = last_error(ENOSPC);
            else
                done += static_cast<std::size_t>(k);
        }
        while (e == 0 && durable.load() && ::fdatasync(fd) != 0)
            if (errno != EINTR) e = last_error();
        if (::close(fd) != 0 && e == 0) e = last_error();
        if (e != 0) return undo(part, e);
        const std::string list_path = join(r, list_name);
        if (::rename(part.c_str(), list_path.c_str()) != 0) return undo(list_path, last_error());
        step(bvx_step_list, list_path);
    }
    // The old data set is whole in R on the disk before any new file takes a
    // final name.
    if (const int e = sync_folder(r)) return undo(r, e);
    if (const int e = sync_folder(folder)) return undo(folder, e);

    for (const std::string& n : fresh) {
        const std::string p = join(folder, n);
        if (::rename(join(m.path, n).c_str(), p.c_str()) != 0) return undo(p, last_error());
        step(bvx_step_new_data, p);
    }
    // The new data files are under their names before the header is.
    if (!fresh.empty())
        if (const int e = sync_folder(folder)) return undo(folder, e);
    if (::rename(built.c_str(), header.c_str()) != 0) return undo(header, last_error());
    step(bvx_step_new_header, header);
    // The new data set is in place, and on the disk before the old files go.
    // (Should this sync fail, the data set stays in place and the failure is
    // reported.)
    const int synced = sync_folder(folder);

    // The old files go. Should this fail, the next writer removes what is left.
    bool removed = true;
    for (const std::string& n : moved) removed = ::unlink(join(r, n).c_str()) == 0 && removed;
    removed = removed && ::unlink(join(r, list_name).c_str()) == 0 && ::rmdir(r.c_str()) == 0;
    if (!removed) removed = remove_flat(r, list_name) == 0;
    if (removed) step(bvx_step_done, r);
    m.unregister(name);
    if (synced != 0) return fail(m.failed, folder, synced);
    m.fault = bvx_failed_none;
    return 0;
}

// ---------------------------------------------------------------------------
// bvxstage

struct bvxstage::impl {
    bvxwork work;
    std::string path;   // final path of the data set, without ".bvx"
    std::string folder; // its folder, as given
    std::string name;   // its base name while it is being built, else ""
    std::string failed;
    bvx_failure fault = bvx_failed_none;

    int failure(bvx_failure f, const std::string& where, int e)
    {
        fault = f;
        failed = where;
        return e;
    }
    void drop()
    {
        if (!name.empty()) work.discard(name);
        name.clear();
    }
};

bvxstage::bvxstage() : p_(new impl) {}

bvxstage::~bvxstage()
{
    p_->drop();
    delete p_;
}

int bvxstage::prepare(const std::string& folder)
{
    impl& m = *p_;
    m.failed.clear();
    m.fault = bvx_failed_none;
    if (m.work.is_open() && m.work.folder() == folder) return 0;
    m.drop();
    if (const int e = m.work.open(folder))
        return m.failure(m.work.failure(), m.work.failed_path(), e);
    return 0;
}

int bvxstage::create(bvx& ds, const std::string& path)
{
    impl& m = *p_;
    m.drop();
    ibvx names;
    names.bvxfile(path);
    m.path = names.file;
    std::string folder, name;
    split(m.path, folder, name);
    if (!plain_name(name)) return m.failure(bvx_failed_create, path, EINVAL);
    if (const int e = prepare(folder)) return e;
    m.folder = folder;
    const std::string lock = join(folder, side_name(name, lock_suffix));
    if (const int e = probe_lock(lock))
        return m.failure(e == ENODEV ? bvx_failed_not_regular : bvx_failed_lock, lock, e);
    errno = 0;
    if (!ds.create(m.work.place(name))) {
        const int e = last_error();
        m.work.discard(name);
        return m.failure(bvx_failed_create, m.path + header_ext, e);
    }
    m.name = name;
    return 0;
}

int bvxstage::rename(bvx& ds, const std::string& path)
{
    impl& m = *p_;
    m.failed.clear();
    m.fault = bvx_failed_none;
    std::string folder, name;
    split(path, folder, name);
    if (m.name.empty() || folder != m.folder || !plain_name(name))
        return m.failure(bvx_failed_create, path, EINVAL);
    if (name == m.name) return 0;
    const std::string to = m.work.place(name);
    if (::rename((ds.file + header_ext).c_str(), (to + header_ext).c_str()) != 0)
        return m.failure(bvx_failed_create, to + header_ext, last_error());
    for (chan* c : ds.chans) {
        if (c == nullptr) continue;
        const std::string f = to + "." + std::to_string(c->channel);
        if (::rename(c->file.c_str(), f.c_str()) != 0 && errno != ENOENT)
            return m.failure(bvx_failed_create, f, last_error());
        c->file = f;
    }
    ds.file = to;
    m.work.discard(m.name);
    m.name = name;
    m.path = path;
    return 0;
}

int bvxstage::publish()
{
    impl& m = *p_;
    m.failed.clear();
    m.fault = bvx_failed_none;
    if (m.name.empty()) return m.failure(bvx_failed_place, m.path, EINVAL);
    if (const int e = m.work.publish(m.name)) {
        m.failure(m.work.failure(), m.work.failed_path(), e);
        m.drop();
        return e;
    }
    m.name.clear();
    return 0;
}

void bvxstage::abandon(bvx& ds)
{
    ds.close(1);
    ds.clear_chans();
    p_->drop();
}

const std::string& bvxstage::path() const
{
    return p_->path;
}

const std::string& bvxstage::failed_path() const
{
    return p_->failed;
}

bvx_failure bvxstage::failure() const
{
    return p_->fault;
}

bvxwork& bvxstage::work()
{
    return p_->work;
}

// ---------------------------------------------------------------------------
// Free functions

std::string bvx_recovery_path(const std::string& path)
{
    std::string folder, name;
    split(path, folder, name);
    return recovery_of(folder, name);
}

bool bvx_interrupted(const std::string& path)
{
    struct stat st;
    return ::lstat(bvx_recovery_path(path).c_str(), &st) == 0;
}

int bvx_recover(const std::string& path)
{
    std::string folder, name;
    split(path, folder, name);
    if (!plain_name(name)) return EINVAL;
    struct stat st;
    if (!exists(recovery_of(folder, name), st)) return errno == ENOENT ? 0 : last_error();
    quiet q;
    file_lock lk;
    if (int e = lk.take(join(folder, side_name(name, lock_suffix)), true, q)) return e;
    std::string where;
    return recover_locked(folder, name, where);
}

std::vector<bvx_interruption> bvx_interruptions(const std::string& folder)
{
    std::vector<bvx_interruption> found;
    std::vector<std::string> names;
    if (!list(folder, names)) return found;
    for (const std::string& n : names) {
        struct stat st;
        if (n[0] != '.' || !ends_with(n, replace_suffix) || !exists(join(folder, n), st) ||
            !S_ISDIR(st.st_mode))
            continue;
        const std::string name = recovery_name(folder, n);
        found.push_back({name.empty() ? std::string() : join(folder, name), join(folder, n)});
    }
    return found;
}

std::string bvx_interruption_text(const bvx_interruption& i)
{
    return i.dataset.empty()
               ? "a replace was interrupted (the data set's name is not known)"
               : "a replace was interrupted (the earlier files are in " + i.recovery + ")";
}

bool bvx_cleanup_on_signals()
{
    bool ok = true;
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0) {
            ok = false;
            continue;
        }
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGINT);
        sigaddset(&sa.sa_mask, SIGTERM);
        // Not reset on delivery: a second signal during a replace is left to
        // that replace's thread as well.
        sa.sa_flags = 0;
        if (::sigaction(sig, &sa, nullptr) != 0) ok = false;
    }
    return ok;
}

bvx_signals_held::bvx_signals_held()
{
    sigset_t s;
    sigfillset(&s);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGPIPE, SIGXFSZ, SIGABRT})
        sigdelset(&s, sig);
    ::pthread_sigmask(SIG_BLOCK, &s, &old_);
}

bvx_signals_held::~bvx_signals_held()
{
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void bvx_set_step_hook(bvx_step_hook hook)
{
    step_hook.store(hook);
}

void bvx_set_durable(bool d)
{
    durable.store(d);
}
