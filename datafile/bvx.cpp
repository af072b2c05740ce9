// The BVX data-file library: tables, typed header values, the channel data
// files and their sample encoding, the header writer and the data set writer.
// The header reader and the opening of existing data sets are in bvx_read.cpp.
#include "datafile/bvx.h"
#include "datafile/bvx_file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <type_traits>

// Path helpers shared with the reading side: the base name of a path is the
// part after its last slash or backslash (a leading drive "X:" skipped), the
// folder everything before it, the separator included.
std::string bvx_basename(const std::string& path);
std::string bvx_folder(const std::string& path);

namespace {

std::size_t path_split(const std::string& path)
{
    const std::size_t n = path.size();
    std::size_t p = (n >= 2 && path[1] == ':') ? 2 : 0;
    for (std::size_t i = p; i < n; ++i)
        if (path[i] == '/' || path[i] == '\\') p = i + 1;
    return p;
}

} // namespace

std::string bvx_basename(const std::string& path)
{
    const std::size_t p = path_split(path);
    return p >= path.size() ? std::string() : path.substr(p);
}

std::string bvx_folder(const std::string& path)
{
    return path.substr(0, path_split(path));
}

// ---------------------------------------------------------------------------
// Tables

const char* const bvx_type_id[2] = {"#bvxTXT0", "#bvxBZ20"};
const char* const ibvx::ext = ".bvx";

const char* const chan::cod[5] = {"u2", "u3", "u4", "f4", "txt"};
const int chan::lSize[4] = {2, 3, 4, 4};
const std::uint32_t chan::tValid[3] = {0xFFFFu, 0xFFFFFFu, 0xFFFFFFFFu};
const double chan::wBase[4] = {32767.5, 8388607.5, 2147483647.5, 0.0};
const std::int32_t chan::rBase[4] = {32767, 8388607, 2147483647, 0};
const std::ios_base::openmode chan::opm[3] = {
    std::ios_base::in | std::ios_base::binary,
    std::ios_base::in | std::ios_base::out | std::ios_base::binary,
    std::ios_base::in | std::ios_base::out | std::ios_base::trunc | std::ios_base::binary};

// ---------------------------------------------------------------------------
// Typed header values

namespace {

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// After a value: skips white space up to the next other character, consumes
// it and records whether it closed the value.
bool close_value(basic_val& v, std::istream& is, char term)
{
    char c = 0;
    while (is.get(c) && is_space(static_cast<unsigned char>(c))) {
    }
    v.read_status = (!is.fail() && c == term) ? 1 : -2;
    return v.read_status == 1;
}

// Collects the text of a date or time value: everything up to the next '}',
// which stays in the stream. false when the stream was failed already or
// ended before a '}'.
bool collect_value(std::istream& is, std::string& text)
{
    if (is.fail()) return false;
    for (;;) {
        const int c = is.peek();
        if (c == std::char_traits<char>::eof()) return false;
        if (c == '}') return true;
        text.push_back(static_cast<char>(is.get()));
    }
}

} // namespace

basic_val::basic_val(const std::string& k) : key(k) {}
basic_val::~basic_val() = default;

template <class T> val<T>::val(const std::string& k, T* t) : basic_val(k), target(t) {}

// Strings: a key ending in '*' reads verbatim, every other key collapses runs
// of white space into one blank and drops leading and trailing white space.
// In both forms a doubled terminator stands for one terminator character.
namespace {

int read_string(std::string& s, const std::string& key, std::istream& is, char term)
{
    using traits = std::char_traits<char>;
    const int t = traits::to_int_type(term);
    s.clear();
    if (!key.empty() && key.back() == '*') {
        for (;;) {
            const int c = is.get();
            if (c == traits::eof()) break;
            if (c == t) {
                if (is.peek() != t) break;
                is.get();
            }
            s.push_back(traits::to_char_type(c));
        }
    } else {
        bool blank = true;
        for (;;) {
            const int c = is.get();
            if (c == traits::eof()) break;
            bool doubled = false;
            if (c == t) {
                if (is.peek() != t) break;
                doubled = true;
            }
            const bool space = is_space(c);
            if (space && blank) continue;
            s.push_back(space ? ' ' : traits::to_char_type(c));
            blank = space;
            if (doubled) is.get();
        }
        if (!s.empty() && blank) s.pop_back();
    }
    return is.fail() ? -2 : 1;
}

} // namespace

