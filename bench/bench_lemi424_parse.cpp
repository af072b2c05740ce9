// Time per line of the LEMI-424 line parser, on the shipped recording's
// lines (24 fields) and on the same lines cut to the 16 fields of loggers
// without GPS; and, on generated lines in the logger's fixed column layout,
// parse_line and check_line against the plainest fixed-column reading
// (bench/lemi424_fixed_columns.h), the bound they are judged by.
// bench_lemi424_parse_ratio.py prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/lemi424_fixed_columns.h"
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

// The sample with 24 or 16 fields, in the logger's columns (16 fields: the
// first 109 characters and the blank) or single-spaced.
std::vector<std::string> sample_lines(int fields, bool columns)
{
    // Returns one string per sample line, without a newline. The single-spaced variant holds the
    // same fields but not at the logger's columns, so the two settings compare the same data in
    // different layouts.
    std::vector<std::string> out;
    for (std::string l : sample) {
        if (columns) {
            // The first 109 characters are the date and time (19), three values of width 10, two
            // of 7, four of 10 and one of 6: 6 + 10 = 16 fields. The added blank keeps the line
            // ending in a blank, as the full line does.
            out.push_back(fields == 24 ? l : l.substr(0, 109) + " ");
            continue;
        }
        std::istringstream is(l);
        std::string w, cut;
        // Extraction skips runs of blanks, so "23772.512   238.148" becomes "23772.512 238.148",
        // with no blank at either end.
        for (int i = 0; i < fields && is >> w; ++i) cut += (i ? " " : "") + w;
        out.push_back(cut);
    }
    return out;
}

void parse_lines(benchmark::State& state)
{
    // The lines are built before the timed loop, so neither the cutting nor the stream work is
    // measured.
    const auto lines = sample_lines(static_cast<int>(state.range(0)), state.range(1) != 0);
    lemi424::record r;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& l : lines) {
            auto s = lemi424::parse_line(l.data(), l.data() + l.size(), r);
            // Without these two calls the compiler could drop a parse whose result is never used.
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(r);
            // The 1 stands for the newline that the strings don't hold, so the byte rate is that
            // of the file's text.
            bytes += l.size() + 1;
        }
    }
    // One iteration parses all eight sample lines, so the time per line comes from the item rate,
    // not from the time per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(parse_lines)
    ->ArgNames({"fields", "columns"})
    ->Args({24, 1})
    ->Args({16, 1})
    ->Args({24, 0})
    ->Args({16, 0});

// A day's worth of lines as the logger writes them: values drifting in
// random steps, printed with the logger's column formats.
const std::vector<std::string>& layout_lines()
{
    // Built once, on the first call, and then shared, so every layout benchmark reads identical
    // lines.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        // The seed is fixed and the steps use the generator's raw output, whose sequence the
        // standard defines, so each run gets the same steps.
        std::mt19937_64 rng(424);
        auto step = [&](double scale) {
            // The remainder 0 to 2000 maps to -1 to 1 in steps of 0.001, times scale: 1500 with
            // scale 0.05 gives 0.025.
            return (static_cast<double>(rng() % 2001) - 1000) / 1000 * scale;
        };
        double v[10] = {23772.5, 238.1, 41845.2, 33.9, 25.9, 142.1, -45.1, 213.8, 8.2, 12.78};
        double height = 2199.0, lat = 3404.83963, lon = 10712.84474;
        for (int i = 0; i < 4096; ++i) {
            // Even 4096 steps in one direction move the first three values by at most 204.8 and
            // the others by 40.96, so each number still fits its column.
            for (int c = 0; c < 10; ++c) v[c] += step(c < 3 ? 0.05 : 0.01);
            height += step(0.1);
            lat += step(0.00003);
            lon += step(0.00003);
            char buf[200];
            int n = std::snprintf(
                buf, sizeof buf,
                "2020 10 %02d %02d %02d %02d%10.3f%10.3f%10.3f%7.2f%7.2f%10.3f%10.3f%10.3f%10.3f"
                "%6.2f%7.1f%11.5f %c%12.5f %c%3d%2d%2d ",
                4 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60, v[0], v[1], v[2], v[3], v[4],
                v[5], v[6], v[7], v[8], v[9], height, lat, 'N', lon, 'W', 12, 2, 0);
            // A printf width is only a minimum: a number too wide for its column would shift all
            // that follow, and a parser reading by position would take wrong characters. The
            // widths here add up to 151.
            if (n != fixed_columns::line_length) std::abort();
            out.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return out;
    }();
    return lines;
}

// The loop is the same for each parser, so differences in the item rate come from f. It discards
// what f returns, so f itself must keep its results from being optimized away.
template <class F> void over_layout_lines(benchmark::State& state, F f)
{
    // Fetched before timing starts, because the first call generates the lines.
    const auto& lines = layout_lines();
    for (auto _ : state)
        for (const std::string& l : lines) f(l.data(), l.data() + l.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}

void layout_parse_line(benchmark::State& state)
{
    lemi424::record r;
    over_layout_lines(state, [&](const char* b, const char* e) {
        auto s = lemi424::parse_line(b, e, r);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(r);
    });
}
BENCHMARK(layout_parse_line);

void layout_check_line(benchmark::State& state)
{
    // check_line is handed a single integer where parse_line fills a whole record.
    std::int64_t t = 0;
    over_layout_lines(state, [&](const char* b, const char* e) {
        auto s = lemi424::check_line(b, e, t);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(t);
    });
}
BENCHMARK(layout_check_line);

void layout_parse_line_reference(benchmark::State& state)
{
    lemi424::record r;
    over_layout_lines(state, [&](const char* b, const char* e) {
        auto s = lemi424::parse_line_reference(b, e, r);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(r);
    });
}
BENCHMARK(layout_parse_line_reference);

// The bound: no checks, no fallback.
void layout_fixed_columns(benchmark::State& state)
{
    fixed_columns::record r;
    // The end pointer is ignored: parse gets only the start and relies on the full line length,
    // which layout_lines has checked.
    over_layout_lines(state, [&](const char* b, const char*) {
        fixed_columns::parse(b, r);
        benchmark::DoNotOptimize(r);
    });
}
BENCHMARK(layout_fixed_columns);

} // namespace

BENCHMARK_MAIN();
