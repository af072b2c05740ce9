// bvxtool check: is a data set sound? The header must read, and every data
// file must exist and hold exactly the bytes its channel's length promises.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datafile/bvx_place.h"
#include "datafile/bvx_series.h"
#include "datafile/bvx_status.h"
#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_output.h"

namespace {

const char* const usage =
    "usage: bvxtool check DATASET|DIR...\n"
    "\n"
    "Checks each data set (NAME.bvx or NAME): the header must read, and every\n"
    "channel's data file must exist and hold exactly length x width bytes\n"
    "(channels of type txt, and channels without samples, need none); the data\n"
    "files must be those the header named when it was read. A folder DIR\n"
    "stands for every data set in it (its NAME.bvx files, in byte order of the\n"
    "names; not in subfolders, not hidden ones); a folder without any is a\n"
    "problem. A data\n"
    "file named beside its own data set's header (bvxtool check out/*) is\n"
    "checked with that data set and not on its own. Prints \"NAME.bvx: ok\" for\n"
    "a sound data set on standard output and one line per problem on standard\n"
    "error. Exit status 0 only when every data set is sound.\n"
    "A data set whose replace by a writer was interrupted is not sound until\n"
    "a later run of quillon or bvxtool import-lemi424 into its folder puts it right;\n"
    "a folder stands also for every interrupted replace in it, also of a data set\n"
    "whose header is away (named by the recovery folder when it does not tell the\n"
    "data set).\n";

const char* const run_again =
    "run quillon or bvxtool import-lemi424 into this folder again to finish or undo it";

// A replace of the data set that was interrupted (its recovery folder is
// there): not sound until a writer finishes or undoes it. 1 when so.
int interrupted(const std::string& name)
{
    ibvx h;
    h.bvxfile(name);
    if (!bvx_interrupted(h.file)) return 0;
    bt::fail("check", bt::header_path(h),
             bvx_interruption_text({h.file, bvx_recovery_path(h.file)}) + "; " + run_again);
    return 1;
}

// A folder given where a data set is expected: a folder that is not itself
// the name of a data set (no NAME.bvx beside it).
bool names_a_folder(const std::string& name)
{
    if (!bt::is_directory(name) || name.ends_with(".bvx")) return false;
    struct stat st;
    return ::stat((name + ".bvx").c_str(), &st) != 0;
}

// The data sets of a folder as every reading subcommand lists them (its
// headers NAME.bvx, not in subfolders, not hidden ones), and the data sets of
// its interrupted replaces whose header is away, in byte order of their
// names. A recovery folder that does not tell its data set is reported here,
// by its own path (counted in `problems`). False with the library's line in
// `line` when the folder cannot be listed.
bool headers_in(const std::string& dir, std::vector<std::string>& headers, std::string& line,
                int& problems)
{
    bvx_listing l;
    if (!bvx_list_sources({dir}, false, l, line)) return false;
    std::vector<std::string> names = l.datasets;
    for (const bvx_interruption& i : l.interrupted) {
        if (i.dataset.empty()) {
            bt::fail("check", i.recovery, bvx_interruption_text(i) + "; " + run_again);
            ++problems;
        } else if (std::find(names.begin(), names.end(), i.dataset) == names.end()) {
            names.push_back(i.dataset);
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) headers.push_back(n + ibvx::ext);
    return true;
}

using file_id = std::pair<dev_t, ino_t>;

// The data files of the data sets among names (those whose header reads).
std::set<file_id> data_files_of(const std::vector<std::string>& names)
{
    std::set<file_id> ids;
    for (const std::string& name : names) {
        ibvx h;
        std::string reason;
        if (!bt::open_dataset(h, name, reason)) continue;
        for (const chan* c : h.chans) {
            struct stat st;
            if (c->code >= 0 && c->code <= 3 && ::stat(c->file.c_str(), &st) == 0)
                ids.insert({st.st_dev, st.st_ino});
        }
    }
    return ids;
}

// Whether name is no data set of its own but one of the data files in ids.
bool is_checked_data_file(const std::string& name, const std::set<file_id>& ids)
{
    struct stat st;
    if (ids.empty() || name.ends_with(".bvx") || ::stat((name + ".bvx").c_str(), &st) == 0)
        return false;
    return ::stat(name.c_str(), &st) == 0 && ids.count({st.st_dev, st.st_ino}) != 0;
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
    for (chan* c : h.chans) {
        if (c->code < 0 || c->code > 3) continue;
        const std::string ch = " (channel " + std::to_string(c->channel) + ")";
        struct stat st;
        // A channel without samples needs no data file; one that is there
        // anyway must be empty.
        if (c->length == 0 && ::lstat(c->file.c_str(), &st) != 0 && errno == ENOENT) continue;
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
        // Opened as a reader opens it: the file the header named when it
        // was read, not one of a replace since.
        if (c->length > 0 && !c->stream.open(c->file, chan::opm[0])) {
            bt::fail("check", c->file,
                     (errno == ESTALE ? bvx_status_text(BVX_REPLACED) : std::strerror(errno)) + ch);
            ++problems;
            continue;
        }
        c->stream.close();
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
    std::vector<std::string> names;
    for (const std::string& name : a.positional) {
        if (!names_a_folder(name)) {
            names.push_back(name);
            continue;
        }
        std::string reason;
        const std::size_t before = names.size();
        bt::doing("listing", name);
        const int reported = problems;
        if (!headers_in(name, names, reason, problems)) {
            bt::fail("check", reason);
            ++problems;
        } else if (names.size() == before && problems == reported) {
            bt::fail("check", name, "a folder without any data set (NAME.bvx)");
            ++problems;
        }
    }
    const std::set<file_id> data_files = data_files_of(names);
    // A data file named without its data set is wrong usage, told before
    // anything is checked.
    for (const std::string& name : names)
        if (!is_checked_data_file(name, data_files))
            if (const std::string hint = bt::data_file_instead(name); !hint.empty())
                return bt::usage_error("check", hint, usage);
    for (const std::string& name : names) {
        if (is_checked_data_file(name, data_files)) continue;
        problems += check_one(name);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return bt::fail("check", "standard output", "write error");
    return problems == 0 ? 0 : 1;
}