template <class T> bool val<T>::set(std::istream& is, char term)
{
    if constexpr (std::is_same_v<T, std::string>) {
        read_status = read_string(*target, key, is, term);
        return read_status == 1;
    } else {
        is >> *target;
        return close_value(*this, is, term);
    }
}

template <class T> std::string& val<T>::get()
{
    if (read_status < 0) {
        text.clear();
        return text;
    }
    std::ostringstream os;
    os << *target;
    text = os.str();
    return text;
}

template class val<int>;
template class val<double>;
template class val<std::string>;
template class val<DT::date>;
template class val<DT::time>;

std::istream& operator>>(std::istream& is, basic_val& v)
{
    v.set(is, '}');
    return is;
}

std::istream& operator>>(std::istream& is, DT::date& d)
{
    std::string text;
    const bool closed = collect_value(is, text);
    if (!closed || !d.set(text)) {
        d.us = -1;
        is.clear(std::ios_base::badbit);
    }
    return is;
}

std::istream& operator>>(std::istream& is, DT::time& t)
{
    std::string text;
    const bool closed = collect_value(is, text);
    if (!closed || !t.set(text)) {
        t.us = 0;
        is.clear(std::ios_base::badbit);
    }
    return is;
}

std::ostream& operator<<(std::ostream& os, const DT::date& d)
{
    return os << d.getstr(6);
}

std::ostream& operator<<(std::ostream& os, const DT::time& t)
{
    return os << t.get();
}

std::ostream& operator<<(std::ostream& os, const wrstr& w)
{
    if (!w.str) return os;
    const std::string& s = *w.str;
    std::size_t from = 0;
    for (;;) {
        const std::size_t k = s.find('}', from);
        if (k == std::string::npos) {
            os.write(s.data() + from, static_cast<std::streamsize>(s.size() - from));
            return os;
        }
        os.write(s.data() + from, static_cast<std::streamsize>(k + 1 - from));
        os.put('}');
        from = k + 1;
    }
}

// ---------------------------------------------------------------------------
// chanfile: a byte file with a write-back window.
//
// The window is a buffer of kWindow bytes that mirrors the file from byte
// wstart on. When it is placed, the file's bytes of that range are read in, so
// that writes anywhere inside it are plain copies; the range written since the
// last flush (dlo..dhi) goes to the file in one write when the window moves,
// at flush(), at close() and at destruction. The FILE has no buffer of its
// own, so a failing write (a full device, say) shows at that moment.

namespace {
constexpr std::int64_t kWindow = std::int64_t{1} << 20;
constexpr std::int64_t kAlign = 4096;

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

struct chanfile::impl {
    std::FILE* f = nullptr;
    bool writable = false;
    bool failed = false;
    std::unique_ptr<unsigned char[]> buf;
    // First byte of the window, -1 for none. A window exists only while the
    // file is open, writable and sound.
    std::int64_t wstart = -1;
    std::int64_t valid = 0; // bytes of the window that hold the file's contents
    // Written since the last flush: window bytes dlo..dhi-1 (none when dlo >= dhi).
    std::int64_t dlo = kWindow;
    std::int64_t dhi = 0;
    std::int64_t fsize = 0; // size of the file on disk
    // The file a read-only open must find, as remember() saw it.
    enum { any_file, this_file, no_file } expect = any_file;
    file_stamp stamp;

    void drop_window()
    {
        wstart = -1;
        valid = dhi = 0;
        dlo = kWindow;
    }

    void fail()
    {
        failed = true;
        drop_window();
        std::clearerr(f);
    }

    // Hands the written part of the window to the file.
    bool flush_window()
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

    // Places the window at byte start and reads in the file's bytes there.
    bool place_window(std::int64_t start)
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

