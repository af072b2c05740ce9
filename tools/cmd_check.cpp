// bvxtool check: is a data set sound? The header must read, and every data
// file must exist and hold exactly the bytes its channel's length promises.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "datafile/bvx_place.h"
#include "tools/bvxtool.h"
#include "tools/cmd_common.h"

namespace {

const char* const usage =
    "usage: bvxtool check DATASET...\n"
    "\n"
    "Checks each data set (NAME.bvx or NAME): the header must read, and every\n"
    "channel's data file must exist and hold exactly length x width bytes\n"
    "(channels of type txt have no data file). Prints \"NAME.bvx: ok\" for a\n"
    "sound data set on standard output and one line per problem on standard\n"
    "error. Exit status 0 only when every data set is sound.\n"
    "A data set whose replace by a writer was interrupted is not sound until\n"
    "a later run of quillon or bvxtool import-lemi424 into its folder puts it right.\n";

// A replace of the data set that was interrupted (its recovery folder is
// there): not sound until a writer finishes or undoes it. 1 when so.
int interrupted(const std::string& name)
{
    ibvx h;
    h.bvxfile(name);
    if (!bvx_interrupted(h.file)) return 0;
    bt::fail("check", bt::header_path(h),
             "a replace was interrupted (the earlier files are in " + bvx_recovery_path(h.file) +
                 "); run quillon or bvxtool import-lemi424 into this folder again to finish or "
                 "undo it");
    return 1;
}

// Problems of one data set, each reported on its own line; the count.
int check_one(const std::string& name)
{
    int problems = interrupted(name);
    ibvx h;
    std::string reason;
    if (!bt::open_dataset(h, name, reason)) {
        bt::fail("check", bt::header_path(h), reason);
        return problems + 1;
    }
    for (const chan* c : h.chans) {
        if (c->code < 0 || c->code > 3) continue;
        const std::string ch = " (channel " + std::to_string(c->channel) + ")";
        struct stat st;
        if (::stat(c->file.c_str(), &st) != 0) {
            bt::fail("check", c->file, std::string(std::strerror(errno)) + ch);
            ++problems;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            bt::fail(
                "check", c->file,
                (S_ISDIR(st.st_mode) ? "is a directory, not a data file" : "not a regular file") +
                    ch);
            ++problems;
            continue;
        }
        const std::int64_t want = std::int64_t{c->length} * chan::lSize[c->code];
        if (st.st_size != want) {
            bt::fail("check", c->file,
                     std::to_string(st.st_size) + " bytes, the header says " +
                         std::to_string(c->length) + " samples of " +
                         std::to_string(chan::lSize[c->code]) + " bytes = " + std::to_string(want) +
                         ch);
            ++problems;
            continue;
        }
        std::FILE* f = std::fopen(c->file.c_str(), "rb");
        if (f == nullptr) {
            bt::fail("check", c->file, std::string(std::strerror(errno)) + ch);
            ++problems;
            continue;
        }
        std::fclose(f);
    }
    if (problems == 0) std::printf("%s: ok\n", bt::header_path(h).c_str());
    return problems;
}

} // namespace

int cmd_check(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    if (!bt::parse_args(args, {}, a, err)) return bt::usage_error("check", err, usage);
    if (a.help) return bt::print_help(usage);
    if (a.positional.empty()) return bt::usage_error("check", "no data set given", usage);

    int problems = 0;
    for (const std::string& name : a.positional) problems += check_one(name);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return bt::fail("check", "standard output", "write error");
    return problems == 0 ? 0 : 1;
}
