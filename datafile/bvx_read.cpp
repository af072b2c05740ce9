// The reading side of the data-file library: the header reader, opening a
// header read-only, copying a header's description, and the data set
// operations built on them (opening for update, starting from a template).
//
// A header file is untrusted input: it may come from another machine, another
// program or an old archive. Whatever its bytes, reading it must not crash,
// loop, grow memory beyond the size of the text, or point a channel at a file
// outside the data set's folder. Every character is read once, so the work is
// linear in the size of the header.
#include "datafile/bvx.h"
#include "datafile/bvx_file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <limits>
#include <memory>

// Path helpers shared with the writing side: the last path element, and
// everything before it (the folder prefix, with its last separator).
std::string bvx_basename(const std::string& path);
std::string bvx_folder(const std::string& path);

namespace {

using traits = std::char_traits<char>;

// Character classes of the header text: ASCII only, whatever the locale.
bool is_space(traits::int_type c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_key_char(traits::int_type c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A channel's data file must lie in the header's folder: its name may not
// climb out of it or name another folder. Nor may it be a header (".bvx" in
// any case, as the header's own name is found): writing samples there would
// destroy this data set's header or another one's.
bool plain_file_name(const std::string& name)
{
    if (name == "." || name == "..") return false;
    if (name.size() >= 4) {
        std::string e = name.substr(name.size() - 4);
        for (char& c : e)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (e == ibvx::ext) return false;
    }
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Reads the 8-byte type id; false when the stream holds fewer bytes.
bool read_type_id(std::istream& is, char (&id)[8])
{
    is.read(id, 8);
    return is.gcount() == 8;
}

bool is_type_id(const char (&id)[8], int type)
{
    return traits::compare(id, bvx_type_id[type], 8) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Header reader

char ibvx::rds(std::istream& is)
{
    traits::int_type c;
    do c = is.get();
    while (c != traits::eof() && is_space(c));
    if (c != '[') return 0;

    do c = is.get();
    while (c != traits::eof() && is_space(c));
    if (c == traits::eof()) return 0;
    const traits::int_type first = c;

    while (c != ']') {
        c = is.get();
        if (c == traits::eof()) return 0;
    }
    if (first == ']') return ' ';
    if (first >= 'A' && first <= 'Z') return static_cast<char>(first - 'A' + 'a');
    return static_cast<char>(first);
}

int ibvx::rdkey(int n, basic_val** vals, std::istream& is)
{
    std::string key;
    for (;;) {
        // White space up to the next entry. The end of the text (here, or
        // already seen by the value before) only marks the stream: it is not
        // the end of the section, so the key read below fails on it.
        if (!is.eof())
            for (traits::int_type c = is.peek(); c != traits::eof() && is_space(c); c = is.peek())
                is.get();
        if (is.fail() || is.peek() == '[') return 0;

        key.clear();
        traits::int_type c = is.get();
        while (c != traits::eof() && is_key_char(c)) {
            key.push_back(static_cast<char>(c));
            c = is.get();
        }
        if (c == traits::eof()) return -1;
        if (c == '*') {
            key.push_back('*');
            c = is.get();
        }
        while (c != traits::eof() && is_space(c)) c = is.get();
        if (c == traits::eof()) return -1;
        if (c != '{') return -2;

        basic_val* v = nullptr;
        for (int i = 0; i < n && v == nullptr; ++i)
            if (vals[i] != nullptr && vals[i]->key == key) v = vals[i];
        if (v == nullptr) return -3;
        v->set(is, '}');
        if (is.fail()) return -4;
    }
}

int chan::init(std::istream& is, const std::string& folder)
{
    init();
    std::string f; // file: the data file's name, relative to the folder
    std::string k; // code: the sample type's text
    val<int> v_offset("offset", &offset);
    val<int> v_length("length", &length);
    val<int> v_channel("channel", &channel);
    val<std::string> v_name("name", &name);
    val<std::string> v_unit("unit", &unit);
    val<double> v_sensitivity("sensitivity", &sensitivity);
    val<double> v_scale("scale", &scale);
    val<double> v_base("base", &base);
    val<double> v_rotation("rotation", &rotation);
    val<DT::time> v_delay("delay", &delay);
    val<std::string> v_code("code", &k);
    val<std::string> v_comment("comment*", &comment);
    val<std::string> v_file("file", &f);
    basic_val* table[] = {&v_offset,      &v_length,  &v_channel, &v_name,     &v_unit,
                          &v_sensitivity, &v_scale,   &v_base,    &v_rotation, &v_delay,
                          &v_code,        &v_comment, &v_file};

    const int r = ibvx::rdkey(13, table, is);
    if (r != 0) {
        status = 21;
        return r;
    }

    // A name with a separator (or "." / "..", or a header's name) would let a
    // later write create or overwrite a file anywhere; a run of samples that ends beyond the
    // 32-bit sample index, or a negative length, would wrap positions.
    const std::int64_t end = std::int64_t{offset} + std::int64_t{length};
    if (!plain_file_name(f) || length < 0 || end > std::numeric_limits<std::int32_t>::max()) {
        status = 21;
        return -4;
    }

    int found = -1;
    for (int i = 0; i < 5 && found < 0; ++i)
        if (k == cod[i]) found = i;
    if (found < 0) {
        status = 22;
        return -5;
    }
    // Byte positions in a data file are 32-bit too: the stored samples must
    // fit below 2^31 bytes.
    if (found < 4 &&
        std::int64_t{length} * lSize[found] > std::numeric_limits<std::int32_t>::max()) {
        status = 21;
        return -4;
    }

    file = folder + f;
    code = found;
    status = -8;
    return 0;
}

void ibvx::init(std::istream& is)
{
    init();
    int channels = 0; // read and ignored: the sections count
    std::string f;    // file: must name this header
    val<int> v_version("version", &version);
    val<DT::date> v_date("date", &date);
    val<DT::time> v_sampling("sampling", &sampling);
    val<int> v_length("length", &length);
    val<int> v_channels("channels", &channels);
    val<std::string> v_site("site", &site);
    val<std::string> v_latitude("latitude", &latitude);
    val<std::string> v_longitude("longitude", &longitude);
    val<std::string> v_height("height", &height);
    val<std::string> v_comment("comment*", &comment);
    val<std::string> v_file("file", &f);
    basic_val* table[] = {&v_version,  &v_date,      &v_sampling, &v_length,  &v_channels, &v_site,
                          &v_latitude, &v_longitude, &v_height,   &v_comment, &v_file};

    const std::string folder = bvx_folder(file);
    for (;;) {
        const char marker = rds(is);
        if (marker == ' ') break;
        if (marker == 0) {
            status = 18;
            return;
        }
        if (marker == 'i') {
            if (rdkey(11, table, is) != 0) {
                status = 18;
                return;
            }
        } else if (marker == 'c') {
            auto c = std::make_unique<chan>();
            c->mode = mode;
            c->init(is, folder);
            if (c->status > 0) {
                status = 18;
                return;
            }
            chans.push_back(c.get());
            c.release();
        }
        // Any other marker is skipped; entries after it fail the next marker.
    }

    if (bvx_basename(file) != f) {
        status = 19;
        return;
    }
    if (sampling.us == 0) {
        status = 20;
        return;
    }
    std::int64_t end = 0;
    for (const chan* c : chans)
        if (c != nullptr && std::int64_t{c->offset} + c->length > end)
            end = std::int64_t{c->offset} + c->length;
    if (end > std::numeric_limits<std::int32_t>::max())
        end = std::numeric_limits<std::int32_t>::max();
    length = static_cast<int>(end);
    status = 0;
}

// ---------------------------------------------------------------------------
// Opening and copying a header

void ibvx::bvxfile(const std::string& name)
{
    const std::size_t n = name.size();
    bool ext_found = n >= 5;
    for (std::size_t i = 0; ext_found && i < 4; ++i) {
        char c = name[n - 4 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        ext_found = c == ext[i];
    }
    file = ext_found ? name.substr(0, n - 4) : name;
}

namespace {

// Opens a header file, reads it whole into text and checks its type id: 0
// when it is a text header and the stream stands after the id, else the
// failure status (3 cannot be opened for reading, also a folder, a FIFO or a
// device; 4 shorter than the id; bz_status for the binary header type; 6 any
// other id). stamp tells which file was read.
int open_header(std::istringstream& is, const std::string& path, int bz_status, file_stamp& stamp)
{
    // Only a regular file is a header: a folder, and a FIFO or a device,
    // which could block the reader or never end, are refused without
    // waiting (the open does not block, the file is checked once open).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 3;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !get_file_stamp(fd, "", stamp)) {
        ::close(fd);
        return 3;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return 3;
        }
    }
    ::close(fd);
    is.str(std::move(text));
    char id[8];
    if (!read_type_id(is, id)) return 4;
    if (is_type_id(id, 1)) return bz_status;
    if (!is_type_id(id, 0)) return 6;
    return 0;
}

// Whether path still names the file that stamp describes.
bool still(const std::string& path, const file_stamp& stamp)
{
    file_stamp now;
    return get_file_stamp(AT_FDCWD, path.c_str(), now) && now == stamp;
}

} // namespace

bool ibvx::open(const std::string& name)
{
    bvxfile(name);
    mode = 0;
    // A writer's replace moves the new data files into place, then the new
    // header. So when the header file is still the one read after every data
    // file was noted, the data files noted are those this header names.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (status != 1) clear_chans();
        std::istringstream is;
        file_stamp stamp;
        status = open_header(is, file + ext, 5, stamp);
        if (status != 0) return false;
        init(is);
        if (status != 0) return false;
        for (chan* c : chans)
            if (c->code >= 0 && c->code <= 3 && c->length > 0) c->stream.remember(c->file);
        if (still(file + ext, stamp)) return true;
    }
    status = 26;
    return false;
}

void ibvx::init(const std::string& name, const ibvx& src, bool channels)
{
    length = src.length;
    version = src.version;
    comment = src.comment;
    date = src.date;
    sampling = src.sampling;
    site = src.site;
    latitude = src.latitude;
    longitude = src.longitude;
    height = src.height;
    file = name;
    if (channels) {
        // Index loop: src may be this very header, whose list grows here.
        const std::size_t n = src.chans.size();
        for (std::size_t i = 0; i < n; ++i) {
            const chan* s = src.chans[i];
            if (s == nullptr) continue;
            auto c = std::make_unique<chan>(file, *s, mode, -1);
            chans.push_back(c.get());
            c.release();
        }
    }
    status = 0;
}

// ---------------------------------------------------------------------------
// Opening and deriving data sets

bool bvx::create(const std::string& path, const ibvx& tmpl, bool channels)
{
    if (status != 1) close(0);
    mode = 2;
    if (tmpl.status > 0 || status != 1) {
        status = 16;
        return false;
    }
    init(path, tmpl, channels);
    return status == 0;
}

bool bvx::create(const std::string& path, const std::string& tmpl, bool channels)
{
    ibvx t;
    if (!t.open(tmpl)) return status == 0;
    if (status != 1) close(0);
    mode = 2;
    if (status != 1) {
        status = 16;
        return false;
    }
    init(path, t, channels);
    return status == 0;
}

bool bvx::open(const std::string& name)
{
    if (status != 1) close(0);
    bvxfile(name);
    mode = 1;
    std::istringstream is;
    file_stamp stamp;
    status = open_header(is, file + ext, 7, stamp);
    if (status != 0) return false;
    init(is);
    return status == 0;
}
