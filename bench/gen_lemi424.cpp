// Writes one-second LEMI-424 logger files for the benchmarks, byte for byte in
// the layout of the logger's own recording (tests/data/lemi424-native/): 24
// fields at fixed columns (bench/lemi424_fixed_columns.h), 151 characters, a
// blank before each line feed.
//
//   gen_lemi424 --out DIR [--start YYYY-MM-DD] [--days N] [--seed N]
//               [--seconds S] [--interleave]
//
// Writes N days (default 31) from 00:00:00 UTC of the start date (default
// 2020-01-01) into DIR (made if missing), each day's first S seconds
// (default all 86400). As the logger does, a file begins at each midnight and
// at each restart, and is named YYYYMMDDhhmm.TXT after its first record.
// With --interleave the same records go into one file whose lines go back
// and forth between the days: second 0 of every day in turn, then second 1,
// and so on (a worst case for the import's order, as from files concatenated
// and sorted by time of day). What the recording holds besides a steady day:
//   - a restart on every tenth day, between 09:00 and 15:00: the day is split
//     into two files, after a pause of 5 s to 2 min, or on every third such
//     day after an outage of 2 to 5 hours;
//   - a missing second now and then (one second in 6000 on average).
// Everything (values, missing seconds, restarts) is a function of the seed
// and the time alone, so a given seed gives the same bytes for a given day
// whatever the start and the number of days. With the defaults (a month):
// 34 files, 2,664,969 lines, 405 MB; with --days 366 (2020): 402 files,
// 31.5 million lines, 4.78 GB. Prints the number of files, lines and bytes
// written.
//
// Standard library only; numbers are written as integers in the field's
// last decimal, without printf: a month takes half a second, a year about as
// long as the disk takes to write 4.8 GB.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include "lemi424_fixed_columns.h"

