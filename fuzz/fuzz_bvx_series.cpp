// The series reader on damaged and hostile folders of data sets. The input
// holds up to four data sets, split at "\n##\n"; each is a header text and
// the bytes of up to two data files, split at "\n@@\n". Data set j is
// "sJ" (its header's "@" stand for that name, so that a header can name
// itself), its data files sJ.1 and sJ.2.
//
// Listing, reading the headers, choosing each series and reading all its
// channels over its stored runs, block by block, must end with an answer,
// never crash, and stay within bounds that depend on what the files hold,
// never on what the headers claim:
//   - rows read in whole blocks: at most the samples the channels' data
//     files hold (every row of a run lies in some channel's claimed samples,
//     and a channel whose file does not hold them fails the block);
//   - peak heap: a fixed allowance plus a multiple of the headers' size.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "datafile/bvx.h"
#include "datafile/bvx_series.h"
#include "fuzz_bounds.h"
#include "fuzz_temp.h"

namespace {

namespace fs = std::filesystem;

using fuzz_bounds::fail;
using fuzz_bounds::file_size;
using fuzz_bounds::peak_of;
using fuzz_bounds::put;

std::vector<std::string> split(const std::string& s, const char* mark, std::size_t most)
{
    std::vector<std::string> parts;
    const std::size_t w = std::char_traits<char>::length(mark);
    std::size_t p = 0;
    while (parts.size() + 1 < most) {
        const std::size_t q = s.find(mark, p);
        if (q == std::string::npos) break;
        parts.push_back(s.substr(p, q - p));
        p = q + w;
    }
    parts.push_back(s.substr(p));
    return parts;
}

constexpr std::int64_t block = 1000;

// Lists the folder d, reads its headers and every series' channels over
// their stored runs; aborts when a bound breaks.
void exercise(const std::string& d, const std::uint8_t* data, std::size_t size)
{
    bvx_listing l;
    std::string error;
    if (!bvx_list_sources({d}, false, l, error)) return;
    bvx_catalog cat;
    if (!cat.add(l)) return;
    // The samples the channels' files hold, and the work they allow.
    std::int64_t held = 0, chans = 0;
    for (std::size_t j = 0; j < cat.size(); ++j)
        for (const chan* c : cat.header(j).chans) {
            ++chans;
            if (c->code >= 0 && c->code <= 3 && c->length > 0)
                held +=
                    std::min<std::int64_t>(c->length, file_size(c->file) / chan::lSize[c->code]);
        }
    if (held * (chans + 1) > 400000) return;
    std::vector<double> v;
    for (const bvx_catalog::key& k : cat.keys()) {
        // The whole span, then a range cut by the input's first bytes.
        for (int pass = 0; pass < 2; ++pass) {
            bvx_series s;
            s.set_open_files(3);
            std::int64_t from = bvx_series::open_end, to = bvx_series::open_end;
            if (pass == 1 && size >= 2) {
                from = std::int64_t{data[0]} * k.sampling_us * 7;
                to = from + std::int64_t{data[1] + 1} * k.sampling_us * 13;
            }
            if (!s.open(cat, k, from, to)) continue;
            std::int64_t rows = 0;
            bool ok = true;
            for (const bvx_series::run& r : s.runs()) {
                for (std::int64_t i = r.first; ok && i < r.end; i += block) {
                    const std::int64_t n = std::min(block, r.end - i);
                    v.resize(static_cast<std::size_t>(n));
                    for (std::size_t c = 0; ok && c < s.channels().size(); ++c)
                        if (s.channels()[c].samples) ok = s.read(c, i, n, v.data());
                    if (ok) rows += n;
                    if (s.open_files() > 3)
                        fail("open files", static_cast<long long>(s.open_files()), 3);
                }
                if (!ok) break;
            }
            if (rows > held) fail("rows", rows, held);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_bounds::watch_heap();
    fuzz_temp::folder("fuzz-bvx-series");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string d = fuzz_temp::folder("fuzz-bvx-series");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec)) fs::remove_all(e.path(), ec);

    const std::string in(reinterpret_cast<const char*>(data), size);
    std::int64_t header_bytes = 0;
    const std::vector<std::string> sets = split(in, "\n##\n", 4);
    for (std::size_t j = 0; j < sets.size(); ++j) {
        const std::string name = "s" + std::to_string(j);
        std::vector<std::string> parts = split(sets[j], "\n@@\n", 3);
        std::string header = "#bvxTXT0" + parts[0];
        std::replace(header.begin(), header.end(), '@', static_cast<char>(0));
        for (std::size_t p; (p = header.find('\0')) != std::string::npos;)
            header.replace(p, 1, name);
        put(d + "/" + name + ".bvx", header);
        header_bytes += static_cast<std::int64_t>(header.size());
        for (std::size_t k = 1; k < parts.size(); ++k)
            put(d + "/" + name + "." + std::to_string(k), parts[k]);
    }
    const std::int64_t mem_bound = (std::int64_t{32} << 20) + 256 * header_bytes;
    const std::int64_t m = peak_of([&] { exercise(d, data, size); });
    if (m > mem_bound) fail("heap", m, mem_bound);
    return 0;
}
