// Writing speed of the data-file library against the floor: the same number
// of bytes handed to the system in one fwrite. The data set cases include
// creating the data set and closing it (header written, data files flushed),
// as the converter does for each day file. Every iteration writes new files,
// as the converter does, and removes them untimed.
//
// The per-data-set cost: a year of 366 day data sets of 10 "f4" channels
// against one data set of the same channels over the whole year (from
// doubles and from floats), and both against the same files written plainly
// (a day's eleven files each by open, write and close, or the year's held
// open); a day data set against the same files written plainly; float values
// written as they are against the same values widened into doubles first.
// A year writes 1.26 GB into the temporary folder per repetition.
//
// bench/bench_bvx_ratios.py runs this program and prints the ratios.
#include "datafile/bvx.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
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

void remove_files()
{
    for (const auto& e : fs::directory_iterator(folder())) fs::remove(e.path());
}

// Removes the files of one iteration without timing it.
void clean(benchmark::State& state)
{
    state.PauseTiming();
    remove_files();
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

// ---------------------------------------------------------------------------
// Data sets as the importer writes them: kChannels "f4" channels, one write
// of a day of values per channel and day.

constexpr int kChannels = 10;
constexpr int kYear = 366;

std::vector<float> day_floats()
{
    std::vector<float> v(kDay);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-60000.0f, 60000.0f);
    for (float& x : v) x = d(rng);
    return v;
}

std::vector<double> widened(const std::vector<float>& f)
{
    return std::vector<double>(f.begin(), f.end());
}

// One data set at path holding `days` days of v on every channel.
template <class T> bool write_set(const std::string& path, int days, const std::vector<T>& v)
{
    bvx d;
    if (!d.create(path)) return false;
    for (int ch = 1; ch <= kChannels; ++ch)
        if (d.add(ch, 3, 0) == nullptr) return false;
    for (int day = 0; day < days; ++day)
        for (int ch = 1; ch <= kChannels; ++ch)
            if (d.write(ch, kDay, v.data()) != 0) return false;
    d.length = days * kDay;
    return d.close(0);
}

bool put_file(const std::string& path, const void* data, std::size_t n)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data, n) == static_cast<ssize_t>(n);
    return ::close(fd) == 0 && ok;
}

// A year of day data sets (state.range(0) days), one data set each, from
// values of type T.
template <class T> void year_day_sets(benchmark::State& state, const std::vector<T>& v)
{
    const int days = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int day = 0; day < days; ++day)
            if (!write_set(folder() + "/day" + std::to_string(day), 1, v)) {
                state.SkipWithError("write failed");
                return;
            }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * days * kChannels * kDay * 4);
}

// The same year in one data set.
template <class T> void year_one_set(benchmark::State& state, const std::vector<T>& v)
{
    const int days = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!write_set(folder() + "/year", days, v)) {
            state.SkipWithError("write failed");
            return;
        }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * days * kChannels * kDay * 4);
}

void BM_year_day_sets(benchmark::State& state)
{
    year_day_sets(state, widened(day_floats()));
}
void BM_year_one_set(benchmark::State& state)
{
    year_one_set(state, widened(day_floats()));
}
void BM_year_day_sets_float(benchmark::State& state)
{
    year_day_sets(state, day_floats());
}
void BM_year_one_set_float(benchmark::State& state)
{
    year_one_set(state, day_floats());
}
BENCHMARK(BM_year_day_sets)
    ->Arg(kYear)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_year_one_set)
    ->Arg(kYear)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_year_day_sets_float)
    ->Arg(kYear)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_year_one_set_float)
    ->Arg(kYear)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// The floor of the year: the same files written plainly, a day data set's
