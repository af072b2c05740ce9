// Writing speed of the data-file library against the floor: the same number
// of bytes handed to the system in one fwrite. The data set cases include
// creating the data set and closing it (header written, data files flushed),
// as the converter does for each day file. Every iteration writes new files,
// as the converter does, and removes them untimed.
//
// bench/bench_bvx_ratios.py runs this program and prints the ratios.
#include "datafile/bvx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDay = 86400;
constexpr double kMissing = 1.9999999360571385e38;

const std::string& folder()
{
    static const std::string dir = [] {
        const fs::path p = fs::temp_directory_path() / "bench_bvx";
        fs::create_directories(p);
        return p.string();
    }();
    return dir;
}

// Removes the files of one iteration without timing it.
void clean(benchmark::State& state)
{
    state.PauseTiming();
    for (const auto& e : fs::directory_iterator(folder())) fs::remove(e.path());
    state.ResumeTiming();
}

std::vector<double> day_values()
{
    std::vector<double> v(kDay);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> d(-60000, 60000);
    for (double& x : v) x = d(rng);
    return v;
}

std::vector<int> order(bool random)
{
    std::vector<int> o(kDay);
    std::iota(o.begin(), o.end(), 0);
    if (random) std::shuffle(o.begin(), o.end(), std::mt19937(2));
    return o;
}

// The floor: one fwrite of state.range(0) bytes into a new file.
void BM_floor_fwrite(benchmark::State& state)
{
    const std::vector<unsigned char> bytes(static_cast<std::size_t>(state.range(0)), 0x7f);
    const std::string path = folder() + "/floor.bin";
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            state.SkipWithError("fwrite failed");
            break;
        }
        std::fclose(f);
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_floor_fwrite)->Arg(kDay * 4)->Arg(3 * kDay * 4)->Unit(benchmark::kMicrosecond);

// One "f4" channel, 86400 values appended by one write.
void BM_write_f4(benchmark::State& state)
{
    const std::vector<double> v = day_values();
    const std::string path = folder() + "/write";
    for (auto _ : state) {
        bvx d;
        d.create(path);
        d.add(1, 3, 0);
        if (d.write(1, kDay, v.data()) != 0 || !d.close(0)) {
            state.SkipWithError("write failed");
            break;
        }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * kDay * 4);
}
BENCHMARK(BM_write_f4)->Unit(benchmark::kMicrosecond);

// channels "f4" channels, each filled with 86400 missing values and then
// overwritten sample by sample, in increasing or random order: the
// converter's day with 3 channels.
void rewrite_day(benchmark::State& state, bool random)
{
    const int channels = static_cast<int>(state.range(0));
    const std::vector<double> v = day_values();
    const std::vector<double> missing(kDay, kMissing);
    const std::vector<int> o = order(random);
    const std::string path = folder() + "/rewrite";
    for (auto _ : state) {
        bvx d;
        d.create(path);
        for (int ch = 1; ch <= channels; ++ch) d.add(ch, 3, 0);
        for (int ch = 1; ch <= channels; ++ch) d.write(ch, kDay, missing.data());
        for (int i : o)
            for (int ch = 1; ch <= channels; ++ch)
                d.rewrite(ch, 1, &v[static_cast<std::size_t>(i)], i);
        if (!d.close(0)) {
            state.SkipWithError("close failed");
            break;
        }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * channels * kDay * 4);
}

void BM_rewrite_increasing(benchmark::State& state)
{
    rewrite_day(state, false);
}
void BM_rewrite_random(benchmark::State& state)
{
    rewrite_day(state, true);
}
BENCHMARK(BM_rewrite_increasing)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rewrite_random)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(folder());
    return 0;
}