namespace {

constexpr int line_length = 151; // characters before the line feed
constexpr int record_bytes = line_length + 1;

std::uint64_t mix(std::uint64_t x)
{
    // splitmix64's finaliser: every input bit reaches every output bit.
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

std::uint64_t hash(std::uint64_t seed, std::uint64_t what, std::int64_t t)
{
    return mix(mix(seed * 0x100000001b3u + what) ^ static_cast<std::uint64_t>(t));
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

using fixed_columns::days_from_civil;

// v (in units of the field's last decimal) right-aligned in p[0, width) with
// `decimals` digits after the point and blanks before.
void put_fixed(char* p, int width, int decimals, std::int64_t v)
{
    const bool neg = v < 0;
    std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    int i = width - 1;
    for (int k = 0; k < decimals; ++k, u /= 10) p[i--] = static_cast<char>('0' + u % 10);
    if (decimals > 0) p[i--] = '.';
    do {
        p[i--] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0 && i >= 0);
    if (neg && i >= 0) p[i--] = '-';
    while (i >= 0) p[i--] = ' ';
}

void put2(char* p, int v)
{
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

struct day_plan {
    int restart = -1; // second of the day at which the logger stops, or -1
    int pause = 0;    // seconds until it records again
};

day_plan plan(std::uint64_t seed, std::int64_t day)
{
    day_plan p;
    const std::int64_t k = day + static_cast<std::int64_t>(seed % 30);
    if (k % 10 != 0) return p;
    const std::uint64_t h = hash(seed, 1, day);
    p.restart = 9 * 3600 + static_cast<int>(h % (6 * 3600));
    p.pause = k % 30 == 0 ? 2 * 3600 + static_cast<int>((h >> 20) % (3 * 3600))
                          : 5 + static_cast<int>((h >> 20) % 115);
    return p;
}

class writer {
public:
    explicit writer(std::string dir) : dir_(std::move(dir)) { buf_.reserve(1 << 20); }
    ~writer() { close(); }
    bool open(const char* line)
    {
        if (!close()) return false;
        // YYYYMMDDhhmm from the line's first columns.
        const char name[] = {line[0], line[1], line[2],  line[3],  line[5],  line[6],
                             line[8], line[9], line[11], line[12], line[14], line[15],
                             '.',     'T',     'X',      'T',      '\0'};
        path_ = dir_ + "/" + name;
        f_ = std::fopen(path_.c_str(), "wb");
        if (f_ == nullptr) return fail();
        ++files;
        return true;
    }
    bool put(const char* line)
    {
        buf_.insert(buf_.end(), line, line + record_bytes);
        ++lines;
        return buf_.size() + record_bytes <= buf_.capacity() || flush();
    }
    bool close()
    {
        if (f_ == nullptr) return true;
        bool ok = flush();
        if (std::fclose(f_) != 0 && ok) ok = fail();
        f_ = nullptr;
        return ok;
    }
    bool is_open() const { return f_ != nullptr; }
    long long files = 0, lines = 0, bytes = 0;

private:
    bool flush()
    {
        if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) return fail();
        bytes += static_cast<long long>(buf_.size());
        buf_.clear();
        return true;
    }
    bool fail()
    {
        std::fprintf(stderr, "gen_lemi424: %s: %s\n", path_.c_str(), std::strerror(errno));
        return false;
    }
    std::string dir_, path_;
    std::FILE* f_ = nullptr;
    std::vector<char> buf_;
};

int usage()
{
    std::fputs("usage: gen_lemi424 --out DIR [--start YYYY-MM-DD] [--days N] [--seed N]\n"
               "                   [--seconds S] [--interleave]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string out;
    int y = 2020, mo = 1, d = 1;
    long days = 31;
    unsigned long long seed = 1;
    int seconds = 86400;
    bool interleave = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--interleave") {
            interleave = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        char* end = nullptr;
        if (a == "--out") {
            out = v;
        } else if (a == "--start") {
            if (std::sscanf(v, "%4d-%2d-%2d", &y, &mo, &d) != 3 || mo < 1 || mo > 12 || d < 1 ||
                d > 31 || y < 1 || y > 9999)
                return usage();
            int cy, cm, cd; // 2021-02-30 is no date
            civil_from_days(days_from_civil(y, mo, d), cy, cm, cd);
            if (cy != y || cm != mo || cd != d) return usage();
        } else if (a == "--days") {
            days = std::strtol(v, &end, 10);
            if (*end != '\0' || days < 1 || days > 100000) return usage();
        } else if (a == "--seconds") {
            seconds = static_cast<int>(std::strtol(v, &end, 10));
            if (*end != '\0' || seconds < 1 || seconds > 86400) return usage();
        } else if (a == "--seed") {
            seed = std::strtoull(v, &end, 10);
            if (*end != '\0') return usage();
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "gen_lemi424: %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }

    // The daily variation, once for every second of a day.
    std::vector<double> wave(86400), wave2(86400);
    for (int s = 0; s < 86400; ++s) {
        wave[s] = std::sin(2 * std::numbers::pi * s / 86400.0);
        wave2[s] = std::cos(2 * std::numbers::pi * s / 86400.0 + 0.7);
    }

    writer w(out);
    char text[record_bytes];
    std::memset(text, ' ', sizeof text);
    text[128] = 'N';
    text[142] = 'W';
    text[line_length] = '\n'; // after the blank that ends every line
    // The line of second s of day into text: false when the logger recorded
    // nothing then (a missing second, or the pause of a restart).
    auto line = [&](std::int64_t day, const day_plan& p, int s) {
        if (p.restart >= 0 && s >= p.restart && s < p.restart + p.pause) return false;
        const std::int64_t t = day * 86400 + s;
        if (hash(seed, 2, t) % 6000 == 0) return false; // a missing second
        int yy, mm, dd;
        civil_from_days(day, yy, mm, dd);
        put_fixed(text, 4, 0, yy);
        put2(text + 5, mm);
        put2(text + 8, dd);
        const std::uint64_t h = hash(seed, 3, t), h2 = hash(seed, 4, t);
        auto noise = [](std::uint64_t bits, int n) { // -n/2 .. n/2 - 1
            return static_cast<std::int64_t>(bits % static_cast<unsigned>(n)) - n / 2;
        };
        put2(text + 11, s / 3600);
        put2(text + 14, s / 60 % 60);
        put2(text + 17, s % 60);
        put_fixed(text + 19, 10, 3,
                  23772500 + static_cast<std::int64_t>(15000 * wave[s]) + noise(h, 41));
        put_fixed(text + 29, 10, 3,
                  238150 + static_cast<std::int64_t>(8000 * wave2[s]) + noise(h >> 8, 41));
        put_fixed(text + 39, 10, 3,
                  41845190 - static_cast<std::int64_t>(5000 * wave[s]) + noise(h >> 16, 41));
        put_fixed(text + 49, 7, 2, 3388 + static_cast<std::int64_t>(350 * wave2[s]));
        put_fixed(text + 56, 7, 2, 2587 + static_cast<std::int64_t>(120 * wave2[s]));
        put_fixed(text + 63, 10, 3, 142130 + noise(h >> 24, 301));
        put_fixed(text + 73, 10, 3, -45060 + noise(h >> 33, 301));
        put_fixed(text + 83, 10, 3, 213780 + noise(h >> 42, 301));
        put_fixed(text + 93, 10, 3, 8220 + noise(h >> 51, 301));
        put_fixed(text + 103, 6, 2, 1278 - (s * 3 / 86400));
        put_fixed(text + 109, 7, 1, 21990 + noise(h2, 5));
        put_fixed(text + 116, 11, 5, 340483963 + noise(h2 >> 8, 9));
        put_fixed(text + 129, 12, 5, 1071284474 + noise(h2 >> 16, 9));
        put_fixed(text + 143, 3, 0, 10 + static_cast<int>((t / 1800 + (h2 >> 24) % 2) % 3));
        put_fixed(text + 146, 2, 0, 2);
        put_fixed(text + 148, 2, 0, 0);
        return true;
    };
    const std::int64_t first_day = days_from_civil(y, mo, d);
    std::int64_t end_day = first_day + days;
    for (std::int64_t day = first_day; day < end_day; ++day) {
        int yy, mm, dd;
        civil_from_days(day, yy, mm, dd);
        if (yy > 9999) end_day = day;
    }
    if (interleave) {
        std::vector<day_plan> plans;
        for (std::int64_t day = first_day; day < end_day; ++day) plans.push_back(plan(seed, day));
        for (int s = 0; s < seconds; ++s) {
            for (std::int64_t day = first_day; day < end_day; ++day) {
                if (!line(day, plans[static_cast<std::size_t>(day - first_day)], s)) continue;
                if (!w.is_open() && !w.open(text)) return 1;
                if (!w.put(text)) return 1;
            }
        }
    } else {
        for (std::int64_t day = first_day; day < end_day; ++day) {
            const day_plan p = plan(seed, day);
            if (!w.close()) return 1; // a new file at midnight
            for (int s = 0; s < seconds; ++s) {
                if (s == p.restart && !w.close()) return 1; // and at a restart
                if (!line(day, p, s)) continue;
                if (!w.is_open() && !w.open(text)) return 1;
                if (!w.put(text)) return 1;
            }
        }
    }
    if (!w.close()) return 1;
    std::printf("%lld files, %lld lines, %lld bytes\n", w.files, w.lines, w.bytes);
    return 0;
}
