// Writes day data sets of one station for the bench scripts, as quillon and
// import-lemi424 lay them out: STN_YYYYMMDD, one a UTC day from 1 January
// 2020, three "f4" channels X, Y, Z in nT at one second, with realistic
// values (a daily variation, a slow drift, noise) and a few gaps: some
// missing seconds every day, a missing hour every 30 days, and no data set
// for the 100th day.
//
//   gen_bvx_days DIR DAYS [REAL_DAYS]
//
// Only the first REAL_DAYS (default: all) are written through the library;
// the later ones get a header of their own whose data files are hard links
// to the last real day's (so that ten years of headers cost little disk).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "datafile/bvx.h"

namespace {

struct rng {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    double uniform()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
    double noise() { return uniform() + uniform() + uniform() - 1.5; }
};

std::string day_name(int day)
{
    DT::date d;
    d.set("01.01.2020 00:00:00");
    d.us += static_cast<std::int64_t>(day) * 86400000000;
    int f[7];
    d.getnc(f);
    char buf[32];
    std::snprintf(buf, sizeof buf, "STN_%04d%02d%02d", f[2], f[1], f[0]);
    return buf;
}

bool write_day(const std::string& dir, int day, rng& r)
{
    bvx ds;
    if (!ds.create(dir + "/" + day_name(day))) return false;
    ds.date.set("01.01.2020 00:00:00");
    ds.date.us += static_cast<std::int64_t>(day) * 86400000000;
    ds.sampling.us = 1000000;
    ds.site = "STN";
    ds.comment = "LEMI-025 ";
    const char* names[] = {"X", "Y", "Z"};
    const double base[] = {20780, 1390, 45440}, daily[] = {25, 12, 8};
    std::vector<float> v(86400);
    for (int k = 0; k < 3; ++k) {
        chan* c = ds.add(k + 1, 3, 0);
        if (c == nullptr) return false;
        c->name = names[k];
        c->unit = "nT";
        for (int i = 0; i < 86400; ++i) {
            const double t = i / 86400.0;
            v[static_cast<std::size_t>(i)] = static_cast<float>(
                base[k] + daily[k] * std::sin(2 * M_PI * (t - 0.3)) + day * 0.01 + r.noise() * 0.3);
        }
        // Missing seconds every day, a missing hour every 30 days.
        for (int g = 0; g < 5; ++g)
            v[static_cast<std::size_t>((day * 7919 + g * 17389) % 86400)] = 2e38f;
        if (day % 30 == 15)
            for (int i = 36000; i < 39600; ++i) v[static_cast<std::size_t>(i)] = 2e38f;
        if (ds.write(k + 1, 86400, v.data()) > 0) return false;
    }
    ds.length = 86400;
    return ds.close();
}

// A header for day `day` whose data files are hard links to those of `src`.
bool link_day(const std::string& dir, int day, const std::string& src)
{
    std::ifstream in(dir + "/" + src + ".bvx");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const std::string name = day_name(day);
    for (std::size_t p = 0; (p = text.find(src, p)) != std::string::npos; p += name.size())
        text.replace(p, src.size(), name);
    DT::date d;
    d.set("01.01.2020 00:00:00");
    d.us += static_cast<std::int64_t>(day) * 86400000000;
    const std::size_t a = text.find("date{"), b = text.find('}', a);
    if (a == std::string::npos || b == std::string::npos) return false;
    text.replace(a + 5, b - a - 5, d.getstr(6));
    for (int k = 1; k <= 3; ++k) {
        const std::string from = dir + "/" + src + "." + std::to_string(k);
        const std::string to = dir + "/" + name + "." + std::to_string(k);
        if (::link(from.c_str(), to.c_str()) != 0 && errno != EEXIST) return false;
    }
    std::ofstream out(dir + "/" + name + ".bvx", std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fputs("usage: gen_bvx_days DIR DAYS [REAL_DAYS]\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const int days = std::atoi(argv[2]);
    const int real = argc == 4 ? std::atoi(argv[3]) : days;
    rng r;
    int last = -1;
    for (int d = 0; d < days; ++d) {
        if (d == 99) continue; // a day without a data set
        const bool ok = d < real ? write_day(dir, d, r) : link_day(dir, d, day_name(last));
        if (!ok) {
            std::fprintf(stderr, "gen_bvx_days: cannot write day %d into %s\n", d, dir.c_str());
            return 1;
        }
        if (d < real) last = d;
    }
    return 0;
}
