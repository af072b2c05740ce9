// bvxtool's reading commands on damaged and hostile data sets. The input is
// a header text and the bytes of up to three data files (split at the first
// three "\n@@\n" markers; the header names itself "ds", its data files are
// ds.1 .. ds.3). A first line "x N" repeats the header's channel sections N
// times (at most 2000), for headers of many channels; offsets as large as
// the header allows come from the text itself.
//
// info (of the data set, and of its folder as a series, also with --gaps),
// the CSV exports (of the data set, and of its folder over a range), the
// IAGA-2002 export, the plot and coverage must end with a status, never
// crash, and stay within a resource bound that depends only on the bytes the
// data files hold and on the header's size, never on the offsets and lengths
// it claims:
//   - output bytes: CSV rows at most the sample indices the files hold,
//     IAGA-2002 day files at most one per such index, each a whole day,
//     coverage runs at most one per such index and a picture's row at most
//     two strokes a pixel column;
//   - peak heap of each command: a fixed allowance plus a multiple of the
//     header's size.
// The commands print; run with -close_fd_mask=3 to keep libFuzzer's own
// report readable.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "datafile/bvx.h"
#include "fuzz_bounds.h"
#include "fuzz_temp.h"
#include "tools/bvxtool.h"

namespace {

namespace fs = std::filesystem;

using fuzz_bounds::fail;
using fuzz_bounds::file_size;
using fuzz_bounds::peak_of;
using fuzz_bounds::put;

// Repeats the channel sections (from the first "[c" or "[C" to the end
// marker) n times.
std::string repeat_channels(const std::string& text, long n)
{
    std::size_t a = text.find("[c");
    const std::size_t b = text.rfind("[]");
    if (a == std::string::npos) a = text.find("[C");
    if (a == std::string::npos || b == std::string::npos || b < a) return text;
    const std::string sections = text.substr(a, b - a);
    std::string r = text.substr(0, a);
    r.reserve(text.size() + sections.size() * static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) r += sections;
    return r + text.substr(b);
}

// The sample indices the data files really hold: for each channel with
// binary samples its claimed run cut to the samples its file holds; the
// count of indices in their union.
std::int64_t stored_indices(const ibvx& h)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const chan* c : h.chans) {
        if (c->code < 0 || c->code > 3 || c->length <= 0) continue;
        const std::int64_t held =
            std::min<std::int64_t>(c->length, file_size(c->file) / chan::lSize[c->code]);
        if (held > 0) runs.emplace_back(c->offset, c->offset + held);
    }
    std::sort(runs.begin(), runs.end());
    std::int64_t n = 0, end = std::numeric_limits<std::int64_t>::min();
    for (const auto& r : runs) {
        const std::int64_t from = std::max(r.first, end);
        if (r.second > from) n += r.second - from;
        end = std::max(end, r.second);
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_bounds::watch_heap();
    fuzz_temp::folder("fuzz-tools-dataset");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string d = fuzz_temp::folder("fuzz-tools-dataset");
    std::string in(reinterpret_cast<const char*>(data), size);
    long repeat = 1;
    if (in.size() > 2 && in[0] == 'x' && in[1] == ' ') {
        repeat = std::clamp(std::strtol(in.c_str() + 2, nullptr, 10), 1L, 2000L);
        const std::size_t nl = in.find('\n');
        in.erase(0, nl == std::string::npos ? in.size() : nl + 1);
    }
    std::vector<std::string> parts;
    std::size_t p = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t q = in.find("\n@@\n", p);
        if (q == std::string::npos) break;
        parts.push_back(in.substr(p, q - p));
        p = q + 4;
    }
    parts.push_back(in.substr(p));
    const std::string header = "#bvxTXT0" + repeat_channels(parts[0], repeat);
    std::error_code ec;
    fs::remove_all(d + "/iaga", ec);
    std::remove((d + "/out.csv").c_str());
    std::remove((d + "/out.svg").c_str());
    std::remove((d + "/cov.json").c_str());
    std::remove((d + "/cov.svg").c_str());
    put(d + "/ds.bvx", header);
    for (std::size_t k = 1; k < 4; ++k) {
        const std::string f = d + "/ds." + std::to_string(k);
        if (k < parts.size())
            put(f, parts[k]);
        else
            std::remove(f.c_str());
    }

    const std::string ds = d + "/ds";
    const std::int64_t hsize = static_cast<std::int64_t>(header.size());
    // Memory: 48 MiB for buffers and the program, and the header's model
    // (a few hundred bytes for each channel section of at least 11 bytes).
    const std::int64_t mem_bound = (std::int64_t{48} << 20) + 128 * hsize;
    std::int64_t m = peak_of([&] { cmd_info({ds, "--json"}); });
    if (m > mem_bound) fail("info heap", m, mem_bound);
    // The series form of the folder, from the header alone.
    m = peak_of([&] { cmd_info({d, "--json"}); });
    if (m > mem_bound) fail("info series heap", m, mem_bound);

    ibvx h;
    if (!h.open(ds)) return 0;
    const std::int64_t chans = static_cast<std::int64_t>(h.chans.size());
    const std::int64_t rows = stored_indices(h);
    std::int64_t held = 0; // samples the channels read, one file perhaps many times
    for (const chan* c : h.chans)
        if (c->code >= 0 && c->code <= 3 && c->length > 0)
            held += std::min<std::int64_t>(c->length, file_size(c->file) / chan::lSize[c->code]);
    // Keep a run short: the work is in proportion to these, as checked below.
    if (rows * (chans + 1) > 400000 || held > 400000) return 0;

    m = peak_of([&] { cmd_check({ds}); });
    if (m > mem_bound) fail("check heap", m, mem_bound);

    // The data set alone, and as a series over a range (its folder, to a
    // time far ahead): the same bounds.
    std::int64_t csv = 0;
    for (const bool ranged : {false, true}) {
        std::remove((d + "/out.csv").c_str());
        m = peak_of([&] {
            if (ranged)
                cmd_export({d, "--format", "csv", "--out", d + "/out.csv", "--to", "4000-01-01"});
            else
                cmd_export({ds, "--format", "csv", "--out", d + "/out.csv"});
        });
        if (m > mem_bound) fail("csv heap", m, mem_bound);
        // A header line of at most twice the names and 24 bytes a channel, and
        // rows of at most 48 bytes and 34 a channel.
        csv = file_size(d + "/out.csv");
        const std::int64_t csv_bound = 64 + 2 * hsize + 24 * chans + rows * (48 + 34 * chans);
        if (csv > csv_bound) fail("csv bytes", csv, csv_bound);
    }

    m = peak_of([&] { cmd_plot({ds, "--out", d + "/out.svg"}); });
    if (m > mem_bound) fail("plot heap", m, mem_bound);
    // Per panel: grid, labels and a path of at most two points a column.
    const std::int64_t svg = file_size(d + "/out.svg");
    const std::int64_t svg_bound = 8192 + 12 * hsize + 65536 * chans;
    if (svg > svg_bound) fail("svg bytes", svg, svg_bound);

    // The samples' presence: info --gaps, and coverage as JSON (a run at
    // most per stored index) and as a picture (a row of at most two strokes
    // a column).
    m = peak_of([&] { cmd_info({ds, "--gaps", "--from", "0000-03-01"}); });
    if (m > mem_bound) fail("info --gaps heap", m, mem_bound);
    m = peak_of([&] { cmd_coverage({d, "--json", "--out", d + "/cov.json"}); });
    if (m > mem_bound) fail("coverage heap", m, mem_bound);
    const std::int64_t cov = file_size(d + "/cov.json");
    const std::int64_t cov_bound = 4096 + 4 * hsize + 80 * (rows + 1);
    if (cov > cov_bound) fail("coverage json bytes", cov, cov_bound);
    m = peak_of([&] { cmd_coverage({ds, "--out", d + "/cov.svg"}); });
    if (m > mem_bound) fail("coverage svg heap", m, mem_bound);
    const std::int64_t cov_svg = file_size(d + "/cov.svg");
    const std::int64_t cov_svg_bound = 16384 + 4 * hsize + 65536;
    if (cov_svg > cov_svg_bound) fail("coverage svg bytes", cov_svg, cov_svg_bound);

    if (std::getenv("FUZZ_TOOLS_REPORT") != nullptr)
        std::fprintf(stderr,
                     "channels %lld, header %lld B, stored indices %lld: csv %lld B, svg %lld B, "
                     "peak heap of the last command %lld B (bound %lld)\n",
                     static_cast<long long>(chans), static_cast<long long>(hsize),
                     static_cast<long long>(rows), static_cast<long long>(csv),
                     static_cast<long long>(svg), static_cast<long long>(m),
                     static_cast<long long>(mem_bound));
    if (h.sampling.us >= 60000000 && rows <= 64) {
        fs::create_directory(d + "/iaga", ec);
        m = peak_of([&] {
            cmd_export({ds, "--format", "iaga2002", "--iaga-code", "FZZ", "--out", d + "/iaga"});
        });
        if (m > mem_bound) fail("iaga heap", m, mem_bound);
        // Whole days of at most 1440 rows of 71 bytes, one for each index
        // at most (and one more begun when a short data file is found).
        std::int64_t files = 0, bytes = 0;
        for (const auto& e : fs::directory_iterator(d + "/iaga", ec)) {
            ++files;
            bytes += file_size(e.path().string());
        }
        if (files > rows + 1) fail("iaga files", files, rows + 1);
        if (bytes > files * (13 + 1440) * 71) fail("iaga bytes", bytes, files * (13 + 1440) * 71);
    }
    return 0;
}
