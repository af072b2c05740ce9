// The BVX data-file library: tables, typed header values, the channel and
// the header model. The channel data file is in bvx_chanfile.cpp, the sample
// encoding in bvx_encode.cpp, the header writer in bvx_header_write.cpp, the
// data-set writer in bvx_writer.cpp, the header reader and the opening of
// existing data sets in bvx_read.cpp.
#include "datafile/bvx.h"
#include "datafile/bvx_store.h"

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

using bvx_detail::encode_one;
using bvx_detail::has_width;
using bvx_detail::kMaxInt;
using bvx_detail::put_missing;
using bvx_detail::rewrite_run;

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
            // Straight into the window where it can (chanfile::write's own
            // short path, here without a call).
            chanfile::impl& f = *stream.p_;
            if (!f.put_small(pos, b, static_cast<std::size_t>(w)) &&
                !f.write_elsewhere(pos, b, static_cast<std::size_t>(w)))
                return status = 14;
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
