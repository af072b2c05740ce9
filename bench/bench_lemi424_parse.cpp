// Time per line of the LEMI-424 line parser, on the shipped recording's
// lines (24 fields) and on the same lines cut to the 16 fields of loggers
// without GPS.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "lemi424/lemi424_parse.h"

namespace {

// The first lines of tests/data/lemi424-native/202010040000.TXT.
const char* const sample[] = {
    "2020 10 04 00 00 00 23772.512   238.148 41845.187  33.88  25.87   142.134   -45.060   213.787 "
    "    8.224 12.78 2199.0 3404.83963 N 10712.84474 W 12 2 0 ",
    "2020 10 04 00 00 01 23772.514   238.159 41845.202  33.89  25.87   142.014   -45.172   213.662 "
    "    8.112 12.78 2199.0 3404.83965 N 10712.84471 W 12 2 0 ",
    "2020 10 04 00 00 02 23772.522   238.149 41845.191  33.90  25.87   142.033   -45.156   213.688 "
    "    8.136 12.78 2199.1 3404.83964 N 10712.84469 W 12 2 0 ",
    "2020 10 04 00 00 03 23772.537   238.143 41845.210  33.89  25.87   142.023   -45.122   213.679 "
    "    8.177 12.78 2199.2 3404.83965 N 10712.84467 W 12 2 0 ",
    "2020 10 04 00 00 05 23772.563   238.168 41845.195  33.89  25.87   141.898   -45.200   213.554 "
    "    8.104 12.78 2199.2 3404.83968 N 10712.84463 W 12 2 0 ",
    "2020 10 04 00 00 06 23772.582   238.156 41845.198  33.88  25.87   141.894   -45.161   213.559 "
    "    8.142 12.78 2199.2 3404.83968 N 10712.84461 W 12 2 0 ",
    "2020 10 04 00 00 07 23772.574   238.157 41845.187  33.89  25.87   141.842   -45.183   213.509 "
    "    8.120 12.78 2199.2 3404.83968 N 10712.84460 W 12 2 0 ",
    "2020 10 04 00 00 08 23772.588   238.180 41845.187  33.88  25.87   141.766   -45.227   213.435 "
    "    8.057 12.78 2199.1 3404.83967 N 10712.84458 W 12 2 0 ",
};

std::vector<std::string> sample_lines(int fields)
{
    std::vector<std::string> out;
    for (std::string l : sample) {
        std::istringstream is(l);
        std::string w, cut;
        for (int i = 0; i < fields && is >> w; ++i) cut += (i ? " " : "") + w;
        out.push_back(cut);
    }
    return out;
}

void parse_lines(benchmark::State& state)
{
    const auto lines = sample_lines(static_cast<int>(state.range(0)));
    lemi424::record r;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& l : lines) {
            auto s = lemi424::parse_line(l.data(), l.data() + l.size(), r);
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(r);
            bytes += l.size() + 1;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(parse_lines)->Arg(24)->Arg(16);

} // namespace

BENCHMARK_MAIN();