// eleven files each by open, one write and close, or the whole year's ten
// data files held open and written a day at a time, and its header.
void year_plain(benchmark::State& state, bool per_day)
{
    const int days = static_cast<int>(state.range(0));
    const std::vector<float> f = day_floats();
    const std::string header(1950, 'h');
    for (auto _ : state) {
        bool ok = true;
        if (per_day) {
            for (int day = 0; day < days; ++day) {
                const std::string base = folder() + "/day" + std::to_string(day);
                for (int ch = 1; ch <= kChannels; ++ch)
                    ok = put_file(base + "." + std::to_string(ch), f.data(), kDay * 4) && ok;
                ok = put_file(base + ".bvx", header.data(), header.size()) && ok;
            }
        } else {
            int fd[kChannels];
            for (int ch = 0; ch < kChannels; ++ch)
                fd[ch] = ::open((folder() + "/year." + std::to_string(ch + 1)).c_str(),
                                O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            for (int day = 0; day < days; ++day)
                for (int ch = 0; ch < kChannels; ++ch)
                    ok = ::pwrite(fd[ch], f.data(), kDay * 4, off_t{day} * kDay * 4) == kDay * 4 &&
                         ok;
            for (int ch = 0; ch < kChannels; ++ch) ok = ::close(fd[ch]) == 0 && ok;
            ok = put_file(folder() + "/year.bvx", header.data(), header.size()) && ok;
        }
        if (!ok) {
            state.SkipWithError("write failed");
            return;
        }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * days * kChannels * kDay * 4);
}
void BM_year_day_plain(benchmark::State& state)
{
    year_plain(state, true);
}
void BM_year_one_plain(benchmark::State& state)
{
    year_plain(state, false);
}
BENCHMARK(BM_year_day_plain)
    ->Arg(kYear)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_year_one_plain)
    ->Arg(kYear)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// One day data set through the library.
void BM_day_set(benchmark::State& state)
{
    const std::vector<double> v = widened(day_floats());
    for (auto _ : state) {
        if (!write_set(folder() + "/day", 1, v)) {
            state.SkipWithError("write failed");
            return;
        }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * kChannels * kDay * 4);
}
BENCHMARK(BM_day_set)->Unit(benchmark::kMicrosecond);

// The same files written plainly: the data files' bytes and the header
// text, each by open, one write and close.
void BM_day_plain(benchmark::State& state)
{
    const std::string base = folder() + "/day";
    if (!write_set(base, 1, widened(day_floats()))) {
        state.SkipWithError("write failed");
        return;
    }
    std::vector<std::vector<char>> bytes;
    for (int ch = 0; ch <= kChannels; ++ch) {
        std::ifstream in(base + (ch == 0 ? std::string(".bvx") : "." + std::to_string(ch)),
                         std::ios::binary);
        bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    remove_files();
    for (auto _ : state) {
        for (int ch = 1; ch <= kChannels; ++ch)
            if (!put_file(base + "." + std::to_string(ch), bytes[ch].data(), bytes[ch].size())) {
                state.SkipWithError("write failed");
                return;
            }
        if (!put_file(base + ".bvx", bytes[0].data(), bytes[0].size())) {
            state.SkipWithError("write failed");
            return;
        }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * kChannels * kDay * 4);
}
BENCHMARK(BM_day_plain)->Unit(benchmark::kMicrosecond);

// A day data set from float values widened into doubles first, as a caller
// of the double write does.
void BM_day_set_widened(benchmark::State& state)
{
    const std::vector<float> f = day_floats();
    std::vector<double> wide(kDay);
    for (auto _ : state) {
        bvx d;
        bool ok = d.create(folder() + "/day");
        for (int ch = 1; ch <= kChannels; ++ch) ok = ok && d.add(ch, 3, 0) != nullptr;
        for (int ch = 1; ch <= kChannels; ++ch) {
            std::copy(f.begin(), f.end(), wide.begin());
            ok = ok && d.write(ch, kDay, wide.data()) == 0;
        }
        d.length = kDay;
        if (!d.close(0) || !ok) {
            state.SkipWithError("write failed");
            return;
        }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * kChannels * kDay * 4);
}
BENCHMARK(BM_day_set_widened)->Unit(benchmark::kMicrosecond);

// The same data set from the float values as they are.
void BM_day_set_float(benchmark::State& state)
{
    const std::vector<float> f = day_floats();
    for (auto _ : state) {
        if (!write_set(folder() + "/day", 1, f)) {
            state.SkipWithError("write failed");
            return;
        }
        clean(state);
    }
    state.SetBytesProcessed(state.iterations() * kChannels * kDay * 4);
}
BENCHMARK(BM_day_set_float)->Unit(benchmark::kMicrosecond);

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
