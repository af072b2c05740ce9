// bvxtool's time options and the times of a data set, against a model. The
// input is six lines: the --from text and the --to text of plot (an empty
// line: the option is not given), the header's date and sampling texts, and
// the offset and length of its one "f4" channel (whose data file holds
// exactly that many samples).
//
// The model: a time option that does not parse is wrong usage (2), and so
// is a --to not after --from, before any file is looked at; a header that
// does not open fails (1); a data set with a sample whose time a date cannot
// hold (before 1 March of year 0, after 24 March 4083 02:07:59) fails export
// and plot (1) and writes nothing; otherwise the CSV holds one row per sample
// whose time reads back as the sample's time, and plot without options draws
// (0) when there is a sample and fails (1) when there is none, never calling
// it wrong usage. A time that parses, written in ISO 8601 with six fraction
// digits, parses back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "datafile/bvx.h"
#include "fuzz_temp.h"
#include "tools/bvxtool.h"
#include "tools/cmd_time.h"

namespace {

__extension__ typedef __int128 wide;

constexpr std::int64_t last_us = (std::int64_t{1} << 31) * 60000000 - 1;

void check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "model broken: %s\n", what);
    std::abort();
}

std::string read_file(const std::string& path, bool& exists)
{
    std::string s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    exists = f != nullptr;
    if (f == nullptr) return s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_temp::folder("fuzz-tools-times");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string d = fuzz_temp::folder("fuzz-tools-times");
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> l;
    for (std::size_t p = 0; l.size() < 6;) {
        const std::size_t q = in.find('\n', p);
        l.push_back(in.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    l.resize(6);
    for (const std::string& s : l)
        if (s.find('\0') != std::string::npos) return 0; // no argument holds one
    const long long offset = std::strtoll(l[4].c_str(), nullptr, 10);
    const long long length = std::strtoll(l[5].c_str(), nullptr, 10);
    if (offset < INT32_MIN || offset > INT32_MAX || length < 0 || length > 2000) return 0;

    // ISO 8601 with six fraction digits reads back exactly, from year 1 on.
    for (int k = 0; k < 2; ++k) {
        std::int64_t us;
        if (bt::parse_time(l[k], us) && us >= std::int64_t{DT::absDay(1, 1, 1)} * bt::us_per_day &&
            us <= last_us) {
            std::int64_t back = -1;
            check(bt::parse_time(bt::iso_time(us, 6), back) && back == us, "ISO round trip");
        }
    }

    const std::string ds = d + "/ds";
    {
        const std::string h = "#bvxTXT0\n[info]\n date{" + l[2] + "}\n sampling{" + l[3] +
                              "}\n file{ds}\n[channel]\n channel{1}\n name{X}\n code{f4}\n "
                              "offset{" +
                              std::to_string(offset) + "}\n length{" + std::to_string(length) +
                              "}\n file{ds.1}\n[]\n";
        std::FILE* f = std::fopen((ds + ".bvx").c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(h.data(), 1, h.size(), f);
        std::fclose(f);
        f = std::fopen((ds + ".1").c_str(), "wb");
        if (f == nullptr) return 0;
        for (long long i = 0; i < length; ++i) {
            const float v = static_cast<float>(i);
            std::fwrite(&v, 4, 1, f);
        }
        std::fclose(f);
    }
    std::remove((d + "/out.csv").c_str());
    std::remove((d + "/out.svg").c_str());

    ibvx h;
    const bool opens = h.open(ds);
    bool in_range = true;
    std::vector<std::int64_t> times;
    if (opens)
        for (long long i = offset; i < offset + length; ++i) {
            const wide t = wide{h.date.us} + wide{i} * wide{h.sampling.us};
            in_range = in_range && t >= 0 && t <= last_us;
            if (in_range) times.push_back(static_cast<std::int64_t>(t));
        }

    bool exists = false;
    const int e = cmd_export({ds, "--format", "csv", "--out", d + "/out.csv"});
    const std::string csv = read_file(d + "/out.csv", exists);
    if (!opens || !in_range) {
        check(e == 1 && !exists, "export fails and writes nothing");
    } else {
        check(e == 0, "export works");
        std::size_t p = csv.find('\n') + 1, rows = 0;
        for (; p < csv.size(); ++rows) {
            const std::size_t comma = csv.find(',', p);
            std::int64_t t = -1;
            check(rows < times.size() && bt::parse_time(csv.substr(p, comma - p), t) &&
                      t == times[rows],
                  "CSV time of each sample");
            p = csv.find('\n', p) + 1;
        }
        check(rows == times.size(), "one CSV row per sample");
    }

    bvxtool_args args = {ds, "--out", d + "/out.svg"};
    std::int64_t from = 0, to = 0;
    const bool has_from = !l[0].empty(), has_to = !l[1].empty();
    if (has_from) args.insert(args.end(), {"--from", l[0]});
    if (has_to) args.insert(args.end(), {"--to", l[1]});
    const bool usage_ok =
        (!has_from || bt::parse_time(l[0], from)) && (!has_to || bt::parse_time(l[1], to));
    const int p = cmd_plot(args);
    const std::string svg = read_file(d + "/out.svg", exists);
    if (!usage_ok)
        check(p == 2 && !exists, "a time that does not parse is wrong usage");
    else if (has_from && has_to && to <= from)
        check(p == 2 && !exists, "--to before --from is wrong usage, whatever the data set");
    else if (!opens || !in_range)
        check(p == 1 && !exists, "plot fails and writes nothing");
    else if (!has_from && !has_to && length == 0)
        check(p == 1 && !exists, "a data set without samples has nothing to draw");
    else if (!has_from && !has_to)
        check(p == 0, "plot without options draws");
    else
        check(p == 0 || p == 1 || p == 2, "plot's status");
    if (p == 0) check(exists && svg.size() < 65536 + 12 * in.size(), "a small picture");
    return 0;
}
