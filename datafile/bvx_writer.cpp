// The data-set writer: bvx creates a data set, adds channels, writes their
// samples and closes it with its header.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datafile/bvx.h"
#include "datafile/bvx_store.h"

using bvx_detail::has_width;
using bvx_detail::kMaxInt;
using bvx_detail::kMinInt;
using bvx_detail::put_values;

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