    // Every write but the common small one inside the window.
    [[gnu::noinline]] bool write_elsewhere(std::int64_t pos, const unsigned char* data,
                                           std::size_t n)
    {
        if (!f || !writable || failed || pos < 0) return false;
        if (n == 0) return true;
        if (wstart >= 0 && pos >= wstart &&
            pos + static_cast<std::int64_t>(n) <= wstart + kWindow) {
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

    // Copies n bytes into the window at byte pos, which lies inside it.
    void put(std::int64_t pos, const unsigned char* data, std::size_t n)
    {
        const std::int64_t off = pos - wstart;
        const std::int64_t end = off + static_cast<std::int64_t>(n);
        unsigned char* b = buf.get();
        if (off > valid) std::memset(b + valid, 0, static_cast<std::size_t>(off - valid));
        std::memcpy(b + off, data, n);
        dlo = std::min(dlo, off);
        dhi = std::max(dhi, end);
        valid = std::max(valid, end);
    }
};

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
    // The common case first, kept free of calls: a sample or two inside the
    // window, not beyond the bytes it holds.
    const std::int64_t off = pos - s.wstart;
    const auto end = off + static_cast<std::int64_t>(n);
    if (s.wstart >= 0 && off >= 0 && off <= s.valid && n - 1 < 8 && end <= kWindow) {
        unsigned char* b = s.buf.get() + off;
        if (n == 4)
            std::memcpy(b, data, 4);
        else
            for (std::size_t i = 0; i < n; ++i) b[i] = data[i];
        s.dlo = std::min(s.dlo, off);
        s.dhi = std::max(s.dhi, end);
        s.valid = std::max(s.valid, end);
        return true;
    }
    return s.write_elsewhere(pos, data, n);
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

// ---------------------------------------------------------------------------
// Sample encoding

namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int32_t>::min();

// Values not below this (and NaN) are missing.
constexpr double kMissingFrom = bvx_missing_from;
// "f4": scaled values above this are stored as missing.
constexpr double kF4Max = static_cast<double>(1e38f);
// kF4Max as a float.
constexpr float kF4MaxFloat = 1e38f;
// "f4" missing-value code, the single-precision 2e38.
constexpr std::uint32_t kF4Missing = std::bit_cast<std::uint32_t>(bvx_missing_f4);
static_assert(kF4Missing == 0x7F167699u);
// Halfway between the lowest finite float and -infinity: from here down a
// value rounds to -infinity.
constexpr double kF4ToMinusInf = -0x1.ffffffp+127;

std::uint32_t missing_code(int code)
{
    return code == 3 ? kF4Missing : chan::tValid[code];
}

// The exact reciprocal of k when k is a power of two (of either sign) whose
// reciprocal is a normal number, else 0. Then x * (1 / k) and x / k are the
// same real number, so both round to the same double for every x (subnormal,
// infinite and NaN results included), and the multiplication is much faster.
inline double exact_reciprocal(double k)
{
    const auto b = std::bit_cast<std::uint64_t>(k);
    const std::uint64_t e = (b >> 52) & 0x7FF;
    if ((b & 0xFFFFFFFFFFFFFull) != 0 || e < 1 || e > 2045) return 0.0;
    return std::bit_cast<double>((b & 0x8000000000000000ull) | ((2046 - e) << 52));
}

// Stores u at o little-endian: on a little-endian machine one store, which
// lets the compiler keep the encoding loops tight (byte by byte it did not).
inline void store4(unsigned char* o, std::uint32_t u)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &u, 4);
    } else {
        o[0] = static_cast<unsigned char>(u);
        o[1] = static_cast<unsigned char>(u >> 8);
        o[2] = static_cast<unsigned char>(u >> 16);
        o[3] = static_cast<unsigned char>(u >> 24);
    }
}

// The value of one run: its type and mapping, fixed at the run's start.
struct encoder {
    int code;
    double base, k, inv, wb, tv;
    std::uint32_t miss;
    // "f4" with scale * sensitivity 1 and base 0 (of either sign): a value is
    // stored as it is, but for the missing and -0 rules of f4().
    bool plain;

    // For a run (reciprocal true), k's reciprocal is worked out once; for a
    // single value the division alone is cheaper than that check.
    encoder(int code_, double k_, double base_, bool reciprocal)
        : code(code_), base(base_), k(k_), inv(reciprocal ? exact_reciprocal(k) : 0.0),
          wb(chan::wBase[code]), tv(code < 3 ? static_cast<double>(chan::tValid[code]) : 0.0),
          miss(missing_code(code)), plain(code == 3 && k == 1.0 && base == 0.0)
    {
    }
    encoder(const chan& c, bool reciprocal)
        : encoder(c.code, c.scale * c.sensitivity, c.base, reciprocal)
    {
    }

