// Fuzzes the header reader with arbitrary text after a valid type id.
//
// Each input is read from memory and from a header file in a temporary folder;
// both must give the same result, and whatever was accepted must keep its
// data files in that folder. Accepted headers with few channels are then
// opened for update, given one sample per channel and closed: no file may
// appear outside the folder, and a header written that way must read back.
#include "datafile/bvx.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace {

std::string g_root; // the temporary folder: holds nothing but g_dir
std::string g_dir;  // the data set's folder

void remove_root()
{
    std::error_code ec;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "fuzz_bvx_header: %s %s\n", what, detail.c_str());
    remove_root();
    std::abort();
}

std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) fail("cannot list", dir);
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

bool plain_name(const std::string& n)
{
    return n != "." && n != ".." && n.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// What every header that the reader left behind must satisfy.
void check(const ibvx& h, const char* how)
{
    if (h.status != 0 && h.status != 18 && h.status != 19 && h.status != 20)
        fail(how, "status " + std::to_string(h.status));
    const std::string folder = g_dir + "/";
    std::int64_t end = 0;
    for (const chan* c : h.chans) {
        if (c == nullptr || c->status != -8 || c->code < 0 || c->code > 4)
            fail(how, "channel state");
        if (c->file.compare(0, folder.size(), folder) != 0 ||
            !plain_name(c->file.substr(folder.size())))
            fail(how, "data file outside the folder: " + c->file);
        const std::int64_t e = std::int64_t{c->offset} + c->length;
        if (c->length < 0 || e > std::numeric_limits<std::int32_t>::max()) fail(how, "range");
        if (c->code < 4 && std::int64_t{c->length} * chan::lSize[c->code] >
                               std::numeric_limits<std::int32_t>::max())
            fail(how, "byte size");
        if (e > end) end = e;
    }
    if (h.status == 0 && h.length != end) fail(how, "length");
}

// Opens the header for update, writes one sample to each channel and closes
// the data set; a header so written must read back.
void update(const ibvx& read)
{
    bvx u;
    if (!u.open(g_dir + "/fz")) fail("update open", std::to_string(u.status));
    const double v[] = {1.0};
    for (const chan* c : read.chans)
        if (c->length < (1 << 20)) u.write(c->channel, 1, v);
    if (!u.close()) return; // a channel that cannot be written fails the data set
    ibvx r;
    if (!r.open(g_dir + "/fz")) fail("reading back", std::to_string(r.status));
    if (r.chans.size() != read.chans.size() || r.site != read.site || r.comment != read.comment ||
        r.version != read.version || r.date.us != read.date.us || r.sampling.us != read.sampling.us)
        fail("reading back", "fields differ");
    for (std::size_t i = 0; i < r.chans.size(); ++i) {
        const chan& a = *read.chans[i];
        const chan& b = *r.chans[i];
        if (a.name != b.name || a.unit != b.unit || a.comment != b.comment || a.code != b.code ||
            a.channel != b.channel || a.offset != b.offset || a.file != b.file)
            fail("reading back", "channel fields differ");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/fuzz_bvx_header.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) fail("mkdtemp");
    g_root = tmpl;
    g_dir = g_root + "/ds";
    if (mkdir(g_dir.c_str(), 0700) != 0) fail("mkdir", g_dir);
    // A normal exit and a reported failure remove the folder; only a kill
    // (or a sanitizer's report) leaves it behind.
    std::atexit(remove_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    ibvx mem;
    mem.file = g_dir + "/fz";
    mem.mode = 1;
    {
        std::istringstream is(text);
        mem.init(is);
    }
    check(mem, "memory");

    {
        std::ofstream os(g_dir + "/fz.bvx", std::ios::binary | std::ios::trunc);
        os << bvx_type_id[0] << text;
        if (!os.flush()) fail("writing the header");
    }
    ibvx disk;
    disk.open(g_dir + "/fz.bvx");
    check(disk, "file");
    if (disk.status != mem.status || disk.chans.size() != mem.chans.size())
        fail("memory and file differ");

    if (mem.status == 0 && mem.chans.size() <= 8) update(mem);

    // Nothing outside the data set's folder, nothing but files in it.
    if (names_in(g_root) != std::set<std::string>{"ds"}) fail("file outside the folder");
    for (const auto& n : names_in(g_dir))
        if (unlink((g_dir + "/" + n).c_str()) != 0) fail("not a file", n);
    return 0;
}
