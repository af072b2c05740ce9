// The channel data file: a byte file with a write-back window (see
// chanfile in bvx.h), opened without blocking and checked against the file
// its header named.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "datafile/bvx.h"
#include "datafile/bvx_file_stamp.h"
#include "datafile/bvx_store.h"

using bvx_detail::kAlign;
using bvx_detail::kWindow;

// chanfile: a byte file with a write-back window.
//
// The window is a buffer of kWindow bytes that mirrors the file from byte
// wstart on. When it is placed, the file's bytes of that range are read in, so
// that writes anywhere inside it are plain copies; the range written since the
// last flush (dlo..dhi) goes to the file in one write when the window moves,
// at flush(), at close() and at destruction. The FILE has no buffer of its
// own, so a failing write (a full device, say) shows at that moment.

namespace {

// Window buffers of closed files are kept for the next files of the same
// thread: fresh memory costs a page fault per page at its first use, more
// than writing the page to the file, and a data set's channels are closed
// together, so a program that writes one data set after another (a data set
// per day) needs every channel's buffer again for the next one.
//
// A buffer is allocated only when none is spare, so the spare ones never
// outnumber the most windows this thread had in use at one time: the pool
// keeps what the thread's largest data set needed (10 MiB for 10 channels),
// never more, and in any case at most kKeep buffers (kKeep MiB). They are
// freed when the thread ends.
class window_pool {
public:
    using buffer = std::unique_ptr<unsigned char[]>;
    buffer take()
    {
        if (spare_.empty()) return buffer(new unsigned char[kWindow]);
        buffer b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }
    void give(buffer b)
    {
        if (b && spare_.size() < kKeep) spare_.push_back(std::move(b));
    }

private:
    static constexpr std::size_t kKeep = 32;
    std::vector<buffer> spare_;
};

window_pool& pool()
{
    thread_local window_pool p;
    return p;
}

// Writes n bytes at byte offset pos of the file f, which has no buffer of
// its own: one system call, where a seek and a write would take two. A short
// write (a full device, a file size limit) is continued, so that it stops
// only at a failure, as fwrite does.
bool write_at(std::FILE* f, const unsigned char* data, std::size_t n, std::int64_t pos)
{
    const int fd = ::fileno(f);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(pos));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
        pos += w;
    }
    return true;
}
} // namespace

bool chanfile::impl::flush_window()
{
    if (dlo >= dhi) return true;
    const auto n = static_cast<std::size_t>(dhi - dlo);
    if (!write_at(f, buf.get() + dlo, n, wstart + dlo)) {
        fail();
        return false;
    }
    fsize = std::max(fsize, wstart + dhi);
    dlo = kWindow;
    dhi = 0;
    return true;
}

bool chanfile::impl::place_window(std::int64_t start)
{
    if (!flush_window()) return false;
    if (!buf) buf = pool().take();
    wstart = start;
    valid = dhi = 0;
    dlo = kWindow;
    const std::int64_t want = std::min(kWindow, fsize - start);
    if (want > 0) {
        if (std::fseek(f, static_cast<long>(start), SEEK_SET) != 0) {
            fail();
            return false;
        }
        const std::size_t got = std::fread(buf.get(), 1, static_cast<std::size_t>(want), f);
        if (std::ferror(f)) {
            fail();
            return false;
        }
        valid = static_cast<std::int64_t>(got);
    }
    return true;
}

bool chanfile::impl::write_elsewhere(std::int64_t pos, const unsigned char* data, std::size_t n)
{
    if (!f || !writable || failed || pos < 0) return false;
    if (n == 0) return true;
    if (wstart >= 0 && pos >= wstart && pos + static_cast<std::int64_t>(n) <= wstart + kWindow) {
        put(pos, data, n);
        return true;
    }
    if (static_cast<std::int64_t>(n) > kWindow / 2) {
        // Too large for the window: straight to the file.
        if (!flush_window()) return false;
        drop_window();
        if (!write_at(f, data, n, pos)) {
            fail();
            return false;
        }
        fsize = std::max(fsize, pos + static_cast<std::int64_t>(n));
        return true;
    }
    if (!place_window(pos & ~(kAlign - 1))) return false;
    put(pos, data, n);
    return true;
}

