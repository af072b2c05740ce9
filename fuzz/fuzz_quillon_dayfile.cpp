// Feeds arbitrary bytes to the converter as a day file: loading, record
// scanning, the span rules and the writing of the data set into a temporary
// folder. The first byte picks the file's name (and so its date), the rest is
// the file. Whatever the bytes, the run must not crash, and a conversion that
// reports success must have left a complete data set: a header and three data
// files of equal size. The records as the conversion reads them must be those
// of the plain way (every line cut into tokens, every number read by
// std::from_chars) to the bit, and str2double must read every token as its
// reference reader does.
#include "converter/quillon.h"
#include "datafile/bvx_place.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

std::string g_root, g_in, g_out;
quillon::converter* g_conv = nullptr;

const char* const g_names[] = {"20200309.dat", "20200229.DAT", "00000229.dat", "40830324.dat",
                               "99991231.dat", "2020x309.dat", "20201301.dat", "0000000.xdat"};

// Removes the temporary folder with everything in it (whatever a failed
// conversion may have left there).
void remove_root()
{
    std::error_code ec;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_quillon_dayfile: %s %s\n", what, detail.c_str());
    remove_root(); // the input that failed is kept by the fuzzer, the folder is not needed
    std::abort();
}

// The usual reading against the plain way, and str2double against its
// reference on every blank-separated token of text.
void compare_readings(std::string_view text, const std::string& name)
{
    const auto fast =
        quillon::read_records(text, name.substr(0, 4), name.substr(4, 2), name.substr(6, 2));
    const auto plain =
        quillon::read_records(text, name.substr(0, 4), name.substr(4, 2), name.substr(6, 2), true);
    if (fast.size() != plain.size()) fail("records differ in number:", std::to_string(fast.size()));
    for (std::size_t i = 0; i < fast.size(); ++i) {
        const auto &a = fast[i], &b = plain[i];
        if (a.line != b.line || a.time != b.time || a.not_numbers != b.not_numbers ||
            std::memcmp(a.value, b.value, sizeof a.value) != 0)
            fail("records differ at line", std::to_string(b.line));
    }
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t b = text.find_first_not_of(" \t\n\v\f\r", p);
        if (b == std::string_view::npos) break;
        std::size_t e = text.find_first_of(" \t\n\v\f\r", b);
        if (e == std::string_view::npos) e = text.size();
        const std::string_view token = text.substr(b, e - b);
        const double quick = quillon::str2double(token),
                     reference = quillon::str2double_reference(token);
        if (std::memcmp(&quick, &reference, sizeof quick) != 0)
            fail("str2double differs:", std::string(token));
        p = e;
    }
}

long long size_of(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void empty_out()
{
    DIR* d = ::opendir(g_out.c_str());
    if (d == nullptr) fail("cannot list", g_out);
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") ::unlink((g_out + n).c_str());
    }
    ::closedir(d);
}

void setup()
{
    char root[] = "/tmp/fuzz-quillon-XXXXXX";
    if (::mkdtemp(root) == nullptr) fail("mkdtemp", root);
    // Throwaway data sets: put in place as a run does, but not synced (a sync
    // costs more than the whole conversion).
    bvx_set_durable(false);
    g_root = root;
    g_in = std::string(root) + "/in/";
    g_out = std::string(root) + "/out/";
    if (::mkdir(g_in.c_str(), 0755) != 0 || ::mkdir(g_out.c_str(), 0755) != 0) fail("mkdir", root);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null == nullptr) fail("open", "/dev/null");
    // One converter for every input: its buffers carry over, as in a run.
    g_conv = new quillon::converter(g_in, g_out, "F", null, null);
    std::atexit([] {
        delete g_conv; // removes the converter's work folder
        g_conv = nullptr;
        remove_root();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (g_conv == nullptr) setup();
    if (size == 0) return 0;
    const std::string name = g_names[data[0] % (sizeof g_names / sizeof *g_names)];
    const std::string path = g_in + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("cannot write", path);
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) fail("short write", path);
    std::fclose(f);

    const int status = g_conv->convert(name);
    const std::string base = g_out + "F_" + name.substr(0, 8);
    if (status == 0) {
        const long long n1 = size_of(base + ".1");
        if (size_of(base + ".bvx") <= 0 || n1 < 8 || n1 % 4 != 0 || size_of(base + ".2") != n1 ||
            size_of(base + ".3") != n1)
            fail("incomplete data set after success", base);
    } else if (status != 1) {
        fail("unexpected status", std::to_string(status));
    } else if (size_of(base + ".bvx") >= 0) {
        fail("data set created for a file that stopped the run", base);
    }
    ::unlink(path.c_str());
    empty_out();
    compare_readings(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), name);
    return 0;
}
