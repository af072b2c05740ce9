// The floor that bench_tools.sh holds bvxtool's year-long reads against:
// every sample of the one series of the data sets in DIR read through the
// library's series reader, channel by channel over the stored runs in blocks
// of 65536, as plot, info --gaps and coverage read them, and counted where
// not missing; nothing else.
//
//   floor_series_read DIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datafile/bvx_series.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: floor_series_read DIR\n", stderr);
        return 2;
    }
    bvx_listing l;
    std::string error;
    bvx_catalog cat;
    if (!bvx_list_sources({argv[1]}, false, l, error) || !cat.add(l)) {
        std::fprintf(stderr, "%s\n", error.empty() ? cat.error().c_str() : error.c_str());
        return 1;
    }
    const auto keys = cat.keys();
    if (keys.size() != 1) return 1;
    bvx_series s;
    if (!s.open(cat, keys[0], bvx_series::open_end, bvx_series::open_end)) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return 1;
    }
    constexpr std::int64_t block = 65536;
    std::vector<double> buf(block);
    std::int64_t n = 0;
    const auto runs = s.runs();
    for (std::size_t k = 0; k < s.channels().size(); ++k)
        for (const bvx_series::run& r : runs)
            for (std::int64_t i = r.first; i < r.end; i += block) {
                const std::int64_t m = std::min(block, r.end - i);
                if (!s.read(k, i, m, buf.data())) {
                    std::fprintf(stderr, "%s\n", s.error().c_str());
                    return 1;
                }
                for (std::int64_t j = 0; j < m; ++j)
                    n += !std::isnan(buf[static_cast<std::size_t>(j)]);
            }
    std::printf("%lld samples with a value\n", static_cast<long long>(n));
    return 0;
}