    // (x - base) / k, bit for bit.
    double scaled(double x) const { return inv != 0.0 ? (x - base) * inv : (x - base) / k; }

    std::uint32_t integer(double x) const
    {
        if (!(x < kMissingFrom)) return miss;
        const double v = scaled(x) + wb;
        return (v >= 0.0 && v < tv) ? static_cast<std::uint32_t>(v) : miss;
    }

    std::uint32_t f4(double x) const
    {
        if (!(x < kMissingFrom)) return miss;
        // wb is 0.0 here: adding it turns a -0 into +0.
        const double v = scaled(x) + wb;
        if (!(v <= kF4Max)) return miss;
        float f;
        if (v >= -static_cast<double>(FLT_MAX))
            f = static_cast<float>(v);
        else if (v > kF4ToMinusInf)
            f = -FLT_MAX;
        else
            f = -std::numeric_limits<float>::infinity();
        return std::bit_cast<std::uint32_t>(f);
    }

    // f4(static_cast<double>(x)) for a float x. With a plain mapping f4
    // scales by nothing and rounds nothing: its double is x (or +0 for a -0,
    // as base and wb are added), NaN and x >= 1.5e38 are missing by its first
    // test, and the rest above 1e38 by its second. So a float is stored as
    // it is, but for those: a test and a select, which vectorise.
    static std::uint32_t f4_plain(float x, std::uint32_t miss)
    {
        const auto u = std::bit_cast<std::uint32_t>(x);
        if (!(x <= kF4MaxFloat)) return miss;
        return (u << 1) == 0 ? 0u : u; // -0 and +0 both as +0
    }

    std::uint32_t f4(float x) const
    {
        return plain ? f4_plain(x, miss) : f4(static_cast<double>(x));
    }

    // Encodes n values into out, little-endian; returns the bytes written.
    // Float values give the bytes of their doubles.
    template <class T> std::size_t run(const T* x, std::size_t n, unsigned char* out) const
    {
        if constexpr (std::is_same_v<T, float>) {
            if (plain) {
                unsigned char* o = out;
                for (std::size_t i = 0; i < n; ++i, o += 4) {
                    const std::uint32_t u = f4_plain(x[i], miss);
                    store4(o, u);
                }
                return 4 * n;
            }
        }
        static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);
        unsigned char* o = out;
        switch (code) {
        case 0:
            for (std::size_t i = 0; i < n; ++i, o += 2) {
                const std::uint32_t u = integer(x[i]);
                o[0] = static_cast<unsigned char>(u);
                o[1] = static_cast<unsigned char>(u >> 8);
            }
            break;
        case 1:
            for (std::size_t i = 0; i < n; ++i, o += 3) {
                const std::uint32_t u = integer(x[i]);
                o[0] = static_cast<unsigned char>(u);
                o[1] = static_cast<unsigned char>(u >> 8);
                o[2] = static_cast<unsigned char>(u >> 16);
            }
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i, o += 4) {
                store4(o, integer(x[i]));
            }
            break;
        default:
            for (std::size_t i = 0; i < n; ++i, o += 4) {
                const std::uint32_t u = f4(x[i]);
                store4(o, u);
            }
            break;
        }
        return static_cast<std::size_t>(o - out);
    }
};

// Samples are encoded in blocks of this many and handed to the file.
constexpr std::size_t kBlock = 4096;

// The stored number of the one value x of channel c.
inline std::uint32_t encode_one(const chan& c, double x)
{
    const encoder e(c, false);
    return e.code == 3 ? e.f4(x) : e.integer(x);
}

} // namespace

std::uint32_t bvx_missing_code(int code)
{
    return code >= 0 && code <= 3 ? missing_code(code) : 0;
}

std::uint32_t bvx_stored(int code, double k, double base, double x)
{
    if (code < 0 || code > 3) return 0;
    const encoder e(code, k, base, false);
    return code == 3 ? e.f4(x) : e.integer(x);
}

