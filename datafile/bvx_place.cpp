// Putting finished data sets in place: work folders, the replace under a lock
// per data set, recovery of an interrupted replace, and the signal clean-up.
// The protocol and its invariant are described in bvx_place.h.
#include "datafile/bvx_place.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
const char list_name[] = ".new";
const char list_part[] = ".new.part";
const char header_ext[] = ".bvx";
// The longest folder entry name the common file systems allow.
constexpr std::size_t name_max = 255;

std::atomic<bvx_step_hook> step_hook{nullptr};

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
    return std::string(".quillon-") + hex + suffix;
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
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) return false;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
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

// SIGINT and SIGTERM held back for the life of the object.
class hold_signals {
public:
    hold_signals()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGINT);
        sigaddset(&s, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &s, &old_);
    }
    ~hold_signals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    hold_signals(const hold_signals&) = delete;
    hold_signals& operator=(const hold_signals&) = delete;

private:
    sigset_t old_;
};

// The exclusive flock of one lock file. The file is removed by whoever holds
// the lock when done; a waiter that then holds a lock on a removed file sees
// that the name no longer leads to its file and tries again.
class file_lock {
public:
    file_lock() = default;
    ~file_lock() { release(); }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

    // 0, EWOULDBLOCK when another holds it and wait is false, or errno.
    int take(const std::string& path, bool wait)
    {
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0) return last_error();
            while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR) continue;
                const int e = last_error();
                ::close(fd);
                return e;
            }
            struct stat a, b;
            if (::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                a.st_ino == b.st_ino) {
                fd_ = fd;
                path_ = path;
                return 0;
            }
            ::close(fd);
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

// The names listed in a recovery folder's list of new data files.
std::vector<std::string> read_list(const std::string& path, const std::string& name)
{
    std::vector<std::string> names;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return names;
    std::string text;
    char buf[4096];
    for (;;) {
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
        std::string n = text.substr(a, b - a);
        if (data_file_of(n, name)) names.push_back(n);
        a = b + 1;
    }
    return names;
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
    // the header last.
    const std::string list_path = join(r, list_name);
    for (const std::string& n : read_list(list_path, name)) {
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
    if (::rmdir(r.c_str()) != 0 && errno != ENOENT) return last_error();
    step(bvx_step_undo, r);
    where.clear();
    return 0;
}

// ---------------------------------------------------------------------------
// What the signal handlers remove: per open work folder, its path, its lock
// file and the paths (without extension) of the data sets being built there,
// all prepared before a signal can need them.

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

extern "C" void on_signal(int sig)
{
    const int saved = errno;
    for (auto& slot : sig_works) {
        sig_work* w = slot.load();
        if (w == nullptr) continue;
        for (int i = 0; i < max_names; ++i)
            if (w->name_used[i] != 0) unlink_set(w->names[i]);
        ::unlink(w->lock);
        ::rmdir(w->dir);
    }
    errno = saved;
    // The handler was installed with SA_RESETHAND: the signal, held back while
    // the handler runs, ends the process as soon as it returns.
    ::raise(sig);
}

// Removes a stale work folder when its lock can be taken.
void sweep_work(const std::string& dir)
{
    // Only a folder itself, never what a link of that name leads to.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const std::string lock = join(dir, work_lock);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) remove_flat(dir, work_lock);
    ::close(fd);
}

// Finishes an interrupted replace, and removes a lock file left by a killed
// run, when the data set's lock is free.
void sweep_set(const std::string& folder, const std::string& name)
{
    file_lock lk;
    if (lk.take(join(folder, side_name(name, lock_suffix)), false) != 0) return;
    hold_signals hold;
    std::string where;
    recover_locked(folder, name, where);
}

} // namespace

// ---------------------------------------------------------------------------
// bvxwork

struct bvxwork::impl {
    std::string folder, path, failed;
    int lock_fd = -1;
    sig_work* sw = nullptr;
    int slot = -1;
    std::vector<std::string> names; // registered, by index in sw->names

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

    // Leftovers of earlier runs in this folder.
    std::vector<std::string> names;
    if (!list(folder, names)) return fail(m.failed, folder, last_error());
    const std::size_t wp = sizeof work_prefix - 1;
    const std::size_t rs = sizeof replace_suffix - 1;
    const std::size_t ls = sizeof lock_suffix - 1;
    for (const std::string& n : names) {
        if (n.size() == wp + 6 && n.compare(0, wp, work_prefix) == 0) {
            sweep_work(join(folder, n));
        } else if (n.size() > rs + 1 && n[0] == '.' &&
                   n.compare(n.size() - rs, rs, replace_suffix) == 0) {
            const std::string name = n.substr(1, n.size() - rs - 1);
            if (side_name(name, replace_suffix) == n) sweep_set(folder, name);
        } else if (n.size() > ls + 1 && n[0] == '.' &&
                   n.compare(n.size() - ls, ls, lock_suffix) == 0) {
            file_lock lk;
            const std::string p = join(folder, n);
            struct stat st;
            if (exists(p, st) && S_ISREG(st.st_mode)) lk.take(p, false);
        }
    }

