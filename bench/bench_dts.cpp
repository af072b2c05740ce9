// Cost of the date-time parser on record-like texts and of the formatters.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "datetime/dts.h"

namespace {

// Texts as the converter builds them from a day file's records.
std::vector<std::string> recordTexts()
{
    std::vector<std::string> texts;
    for (int s = 0; s < 64; ++s) {
        texts.push_back("9.3.2020 " + std::to_string(s % 24) + ":" + std::to_string((s * 7) % 60) +
                        ":" + std::to_string((s * 13) % 60));
    }
    return texts;
}

void BM_DateSetRecord(benchmark::State& state)
{
    const std::vector<std::string> texts = recordTexts();
    DT::date d;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.set(texts[i++ & 63]));
        benchmark::DoNotOptimize(d.us);
    }
}
BENCHMARK(BM_DateSetRecord);

void BM_DateSetFixed(benchmark::State& state)
{
    const std::string text = "9.3.2020 12:34:56";
    DT::date d;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.set(text));
        benchmark::DoNotOptimize(d.us);
    }
}
BENCHMARK(BM_DateSetFixed);

void BM_DateSetMonthName(benchmark::State& state)
{
    const std::string text = "9 mar 2020 12:34:56.7895";
    DT::date d;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.set(text));
        benchmark::DoNotOptimize(d.us);
    }
}
BENCHMARK(BM_DateSetMonthName);

void BM_DateGetstr(benchmark::State& state)
{
    const int digits = static_cast<int>(state.range(0));
    DT::date d;
    d.set("9.3.2020 12:34:56.789512");
    for (auto _ : state) {
        std::string s = d.getstr(digits);
        benchmark::DoNotOptimize(s.data());
        d.us += 1000001; // a different instant each time, as in a time series
    }
}
BENCHMARK(BM_DateGetstr)->Arg(3)->Arg(6);

} // namespace

BENCHMARK_MAIN();