bool bvx_holds(int code, double k, double base, double x)
{
    if (std::isnan(x) || code < 0 || code > 3) return false;
    const encoder e(code, k, base, false);
    if (code < 3) return e.integer(x) != e.miss;
    const std::uint32_t u = e.f4(x);
    if (u == e.miss) return false;
    // Not the largest float that a value below the range is rounded to, nor
    // an infinity: a value that does stand for x.
    const float f = std::bit_cast<float>(u);
    return std::isfinite(f) &&
           (f != -FLT_MAX || e.scaled(x) + e.wb >= -static_cast<double>(FLT_MAX));
}

namespace {

// Writes n values of channel c from byte pos on; false at the first failure
// (the blocks before it are in the file). T is double or float.
template <class T> bool put_values(chan& c, std::int64_t pos, const T* x, std::int64_t n)
{
    const encoder e(c, true);
    std::array<unsigned char, kBlock * 4> buf;
    while (n > 0) {
        const auto m = static_cast<std::size_t>(std::min<std::int64_t>(n, kBlock));
        const std::size_t bytes = e.run(x, m, buf.data());
        if (!c.stream.write(pos, buf.data(), bytes)) return false;
        pos += static_cast<std::int64_t>(bytes);
        x += m;
        n -= static_cast<std::int64_t>(m);
    }
    return true;
}

// Writes n missing-value codes of channel c from byte pos on.
bool put_missing(chan& c, std::int64_t pos, std::int64_t n)
{
    const int w = chan::lSize[c.code];
    const std::uint32_t u = missing_code(c.code);
    std::array<unsigned char, kBlock * 4> buf;
    const std::size_t m0 = static_cast<std::size_t>(std::min<std::int64_t>(n, kBlock));
    for (std::size_t i = 0; i < m0; ++i)
        for (int b = 0; b < w; ++b)
            buf[i * static_cast<std::size_t>(w) + static_cast<std::size_t>(b)] =
                static_cast<unsigned char>(u >> (8 * b));
    while (n > 0) {
        const auto m = static_cast<std::size_t>(std::min<std::int64_t>(n, kBlock));
        const std::size_t bytes = m * static_cast<std::size_t>(w);
        if (!c.stream.write(pos, buf.data(), bytes)) return false;
        pos += static_cast<std::int64_t>(bytes);
        n -= static_cast<std::int64_t>(m);
    }
    return true;
}

bool has_width(int code)
{
    return code >= 0 && code <= 3;
}

// chan::rewrite of count values T (double or float) at data-set sample
// index start, without its short path for one sample.
template <class T> int rewrite_run(chan& c, int count, const T* values, int start)
{
    if (c.status > 0) return c.status;
    c.position = start;
    std::int64_t s = start;
    std::int64_t n = count;
    const std::int64_t d = std::min<std::int64_t>(std::int64_t{c.offset} - s, n);
    const bool dropped = d > 0;
    if (dropped) {
        // The run begins before the file's first sample: drop that part.
        s += d;
        n -= d;
        values += d;
        c.position = static_cast<int>(s);
        if (n <= 0) {
            if (c.status == 0) c.status = -13;
            return c.status;
        }
    } else if (n <= 0) {
        return c.status;
    }
    if (c.status == -8 && c.open() > 0) return c.status;
    if (!has_width(c.code)) return c.status = 11;

    // Positions and byte offsets in 64 bits: a run that would leave the
    // 32-bit sample index range or the 2^31-byte file limit writes nothing.
    const std::int64_t w = chan::lSize[c.code];
    const std::int64_t end = std::int64_t{c.offset} + c.length;
    const std::int64_t last = s + n;
    if (last > kMaxInt || (last - c.offset) * w > kMaxInt || (s > end && c.length < 0))
        return c.status = 14;

    if (s > end && !put_missing(c, std::int64_t{c.length} * w, s - end)) return c.status = 14;
    if (!put_values(c, (s - c.offset) * w, values, n)) return c.status = 14;
    c.status = 0;
    c.position = static_cast<int>(last);
    if (last - c.offset > c.length) c.length = static_cast<int>(last - c.offset);
    if (dropped) c.status = -13;
    return c.status;
}

} // namespace

// ---------------------------------------------------------------------------
// chan

