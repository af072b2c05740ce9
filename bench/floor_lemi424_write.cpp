// The bound that import-lemi424 is measured against: a plain single-threaded
// loop that reads the logger files, parses each line at the fixed columns
// (fixed_columns::parse, the plainest reading there is) and writes the ten
// float32 channels of each UTC day, one file per channel and day, as the
// import does: little-endian "f4" from the day's first record to its last,
// a second without a record as the missing marker 2e38. Nothing else: no
// header, no position, no ordering of records beyond the file names, no
// checks beyond the line length, no work folder and no renames.
//
//   floor_lemi424_write OUT_DIR STATION FILE_OR_DIR...
//
// Files are read in the order of their names (a folder's files named
// YYYYMMDDhhmm.TXT); a day's files are written when a record of another day
// comes, so a day that a later file steps back into is written again, from
// that record on. Writes OUT_DIR/STATION_YYYYMMDD.1 ... .10. Prints the
// number of lines read, lines skipped and days written.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lemi424_fixed_columns.h"

static_assert(std::endian::native == std::endian::little, "f4 is written as it lies in memory");

namespace {

constexpr int channels = 10;
constexpr float missing = 2e38f;

struct day_buffer {
    std::int64_t day = INT64_MIN;
    int first = 86400, last = -1; // seconds of the day with records
    std::vector<float> samples = std::vector<float>(channels * 86400, missing); // channel-major
};

bool fail(const std::string& path)
{
    std::fprintf(stderr, "floor_lemi424_write: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool write_day(const std::string& out, const std::string& station, day_buffer& b, long& days)
{
    if (b.last < 0) return true;
    // The name STATION_YYYYMMDD from the day number.
    std::int64_t z = b.day + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
    char date[16];
    std::snprintf(date, sizeof date, "_%04d%02d%02d.", y, m, d);
    const std::size_t n = static_cast<std::size_t>(b.last - b.first + 1);
    for (int c = 0; c < channels; ++c) {
        const std::string path = out + "/" + station + date + std::to_string(c + 1);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return fail(path);
        const float* p = b.samples.data() + static_cast<std::size_t>(c) * 86400 + b.first;
        const ssize_t want = static_cast<ssize_t>(n * sizeof(float));
        if (::write(fd, p, static_cast<std::size_t>(want)) != want) {
            ::close(fd);
            return fail(path);
        }
        if (::close(fd) != 0) return fail(path);
        std::fill_n(b.samples.begin() + static_cast<std::ptrdiff_t>(c) * 86400 + b.first, n,
                    missing);
    }
    b.first = 86400;
    b.last = -1;
    ++days;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: floor_lemi424_write OUT_DIR STATION FILE_OR_DIR...\n", stderr);
        return 2;
    }
    const std::string out = argv[1], station = argv[2];
    std::vector<std::string> files;
    for (int i = 3; i < argc; ++i) {
        const std::string in = argv[i];
        struct stat st;
        if (::stat(in.c_str(), &st) != 0) {
            fail(in);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            files.push_back(in);
            continue;
        }
        DIR* d = ::opendir(in.c_str());
        if (d == nullptr) {
            fail(in);
            return 1;
        }
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d))
            if (std::strlen(e->d_name) == 16) names.push_back(e->d_name);
        ::closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) files.push_back(in + "/" + n);
    }

    day_buffer b;
    std::vector<char> text;
    fixed_columns::record r;
    long long lines = 0, skipped = 0;
    long days = 0;
    for (const std::string& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            fail(f);
            return 1;
        }
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t size = 0;
        for (ssize_t got; size < text.size() &&
                          (got = ::read(fd, text.data() + size, text.size() - size)) != 0;) {
            if (got < 0) {
                fail(f);
                return 1;
            }
            size += static_cast<std::size_t>(got);
        }
        ::close(fd);
        const char* p = text.data();
        const char* end = p + size;
        while (p < end) {
            const char* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* line_end = nl ? nl : end;
            ++lines;
            if (line_end - p == fixed_columns::line_length) {
                fixed_columns::parse(p, r);
                const std::int64_t day = r.time >= 0 ? r.time / 86400 : (r.time - 86399) / 86400;
                const int s = static_cast<int>(r.time - day * 86400);
                if (day != b.day) {
                    if (!write_day(out, station, b, days)) return 1;
                    b.day = day;
                }
                for (int c = 0; c < channels; ++c)
                    b.samples[static_cast<std::size_t>(c) * 86400 + static_cast<std::size_t>(s)] =
                        r.value[c];
                b.first = std::min(b.first, s);
                b.last = std::max(b.last, s);
            } else {
                ++skipped;
            }
            p = line_end + 1;
        }
    }
    if (!write_day(out, station, b, days)) return 1;
    std::printf("%lld lines, %lld skipped, %ld days\n", lines, skipped, days);
    return 0;
}
