// Fuzzes how the logger-file import orders records and assembles days: the
// bytes describe up to four files of logger lines (steps forward and back,
// across midnight and by whole days, duplicates, conflicts, junk lines),
// which are imported in either mode on one to three threads, with the
// default limits or with limits so small that files keep their records
// aside after a run or a few (in batches and extents of a few records), one
// or two days are held in hand and the others let go and built again, and
// the reading threads wait on the assembly after a record or a few; and
// read back against a plain model. Every record
// must land in its own second, the later file's and later line's value must
// stay, and nothing but the data sets may be left in the output folder.
//
// One temporary folder for the whole run, emptied after every input and
// removed at exit and before any reported failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "datafile/bvx_place.h"
#include "lemi424/lemi424.h"
#include "lemi424/lemi424_spill.h"
#include "testsupport/lemi424_import_model.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void remove_root()
{
    std::error_code ec;
    if (!g_root.empty()) fs::remove_all(g_root, ec);
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz_lemi424_import_order: %s\n", what.c_str());
    remove_root();
    std::abort();
}

void setup()
{
    char pattern[] = "/tmp/fuzz-import-order-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
    // Throwaway data sets: put in place as a run does, but not synced (a sync
    // costs more than the whole import of an input).
    bvx_set_durable(false);
    g_root = pattern;
    std::atexit(remove_root);
}

// The input as a stream of small numbers.
struct bytes {
    const std::uint8_t* p;
    const std::uint8_t* end;
    int next(int n) { return p < end ? *p++ % n : 0; }
    bool more() const { return p < end; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (g_root.empty()) setup();
    if (size > 4096) return 0; // enough lines for any ordering
    bytes in{data, data + size};
    const bool span = in.next(2) == 1;
    const int jobs = 1 + in.next(3);
    // Runs indexed per file before the rest is kept aside, records per batch
    // and in a first extent, days in hand, records read ahead: the
    // defaults, or small.
    static const lemi424::spill_limits limits[] = {
        {}, {1, 1, 1, 1, 1}, {2, 3, 1, 2, 3}, {5, 16, 2}};
    lemi424::set_spill_limits(limits[in.next(4)]);
    const std::int64_t start = 18539LL * 86400 + 86400 - 60; // 2020-10-04 23:59:00
    std::vector<import_model::file_spec> files(static_cast<std::size_t>(1 + in.next(4)));
    for (std::size_t f = 0; f < files.size(); ++f)
        files[f].name = "2020100" + std::to_string(f) + "0000.TXT";
    std::int64_t t = start;
    while (in.more()) {
        auto& file = files[static_cast<std::size_t>(in.next(static_cast<int>(files.size())))];
        const int op = in.next(16);
        const int v = in.next(4);
        if (op == 0) {
            file.lines.push_back({false, 0, v});
            continue;
        }
        if (op == 1)
            t -= 1 + in.next(120);
        else if (op == 2)
            t += 86400 - 60 + in.next(120);
        else if (op == 3)
            t -= 86400 - 60 + in.next(120);
        else if (op == 4)
            t = start + in.next(240);
        else
            t += op % 3;
        if (t < start - 86400) t = start - 86400;
        if (t > start + 2 * 86400) t = start + 2 * 86400;
        file.lines.push_back({true, t, v});
    }

    const fs::path dir_in = g_root / "in", dir_out = g_root / "out";
    std::error_code ec;
    fs::create_directories(dir_in, ec);
    fs::create_directories(dir_out, ec);
    for (const auto& f : files) {
        std::ofstream o(dir_in / f.name, std::ios::binary);
        for (const auto& l : f.lines) o << import_model::text_of(l);
        if (!o) fail("cannot write " + f.name);
    }
    const import_model::expectation e = import_model::expect(files);

    lemi424::import_options opt;
    opt.inputs = {dir_in.string()};
    opt.out = dir_out.string();
    opt.station = "F";
    opt.day_files = !span;
    opt.jobs = jobs;
    const int status = lemi424::import_files(opt).ok ? 0 : 1;

    if (status != (e.value.empty() ? 1 : 0)) fail("status " + std::to_string(status));
    const std::string wrong = import_model::check(dir_out.string(), "F", e, span);
    if (!wrong.empty()) fail(wrong);
    for (const auto& entry : fs::directory_iterator(dir_out))
        if (entry.path().filename().string().rfind("F_", 0) != 0)
            fail("left in the output folder: " + entry.path().string());
    fs::remove_all(dir_in, ec);
    fs::remove_all(dir_out, ec);
    return 0;
}