chan::chan() = default;

chan::chan(const std::string& base_path, int ch, int cd, int off, int md)
{
    init();
    offset = off;
    channel = ch;
    code = cd;
    mode = md;
    file = base_path + "." + std::to_string(channel);
    status = -8;
}

chan::chan(const std::string& base_path, const chan& src, int md, int ch)
{
    init();
    scale = src.scale;
    sensitivity = src.sensitivity;
    delay = src.delay;
    base = src.base;
    rotation = src.rotation;
    name = src.name;
    unit = src.unit;
    comment = src.comment;
    code = src.code;
    offset = 0;
    length = 0;
    position = 0;
    mode = md;
    channel = ch >= 0 ? ch : src.channel;
    file = base_path + "." + std::to_string(channel);
    status = -8;
}

chan::~chan()
{
    stream.close();
}

void chan::init()
{
    file.clear();
    code = -1;
    offset = 0;
    length = 0;
    scale = 1.0;
    sensitivity = 1.0;
    base = 0.0;
    delay = DT::time();
    channel = -1;
    name.clear();
    unit.clear();
    rotation = 0.0;
    comment.clear();
    position = 0;
    status = 15;
}

int chan::open()
{
    if (status != -8) return status = 10;
    if (mode >= 0 && mode <= 2) {
        if (stream.open(file, opm[mode])) {
            position = 0;
            return status = 0;
        }
        if (mode == 1 && errno != ENODEV) {
            // The file to update is missing or cannot be updated: start it
            // afresh (but never write into a FIFO or a device standing there).
            stream.close();
            stream.clear();
            mode = 2;
            if (stream.open(file, opm[2])) {
                position = 0;
                return status = 0;
            }
        }
    }
    stream.clear();
    return status = 9;
}