namespace {

// The C open mode for a stream open mode (binary makes no difference here).
const char* c_mode(std::ios_base::openmode m)
{
    using std::ios_base;
    m &= ~ios_base::binary & ~ios_base::ate;
    if (m == ios_base::in) return "rb";
    if (m == (ios_base::in | ios_base::out)) return "r+b";
    if (m == (ios_base::in | ios_base::out | ios_base::trunc)) return "w+b";
    if (m == ios_base::out || m == (ios_base::out | ios_base::trunc)) return "w+b";
    return nullptr;
}

// Opens an existing data file for reading ("rb") or update ("r+b"). Only a
// regular file is a data file: a FIFO, a device or a folder is refused
// (errno ENODEV, EISDIR for a folder). The open itself never blocks, so a
// FIFO without a writer cannot hang the caller; blocking mode is restored
// before the file is used.
std::FILE* open_existing(const std::string& path, const char* m, struct stat& st)
{
    const bool update = m[1] == '+';
    const int fd = ::open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    std::FILE* f = err == 0 ? ::fdopen(fd, m) : nullptr;
    if (f == nullptr) {
        if (err == 0) err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

} // namespace

chanfile::chanfile() : p_(new impl) {}

chanfile::~chanfile()
{
    close();
    delete p_;
}

bool chanfile::open(const std::string& path, std::ios_base::openmode mode)
{
    impl& s = *p_;
    if (s.f) return false;
    const char* m = c_mode(mode);
    if (!m) return false;
    struct stat st;
    std::FILE* f =
        std::strchr(m, 'w') == nullptr ? open_existing(path, m, st) : std::fopen(path.c_str(), m);
    if (!f) return false;
    file_stamp now;
    if (m[1] != '+' && m[0] == 'r' &&
        (s.expect == impl::no_file ||
         (s.expect == impl::this_file &&
          (!get_file_stamp(::fileno(f), "", now) || now != s.stamp)))) {
        // Not the file the header named when it was read: the data set was
        // replaced (or changed) since.
        std::fclose(f);
        errno = ESTALE;
        return false;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    s.f = f;
    s.writable = (mode & std::ios_base::out) != 0;
    s.failed = false;
    s.drop_window();
    // An existing file's size as open_existing found it (a seek to the end
    // costs the same fstat and two seeks more).
    s.fsize = std::strchr(m, 'w') == nullptr ? static_cast<std::int64_t>(st.st_size) : 0;
    return true;
}

void chanfile::remember(const std::string& path)
{
    if (get_file_stamp(AT_FDCWD, path.c_str(), p_->stamp)) {
        p_->expect = impl::this_file;
    } else {
        p_->expect = errno == ENOENT ? impl::no_file : impl::any_file;
    }
}

bool chanfile::is_open() const
{
    return p_->f != nullptr;
}

bool chanfile::write(std::int64_t pos, const unsigned char* data, std::size_t n)
{
    impl& s = *p_;
    return s.put_small(pos, data, n) || s.write_elsewhere(pos, data, n);
}

std::int64_t chanfile::read(std::int64_t pos, unsigned char* data, std::size_t n)
{
    impl& s = *p_;
    if (!s.f || s.failed || pos < 0) return -1;
    if (s.wstart >= 0 && pos >= s.wstart &&
        pos + static_cast<std::int64_t>(n) <= s.wstart + kWindow) {
        const std::int64_t off = pos - s.wstart;
        const std::int64_t got =
            std::clamp<std::int64_t>(s.valid - off, 0, static_cast<std::int64_t>(n));
        if (got > 0) std::memcpy(data, s.buf.get() + off, static_cast<std::size_t>(got));
        return got;
    }
    if (!s.flush_window()) return -1;
    // Positioned reads (the stream is unbuffered and every write is
    // positioned too): one system call a block instead of a seek and a read.
    const int fd = ::fileno(s.f);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r =
            ::pread(fd, data + got, n - got, static_cast<off_t>(pos) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

bool chanfile::flush()
{
    impl& s = *p_;
    if (!s.f) return true;
    if (s.failed || !s.flush_window()) return false;
    if (s.writable && std::fflush(s.f) != 0) {
        s.fail();
        return false;
    }
    return true;
}

bool chanfile::close()
{
    impl& s = *p_;
    if (!s.f) return true;
    bool ok = flush();
    if (std::fclose(s.f) != 0) ok = false;
    s.f = nullptr;
    s.writable = false;
    s.failed = false;
    s.drop_window();
    s.fsize = 0;
    pool().give(std::move(s.buf));
    return ok;
}

std::int64_t chanfile::size() const
{
    const impl& s = *p_;
    if (!s.f) return -1;
    return s.wstart >= 0 ? std::max(s.fsize, s.wstart + s.valid) : s.fsize;
}

bool chanfile::good() const
{
    return p_->f != nullptr && !p_->failed;
}

void chanfile::clear()
{
    p_->failed = false;
    p_->drop_window();
}
