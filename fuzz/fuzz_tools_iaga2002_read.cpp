// The IAGA-2002 reader and import-iaga2002 on arbitrary bytes. The input is
// the file; its name's extension (which can give the interval) is chosen by
// the input's size: .sec, .min, .hor, .day, .txt or .mon.
//
// The reader either refuses the bytes with a line inside the file (or none)
// or gives a grid that holds every row: at most twice the rows plus a day's
// worth of samples (at least 366), with rows of at least 70 bytes. Its peak
// heap is a fixed allowance plus a multiple of the input's size. The import
// agrees with the reader: it writes the one data set exactly when the reader
// takes the bytes, with the grid's length, and nothing otherwise; its heap
// has the same bound.
// The command prints; run with -close_fd_mask=3 to keep libFuzzer's own
// report readable.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "fuzz_bounds.h"
#include "fuzz_temp.h"
#include "tools/bvxtool.h"
#include "tools/cmd_iaga_read.h"

namespace {

namespace fs = std::filesystem;

using fuzz_bounds::fail;
using fuzz_bounds::peak_of;
using fuzz_bounds::put;

const char* const extensions[] = {".sec", ".min", ".hor", ".day", ".txt", ".mon"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_bounds::watch_heap();
    fuzz_temp::folder("fuzz-tools-iaga2002");
    // Thousands of throwaway data sets: no syncs.
    bvx_set_durable(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string d = fuzz_temp::folder("fuzz-tools-iaga2002");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = std::string("in") + extensions[size % 6];
    const auto n = static_cast<std::int64_t>(size);
    // The text, its rows (under 160 bytes a row of at least 70 bytes, with
    // the vector's growth), the grid (4 doubles a sample), the header's
    // strings: 16 bytes a byte, and 8 MiB for a day of one-second samples
    // and the program.
    const std::int64_t mem_bound = (std::int64_t{8} << 20) + 16 * n;

    bt::iaga_file f;
    int line = -1;
    std::string err;
    bool ok = false;
    std::int64_t m = peak_of([&] { ok = bt::iaga_parse(text, name, f, line, err); });
    if (m > mem_bound) fail("reader heap", m, mem_bound);
    if (!ok) {
        if (err.empty() || line < 0) std::abort();
    } else {
        if (f.rows < 1 || f.rows * 70 > n || f.length < 1 || f.values.size() != 4) std::abort();
        const std::int64_t step = f.sampling_us;
        if (step != 1000000 && step != 60000000 && step != 3600000000LL && step != 86400000000LL)
            std::abort();
        const std::int64_t bound = 2 * f.rows + std::max<std::int64_t>(366, 86400000000LL / step);
        if (f.length > bound) fail("grid samples", f.length, bound);
        for (const auto& v : f.values)
            if (static_cast<std::int64_t>(v.size()) != f.length) std::abort();
    }

    std::error_code ec;
    fs::remove_all(d + "/out", ec);
    fs::create_directory(d + "/out", ec);
    put(d + "/" + name, text);
    int rc = -1;
    m = peak_of([&] { rc = cmd_import_iaga2002({d + "/" + name, "--out", d + "/out"}); });
    if (m > mem_bound) fail("import heap", m, mem_bound);
    int sets = 0;
    std::string set;
    for (const auto& e : fs::directory_iterator(d + "/out", ec))
        if (e.path().extension() == ".bvx") {
            ++sets;
            set = e.path().string();
        }
    if (!ok) {
        if (rc != 1 || sets != 0) std::abort();
        return 0;
    }
    // A header date beyond the data sets' range is refused by the import.
    if (rc == 1 && sets == 0) return 0;
    if (rc != 0 || sets != 1) std::abort();
    ibvx h;
    if (!h.open(set) || h.length != f.length) std::abort();
    return 0;
}
