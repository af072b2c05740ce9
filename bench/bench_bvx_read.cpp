// Reading header text of growing size in several shapes. The work must stay
// linear in the size of the text: bytes per second (the "bytes_per_second"
// column) should not fall as the size grows from 64 KiB to 4 MiB.
#include "datafile/bvx.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

std::string repeat(const std::string& piece, std::size_t bytes)
{
    std::string s;
    s.reserve(bytes + piece.size());
    while (s.size() < bytes) s += piece;
    return s;
}

// Shape 0: a real-looking header with many channel sections; 1: one long
// collapsed string; 2: one long verbatim string of doubled braces; 3: a long
// run of digits in a double; 4: a long date text; 5: many entries in one
// section; 6: many unknown markers.
std::string make(int shape, std::size_t n)
{
    const std::string info = "[info]\n version{100}\n date{09.03.2020 00:00:00.000000}\n"
                             " sampling{1s}\n site{stn}\n file{demo}\n";
    switch (shape) {
    case 0:
        return info +
               repeat("[channel]\n offset{0}\n length{86400}\n channel{1}\n name{X}\n unit{nT}\n"
                      " sensitivity{1}\n scale{1}\n base{0}\n rotation{0}\n delay{0s}\n"
                      " code{f4}\n comment*{}\n file{demo.1}\n",
                      n) +
               "[]\n";
    case 1:
        return info + " site{" + repeat("word \n\t ", n) + "}\n[]\n";
    case 2:
        return info + " comment*{" + repeat("}}", n) + "}\n[]\n";
    case 3:
        return info + "[channel] code{f4} scale{0." + repeat("1234567890", n) + "}\n[]\n";
    case 4:
        return info + " date{" + repeat(" ", n) + "09.03.2020 00:00:00}\n[]\n";
    case 5:
        return info + repeat(" height{1}", n) + "\n[]\n";
    default:
        return info + repeat("[x]\n", n) + "[]\n";
    }
}

void read_header(benchmark::State& state)
{
    const std::string text =
        make(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        std::istringstream is(text);
        ibvx h;
        h.file = "/data/demo";
        h.init(is);
        if (h.status != 0) state.SkipWithError("header refused");
        benchmark::DoNotOptimize(h.chans.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

BENCHMARK(read_header)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {64 << 10, 4 << 20}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
