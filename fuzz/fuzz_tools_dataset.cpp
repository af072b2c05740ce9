// bvxtool's reading commands on damaged data sets: the input is a header text
// and the bytes of up to three data files (split at the first two "\n@@\n"
// markers after the header's own "\n@@\n"). info, the CSV and IAGA-2002
// exports and the plot must end with a status, never crash. Headers whose
// data set spans more than 200000 samples are only shown by info, so a run
// stays short. The commands print; run with -close_fd_mask=3 to keep
// libFuzzer's own report readable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "datafile/bvx.h"
#include "tools/bvxtool.h"

namespace {

std::string dir()
{
    static std::string d = [] {
        char pattern[] = "/tmp/fuzz-tools-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        return std::string(pattern);
    }();
    return d;
}

void put(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string d = dir();
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t p = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t q = in.find("\n@@\n", p);
        if (q == std::string::npos) break;
        parts.push_back(in.substr(p, q - p));
        p = q + 4;
    }
    parts.push_back(in.substr(p));
    // The header names itself "ds"; data files ds.1 .. ds.3.
    put(d + "/ds.bvx", "#bvxTXT0" + parts[0]);
    for (std::size_t k = 1; k < 4; ++k) {
        const std::string f = d + "/ds." + std::to_string(k);
        if (k < parts.size())
            put(f, parts[k]);
        else
            std::remove(f.c_str());
    }

    const std::string ds = d + "/ds";
    cmd_info({ds, "--json"});
    ibvx h;
    if (!h.open(ds) || h.length > 200000 || h.sampling.us < 1000000) return 0;
    cmd_check({ds});
    cmd_export({ds, "--format", "csv", "--out", "/dev/null"});
    cmd_plot({ds, "--out", "/dev/null"});
    if (h.length <= 20000 && h.sampling.us >= 60000000)
        cmd_export({ds, "--format", "iaga2002", "--out", d});
    return 0;
}