    // No signal between making the folder and registering it for the handlers.
    hold_signals hold;
    for (;;) {
        std::string tmpl = join(folder, std::string(work_prefix) + "XXXXXX");
        if (::mkdtemp(tmpl.data()) == nullptr) return fail(m.failed, folder, last_error());
        const std::string lock = join(tmpl, work_lock);
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            const int e = last_error();
            ::rmdir(tmpl.c_str());
            if (e == ENOENT) continue; // swept away by another run meanwhile
            return fail(m.failed, lock, e);
        }
        struct stat a, b;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &a) != 0 ||
            ::stat(lock.c_str(), &b) != 0 || a.st_ino != b.st_ino || a.st_dev != b.st_dev) {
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
    auto* w = new sig_work();
    if (copy_path(w->dir, m.path) && copy_path(w->lock, join(m.path, work_lock))) {
        std::lock_guard<std::mutex> g(sig_mutex);
        for (int i = 0; i < max_works; ++i) {
            if (sig_works[i].load() == nullptr) {
                sig_works[i].store(w);
                m.sw = w;
                m.slot = i;
                break;
            }
        }
    }
    if (m.sw == nullptr) delete w;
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
    hold_signals hold;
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
    if (!is_open()) return EBADF;
    if (!plain_name(name)) return fail(m.failed, name, EINVAL);
    const std::string header_name = name + header_ext;
    const std::string built = join(m.path, header_name);

    // The new data files: NAME.<channel> in the work folder, which holds
    // nothing else of this name. (The header is not read back: putting in
    // place does not judge the contents.)
    struct stat bst;
    if (!exists(built, bst) || !S_ISREG(bst.st_mode)) return fail(m.failed, built, EINVAL);
    std::vector<std::string> fresh;
    {
        std::vector<std::string> all;
        if (!list(m.path, all)) return fail(m.failed, m.path, last_error());
        for (const std::string& n : all)
            if (data_file_of(n, name)) fresh.push_back(n);
    }

    const std::string& folder = m.folder;
    const std::string lock = join(folder, side_name(name, lock_suffix));
    file_lock lk;
    if (int e = lk.take(lock, true)) return fail(m.failed, lock, e);
    hold_signals hold;
    if (int e = recover_locked(folder, name, m.failed)) return e;
    step(bvx_step_locked, lock);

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
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return undo(part, last_error());
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                const int e = last_error(ENOSPC);
                ::close(fd);
                return undo(part, e);
            }
            done += static_cast<std::size_t>(k);
        }
        if (::close(fd) != 0) return undo(part, last_error());
        const std::string list_path = join(r, list_name);
        if (::rename(part.c_str(), list_path.c_str()) != 0) return undo(list_path, last_error());
        step(bvx_step_list, list_path);
    }

    for (const std::string& n : fresh) {
        const std::string p = join(folder, n);
        if (::rename(join(m.path, n).c_str(), p.c_str()) != 0) return undo(p, last_error());
        step(bvx_step_new_data, p);
    }
    if (::rename(built.c_str(), header.c_str()) != 0) return undo(header, last_error());
    step(bvx_step_new_header, header);

    // The new data set is whole: the old files go. Should this fail, the next
    // writer removes what is left.
    bool removed = true;
    for (const std::string& n : moved) removed = ::unlink(join(r, n).c_str()) == 0 && removed;
    removed = removed && ::unlink(join(r, list_name).c_str()) == 0 && ::rmdir(r.c_str()) == 0;
    if (!removed) removed = remove_flat(r, list_name) == 0;
    if (removed) step(bvx_step_done, r);
    m.unregister(name);
    return 0;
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
    file_lock lk;
    if (int e = lk.take(join(folder, side_name(name, lock_suffix)), true)) return e;
    hold_signals hold;
    std::string where;
    return recover_locked(folder, name, where);
}

bool bvx_interrupted_in(const std::string& folder, std::vector<std::string>& out)
{
    out.clear();
    std::vector<std::string> names;
    if (!list(folder, names)) return false;
    const std::size_t rs = sizeof replace_suffix - 1;
    for (const std::string& n : names) {
        if (n.size() <= rs + 1 || n[0] != '.' || n.compare(n.size() - rs, rs, replace_suffix) != 0)
            continue;
        const std::string name = n.substr(1, n.size() - rs - 1);
        out.push_back(join(folder, side_name(name, replace_suffix) == n ? name : n));
    }
    return true;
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
        sa.sa_flags = SA_RESETHAND;
        if (::sigaction(sig, &sa, nullptr) != 0) ok = false;
    }
    return ok;
}

void bvx_set_step_hook(bvx_step_hook hook)
{
    step_hook.store(hook);
}
