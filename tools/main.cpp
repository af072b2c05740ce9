// bvxtool: looks at, checks and hands on BVX data sets. Dispatches to the
// subcommands; each one parses its own arguments.
#include <cstdio>
#include <cstring>
#include <string>

#include <vector>

#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_doing.h"

namespace {

// The text up to the first empty line, the three invocation forms, doubles as the short usage:
// main() cuts it at the first "\n\n". An empty line put between those forms would shorten that
// message, and without any the whole text would be printed.
const char* const usage =
    "usage: bvxtool SUBCOMMAND [ARGS...]\n"
    "       bvxtool SUBCOMMAND --help\n"
    "       bvxtool --help | --version\n"
    "\n"
    "Subcommands and their options (DATASET is a header file NAME.bvx, or NAME;\n"
    "SOURCE a data set or a folder of them; T is a UTC time,\n"
    "YYYY-MM-DD[Thh:mm[:ss[.fff]]][Z] or DD.MM.YYYY hh:mm:ss; RANGE is\n"
    "[--site NAME] [--sampling D] [--from T] [--to T] [--recursive], which\n"
    "chooses the series (site and sampling) and the time range [from, to)):\n"
    "  info SOURCE... [RANGE] [--gaps] [--json]\n"
    "      one data set: header and per-channel statistics; otherwise (or with\n"
    "      --from, --to, --gaps) each series: channels, first and last sample,\n"
    "      data sets, uncovered time; --gaps: coverage and the longest gaps;\n"
    "      --json: one JSON object\n"
    "  check DATASET|DIR...\n"
    "      is each data set sound? DIR: every data set in the folder\n"
    "  export SOURCE... [RANGE] --format csv|iaga2002|miniseed [--out FILE|DIR]\n"
    "                 [--channels LIST]\n"
    "                 iaga2002: [--elements LIST] [--iaga-code CODE] [--data-type TYPE]\n"
    "                 [--source TEXT] [--station-name TEXT] [--latitude DEG]\n"
    "                 [--longitude DEG] [--elevation M] [--interval-type TEXT]\n"
    "                 [--comment TEXT]...\n"
    "                 miniseed: [--float] [--record-length N] [--network NN]\n"
    "                 [--station CODE] [--location LL] [--code NAME=CCC]...\n"
    "      samples as CSV, IAGA-2002 day files or one miniSEED file; TYPE:\n"
    "      variation, provisional, quasi-definitive or definitive; --out is\n"
    "      needed for more than one data set\n"
    "  plot SOURCE... [RANGE] [--channels LIST] [--out FILE.svg]\n"
    "      a magnetogram of one series as an SVG picture (default: X, Y, Z when\n"
    "      present); --out is needed for more than one data set\n"
    "  coverage SOURCE... [RANGE] [--channels LIST] [--out FILE.svg] [--json]\n"
    "      where each series (or channel) has samples, as an SVG picture or JSON\n"
    "  import-lemi424 INPUT... --out DIR --station NAME [--day-files | --span]\n"
    "                 [--max-span DAYS] [--jobs N]\n"
    "      the LEMI-424 logger's own files into data sets, one per UTC day\n"
    "      (--day-files, the default) or one for the whole span (--span), which\n"
    "      is refused when longer than DAYS (default 367)\n"
    "  import-iaga2002 INPUT... --out DIR\n"
    "      IAGA-2002 files (or the *.sec, *.min, *.hor, *.day files of folders)\n"
    "      of one-second to daily values into data sets, one per file, named\n"
    "      CODE_YYYYMMDD_sec|min|hor|day\n"
    "  filter SOURCE... --interval minute|hour|day --out DIR [RANGE]\n"
    "      observatory products of one site as data sets: one-minute values of\n"
    "      one-second data (Gaussian filter), hourly or daily means of one-minute\n"
    "      data\n"
    "\n"
    "Every subcommand takes --help. Exit status: 0 success, 1 failure (one line\n"
    "per problem on standard error), 2 wrong usage.\n";

// Ties the word typed on the command line to the function that runs it; the int returned by run
// becomes the exit status of the process.
struct command {
    const char* name;
    int (*run)(const bvxtool_args&);
};

// The one table behind dispatch, "help SUBCOMMAND", the short usage's name list and the spelling
// suggestion, so an entry added here reaches all four. The long usage text is separate and has to
// be edited by hand.
const command commands[] = {
    {"info", cmd_info},
    {"check", cmd_check},
    {"export", cmd_export},
    {"plot", cmd_plot},
    {"coverage", cmd_coverage},
    {"import-lemi424", cmd_import_lemi424},
    {"import-iaga2002", cmd_import_iaga2002},
    {"filter", cmd_filter},
};

} // namespace

int main(int argc, char** argv)
{
    // Must come first: below this point argv[1] is read without a further check.
    if (argc < 2) {
        // The short usage: the lines of the forms and the subcommands' names.
        const std::string text = usage;
        std::string names;
        // The separator goes in front of each name but the first, giving "info, check, export"
        // with no trailing comma.
        for (const command& c : commands)
            names += (names.empty() ? "" : ", ") + std::string(c.name);
        std::fprintf(stderr, "%s\nsubcommands: %s\nsee 'bvxtool --help'\n",
                     text.substr(0, text.find("\n\n")).c_str(), names.c_str());
        return 2;
    }
    const char* sub = argv[1];
    // Matches only when it stands alone: "--version" with a further argument falls through to the
    // unknown subcommand message and status 2.
    if (argc == 2 && std::strcmp(sub, "--version") == 0) {
        std::fputs("bvxtool " QUILLON_VERSION "\n", stdout);
        // Output to a pipe or file is buffered, so a write error such as a full disk may only show
        // at the flush; flushing here lets it turn into status 1.
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(sub, "--help") == 0 || std::strcmp(sub, "-h") == 0 ||
        std::strcmp(sub, "help") == 0) {
        // With argv of "bvxtool help plot", argc is 3 and cmd_plot gets the single argument
        // "--help". A name not in the table, or more than one argument, falls through to the full
        // usage.
        if (argc == 3) {
            // "bvxtool help SUBCOMMAND" is "bvxtool SUBCOMMAND --help".
            for (const command& c : commands)
                if (std::strcmp(argv[2], c.name) == 0) return c.run({"--help"});
        }
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Drops the program name and the subcommand: "bvxtool info a.bvx --json" leaves "a.bvx" and
    // "--json". With argc of 2 both pointers are equal and the list is empty.
    bvxtool_args args(argv + 2, argv + argc);
    for (const command& c : commands)
        if (std::strcmp(sub, c.name) == 0) return bt::run_guarded(c.name, c.run, args);
    // One line and where the help is: the whole usage would scroll it away.
    std::vector<std::string> names;
    for (const command& c : commands) names.emplace_back(c.name);
    // "help" is handled above and has no table entry, so it is added here to let a misspelling of
    // it be suggested too.
    names.emplace_back("help");
    const std::string near = bt::nearest_name(sub, names);
    // An empty near leaves the suggestion out. The joined string is a temporary that lives until
    // fprintf returns, so its c_str() stays valid for the call.
    std::fprintf(stderr, "bvxtool: unknown subcommand: %s%s\nsee 'bvxtool --help'\n", sub,
                 near.empty() ? "" : ("; did you mean '" + near + "'?").c_str());
    return 2;
}
