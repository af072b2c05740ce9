// bvxtool: looks at, checks and hands on BVX data sets. Dispatches to the
// subcommands; each one parses its own arguments.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tools/bvxtool.h"

namespace {

const char* const usage =
    "usage: bvxtool SUBCOMMAND [ARGS...]\n"
    "       bvxtool SUBCOMMAND --help\n"
    "\n"
    "Subcommands (DATASET is a header file NAME.bvx, or NAME):\n"
    "  info DATASET [--json]                  header and per-channel statistics\n"
    "  check DATASET...                       is each data set sound?\n"
    "  export DATASET --format csv|iaga2002 [--out FILE|DIR]\n"
    "                                         samples as CSV or IAGA-2002 day files\n"
    "  plot DATASET [--out FILE.svg] [--from T] [--to T]\n"
    "                                         a magnetogram as an SVG picture\n"
    "  import-lemi424 INPUT... --out DIR --station NAME [--day-files]\n"
    "                                         LEMI-424 records into data sets\n"
    "\n"
    "Exit status: 0 success, 1 failure (one line per problem on standard error),\n"
    "2 wrong usage.\n";

struct command {
    const char* name;
    int (*run)(const bvxtool_args&);
};

const command commands[] = {
    {"info", cmd_info},
    {"check", cmd_check},
    {"export", cmd_export},
    {"plot", cmd_plot},
    {"import-lemi424", cmd_import_lemi424},
};

// Runs a subcommand; running out of memory anywhere (a header from elsewhere
// can be large) ends it with one line and status 1, never an abort.
int run_command(const command& c, const bvxtool_args& args)
{
    try {
        return c.run(args);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "bvxtool %s: out of memory\n", c.name);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "bvxtool %s: %s\n", c.name, e.what());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const char* sub = argv[1];
    if (std::strcmp(sub, "--help") == 0 || std::strcmp(sub, "-h") == 0 ||
        std::strcmp(sub, "help") == 0) {
        if (argc == 3) {
            // "bvxtool help SUBCOMMAND" is "bvxtool SUBCOMMAND --help".
            for (const command& c : commands)
                if (std::strcmp(argv[2], c.name) == 0) return c.run({"--help"});
        }
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    bvxtool_args args(argv + 2, argv + argc);
    for (const command& c : commands)
        if (std::strcmp(sub, c.name) == 0) return run_command(c, args);
    std::fprintf(stderr, "bvxtool: unknown subcommand: %s\n%s", sub, usage);
    return 2;
}