int chan::rewrite(int count, const double* values, int start)
{
    // One sample inside the file or just after its end, on an open channel:
    // the converter's call, done without the general checks below.
    if (count == 1 && status <= 0 && status != -8 && start >= offset && has_width(code)) {
        const std::int64_t k = std::int64_t{start} - offset;
        const std::int64_t w = lSize[code];
        if (k <= length && (k + 1) * w <= kMaxInt && start < kMaxInt) {
            position = start;
            const std::uint32_t u = encode_one(*this, *values);
            const unsigned char b[4] = {
                static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
            const std::int64_t pos = k * w;
            // Straight into the window when the sample lies inside it, not
            // beyond the bytes it holds (chanfile::write's own short path).
            chanfile::impl& f = *stream.p_;
            const std::int64_t off = pos - f.wstart;
            if (f.wstart >= 0 && off >= 0 && off <= f.valid && off + w <= kWindow) {
                unsigned char* o = f.buf.get() + off;
                if (w == 4)
                    std::memcpy(o, b, 4);
                else
                    for (std::int64_t i = 0; i < w; ++i) o[i] = b[i];
                f.dlo = std::min(f.dlo, off);
                f.dhi = std::max(f.dhi, off + w);
                f.valid = std::max(f.valid, off + w);
            } else if (!stream.write(pos, b, static_cast<std::size_t>(w))) {
                return status = 14;
            }
            position = start + 1;
            if (k + 1 > length) length = static_cast<int>(k + 1);
            return status = 0;
        }
    }
    return rewrite_run(*this, count, values, start);
}

int chan::rewrite(int count, const float* values, int start)
{
    if (count == 1) {
        // One value: the double's short path.
        const double x = *values;
        return rewrite(1, &x, start);
    }
    return rewrite_run(*this, count, values, start);
}

void chan::wri(int count)
{
    if (!has_width(code)) {
        status = 11;
        return;
    }
    if (!stream.good()) {
        status = 14;
        return;
    }
    const std::int64_t w = lSize[code];
    const std::int64_t pos = (std::int64_t{position} - offset) * w;
    const std::int64_t n = std::max(count, 0);
    if (pos < 0 || pos + n * w > kMaxInt) {
        status = 14;
        return;
    }
    status = put_missing(*this, pos, n) ? 0 : 14;
}

int chan::errase(int off)
{
    if (mode == 0) return status = 25;
    offset = off;
    length = 0;
    position = 0;
    stream.close();
    stream.clear();
    mode = 2;
    return status = stream.open(file, opm[2]) ? 0 : 9;
}

namespace {

// Number formatting of the header text, independent of the caller's stream
// settings and of the global locale.
struct header_text {
    std::ostringstream os;
    header_text() { os.imbue(std::locale::classic()); }
};

void write_chan(std::ostream& os, const chan& c)
{
    os << "[channel]\n";
    os << " offset{" << c.offset << "}\n";
    os << " length{" << c.length << "}\n";
    os << " channel{" << c.channel << "}\n";
    os << " name{" << wrstr{&c.name} << "}\n";
    os << " unit{" << wrstr{&c.unit} << "}\n";
    os << " sensitivity{" << c.sensitivity << "}\n";
    os << " scale{" << c.scale << "}\n";
    os << " base{" << c.base << "}\n";
    os << " rotation{" << c.rotation << "}\n";
    os << " delay{" << c.delay << "}\n";
    os << " code{" << (c.code >= 0 && c.code <= 4 ? chan::cod[c.code] : "***") << "}\n";
    os << " comment*{" << wrstr{&c.comment} << "}\n";
    const std::string base = bvx_basename(c.file);
    os << " file{" << wrstr{&base} << "}\n";
}

void put_text(std::ostream& os, const std::ostringstream& text)
{
    const std::string s = text.str();
    os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

} // namespace

void chan::wrs(std::ostream& os) const
{
    header_text t;
    write_chan(t.os, *this);
    put_text(os, t.os);
}

// ---------------------------------------------------------------------------
// ibvx: construction, defaults, channel list

ibvx::ibvx() = default;

ibvx::~ibvx()
{
    close();
}

void ibvx::init()
{
    status = 15;
    length = 0;
    version = 100;
    comment.clear();
    date.set("1 jan 2000 0:0:0");
    sampling.us = 1000000;
    site.clear();
    latitude.clear();
    longitude.clear();
    height.clear();
}

void ibvx::clear_chans()
{
    for (std::size_t i = chans.size(); i-- > 0;) delete chans[i];
    chans.clear();
    status = 1;
}

void ibvx::close()
{
    clear_chans();
}

// ---------------------------------------------------------------------------
// bvx: the data set writer

namespace {

// The channel with number ch, searched from the last to the first; its index
// or -1.
std::ptrdiff_t find_chan(const std::vector<chan*>& chans, int ch)
{
    for (std::size_t i = chans.size(); i-- > 0;)
        if (chans[i] && chans[i]->channel == ch) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Writes the header text into the file at path (created there if it is
// missing), replacing what it held: the header that create() made, empty
// unless something else wrote to it since. An empty file is written without
// being truncated first: ext4 starts writing a file that was truncated to
// nothing out to the disk as soon as it is closed, which for a data set per
// day cost more than the header's own writing. A file that holds something
// is truncated, so the file ends up holding the text alone either way.
bool put_header(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && (st.st_size == 0 || ::ftruncate(fd, 0) == 0);
    const char* p = text.data();
    std::size_t n = text.size();
    while (ok && n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) {
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

// bvx::write of count values T (double or float) to channel ch.
template <class T> int write_run(bvx& d, int ch, int count, const T* values)
{
    if (d.status > 0) return d.status;
    const std::ptrdiff_t i = find_chan(d.chans, ch);
    if (i < 0) return d.status = 2;
    chan& c = *d.chans[static_cast<std::size_t>(i)];
    if (count <= 0 || c.status > 0) return d.status = c.status;
    if (c.status == -8 && c.open() > 0) return d.status = c.status;

    const std::int64_t first = std::int64_t{c.offset} + c.length;
    if (first >= kMinInt && first <= kMaxInt) c.position = static_cast<int>(first);
    if (!has_width(c.code)) return d.status = c.status = 11;
    // Work in 64 bits: a run past the 32-bit index range or the 2^31-byte file
    // limit writes nothing.
    const std::int64_t w = chan::lSize[c.code];
    if (c.length < 0 || first + count > kMaxInt || (std::int64_t{c.length} + count) * w > kMaxInt)
        return d.status = c.status = 14;
    if (!c.stream.good() || !put_values(c, std::int64_t{c.length} * w, values, count))
        return d.status = c.status = 14;
    c.status = 0;
    c.length += count;
    return d.status = 0;
}

} // namespace

bvx::bvx() = default;

bvx::~bvx()
{
    close(0);
    clear_chans();
}

bool bvx::create(const std::string& path)
{
    if (status != 1) close(0);
    mode = 2;
    init();
    file = path;
    status = 0;
    std::ofstream h(file + ext, std::ios_base::out | std::ios_base::binary);
    if (!h.is_open()) status = 16;
    return status == 0;
}

chan* bvx::add(int ch, int cd, int off)
{
    if (status > 0) return nullptr;
    if (find_chan(chans, ch) >= 0) {
        status = -23;
        return nullptr;
    }
    auto c = std::make_unique<chan>(file, ch, cd, off, mode);
    chans.push_back(c.get());
    return c.release();
}

chan* bvx::add(const chan* src, int ch)
{
    if (status > 0) return nullptr;
    const int number = ch >= 0 ? ch : src->channel;
    if (find_chan(chans, number) >= 0) {
        status = -23;
        return nullptr;
    }
    auto c = std::make_unique<chan>(file, *src, mode, ch);
    chans.push_back(c.get());
    return c.release();
}

int bvx::write(int ch, int count, const double* values)
{
    return write_run(*this, ch, count, values);
}

int bvx::write(int ch, int count, const float* values)
{
    return write_run(*this, ch, count, values);
}

int bvx::rewrite(int ch, int count, const double* values, int start)
{
    if (status > 0) return status;
    const std::ptrdiff_t i = find_chan(chans, ch);
    if (i < 0) return status = 2;
    return status = chans[static_cast<std::size_t>(i)]->rewrite(count, values, start);
}

int bvx::rewrite(int ch, int count, const float* values, int start)
{
    if (status > 0) return status;
    const std::ptrdiff_t i = find_chan(chans, ch);
    if (i < 0) return status = 2;
    return status = chans[static_cast<std::size_t>(i)]->rewrite(count, values, start);
}

bool bvx::remove(int ch)
{
    if (status > 0) return false;
    const std::ptrdiff_t i = find_chan(chans, ch);
    if (i < 0) {
        status = -24;
        return false;
    }
    chan* c = chans[static_cast<std::size_t>(i)];
    chans.erase(chans.begin() + i);
    // The channel's samples must reach its file; if they cannot, the data
    // set has lost data and fails.
    if (!c->stream.close()) status = 14;
    delete c;
    return status == 0;
}

bool bvx::close(int type)
{
    if (status > 0) return status == 1;
    if (type != 0) {
        status = type == 1 ? 5 : 6;
        return false;
    }
    // Every data file is flushed and closed first: a data set whose samples
    // did not all reach the disk is not given a header.
    bool lost = false;
    for (chan* c : chans) {
        if (c && !c->stream.close()) {
            c->status = 14;
            lost = true;
        }
    }
    if (lost) {
        status = 14;
        return false;
    }
    std::ostringstream text;
    wrs(text, 0);
    if (!put_header(file + ext, text.str())) {
        status = 17;
        return false;
    }
    clear_chans();
    return true;
}

void bvx::wrs(std::ostream& os, int type) const
{
    header_text t;
    std::ostream& o = t.os;
    const std::size_t n = chans.size();
    if (type == 0 || type == 1) o << bvx_type_id[type];
    o << "\n[info]\n";
    o << " version{" << version << "}\n";
    o << " date{" << date << "}\n";
    o << " sampling{" << sampling << "}\n";
    o << " length{" << length << "}\n";
    o << " channels{" << n << "}\n";
    o << " site{" << wrstr{&site} << "}\n";
    o << " latitude{" << wrstr{&latitude} << "}\n";
    o << " longitude{" << wrstr{&longitude} << "}\n";
    o << " height{" << wrstr{&height} << "}\n";
    o << " comment*{" << wrstr{&comment} << "}\n";
    const std::string base = bvx_basename(file);
    o << " file{" << wrstr{&base} << "}\n";
    for (const chan* c : chans)
        if (c) write_chan(o, *c);
    o << "[]\n";
    put_text(os, t.os);
}
