// bvxtool import-lemi424: the command line of the logger-file import
// (lemi424/lemi424.h does the work) and its summary; the progress bar is
// cmd_progress's.
#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_output.h"
#include "tools/cmd_progress.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "datafile/bvx_readback.h"
#include "lemi424/lemi424.h"

namespace {

using lemi424::line_status;
using lemi424::time_text;

// Parses and checks the command line of the LEMI-424 import, hands the work to
// lemi424::import_files in one call, and reports the outcome on stderr. Options are read in a
// single pass, then checked together, and the output folder is tested before the import starts.
// The result struct that comes back drives the rest: a summary of lines, conflicts and days, then
// any errors, then what was written and the exit status.
const char* const usage_text =
    "usage: bvxtool import-lemi424 INPUT... --out DIR --station NAME [--day-files | --span]\n"
    "                              [--max-span DAYS] [--jobs N]\n"
    "  INPUT           LEMI-424 text files, or folders holding files named YYYYMMDDhhmm.TXT\n"
    "  --out DIR       existing folder for the data sets\n"
    "  --station NAME  site name; data sets are named NAME_YYYYMMDD\n"
    "  --day-files     one data set per UTC day (the default)\n"
    "  --span          one data set for the whole span, NAME_YYYYMMDD-YYYYMMDD when it\n"
    "                  covers several days\n"
    "  --max-span DAYS with --span, refuse a span from the first to the last record\n"
    "                  longer than DAYS days (default 367) before writing anything\n"
    "  --jobs N        read on N threads (default: the number of processors); the\n"
    "                  data sets are the same whatever N, --jobs 1 uses one thread\n";

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
void msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void msg(const char* fmt, ...)
{
    // The prefix and the newline are added here, so a format passed in carries neither.
    std::fputs("bvxtool import-lemi424: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// Returns the exit status, so callers can write "return usage(...)".
int usage(const std::string& why)
{
    return bt::usage_error("import-lemi424", why, usage_text);
}

// The options, for the hint after an unknown one.
const std::vector<bt::option_spec> known_options = {
    {"--out", true},   {"--station", true},  {"--day-files", false},
    {"--span", false}, {"--max-span", true}, {"--jobs", true},
};

// Only exactly 1 takes the singular; 0 gives "0 files".
std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Each job holds a few days of records (about 8 MiB a day): a bound keeps a
// mistyped count from asking for gigabytes.
constexpr std::int64_t max_jobs = 256;

// The processors this process may run on (the default --jobs).
std::int64_t processors()
{
    // Asks for the affinity mask rather than the machine's processor count, so a process confined
    // to 4 processors defaults to 4 jobs. If the call fails the default is one thread.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        // Capped like a typed --jobs, so the default cannot exceed what the option accepts.
        if (n >= 1) return std::min<std::int64_t>(n, max_jobs);
    }
    return 1;
}

// A whole number from 1 for --max-span and --jobs (digits only).
bool parse_count(const std::string& text, std::int64_t& days)
{
    // At most nine digits, so v stays at or below 999999999 and the loop needs no overflow check.
    // Signs and spaces fail the digit test.
    if (text.empty() || text.size() > 9) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1) return false;
    // Written only on success; a refused text leaves the caller's value as it was.
    days = v;
    return true;
}

// Drops the date and the separator after it, the first 11 characters: "2024-03-01 12:34:56"
// becomes "12:34:56".
std::string clock_text(std::int64_t t)
{
    return time_text(t).substr(11);
}

// Prints the totals line first, then files without records, then records that were out of order,
// merged or in conflict, and last one line per day. Kinds with a zero count print nothing.
void summary(const lemi424::stats& st, std::size_t nfiles,
             const std::vector<std::string>& empty_files,
             const std::map<std::int64_t, lemi424::day_report>& days, bool day_files)
{
    std::string line = plural(static_cast<std::int64_t>(nfiles), "file", "files") + ", " +
                       plural(st.lines, "line", "lines") + " read, " +
                       std::to_string(st.skipped_total()) + " skipped";
    std::string why;
    // Appends one cause to the totals line. The first follows ": " and later ones "; ", as in "3
    // skipped: 2 ... (first: ...); 1 line too long (first: ...)".
    auto reason = [&](const lemi424::tally& t, const char* text) {
        if (t.count == 0) return;
        why += why.empty() ? ": " : "; ";
        why += std::to_string(t.count) + " " + text + " (first: " + t.first + ")";
    };
    // The bounds are raw line_status values that also index st.skipped, so this loop must follow
    // any change to that enum.
    for (int s = 2; s < 5; ++s)
        reason(st.skipped[s], lemi424::status_text(static_cast<line_status>(s)));
    reason(st.too_long, "line too long");
    // Built text goes through "%s" and not as the format itself, because a file name in it may
    // contain a percent sign.
    msg("%s%s", line.c_str(), why.c_str());
    for (const std::string& f : empty_files) msg("%s: no records", f.c_str());
    if (st.backwards.count)
        msg("%s earlier than the line before (first: %s); placed by their own time",
            plural(st.backwards.count, "record", "records").c_str(), st.backwards.first.c_str());
    if (st.merged)
        msg("%s of a second already read merged",
            plural(st.merged, "identical record", "identical records").c_str());
    if (st.conflicts) {
        std::string ex;
        for (auto& e : st.conflict_examples) ex += (ex.empty() ? "" : ", ") + e;
        msg("%s with different values for a second already read, the later file's kept; "
            "first: %s",
            plural(st.conflicts, "record", "records").c_str(), ex.c_str());
    }
    // The map is ordered by day number, so days print in time order; multiplying by day_seconds
    // turns the key back into a time.
    for (auto& [day, rep] : days) {
        std::string d = time_text(day * lemi424::day_seconds).substr(0, 10);
        // Only day files have a data set per day to name here; with --span the single data set is
        // named at the end of the run.
        std::string target = day_files ? " -> " + rep.dataset : "";
        // A day without records has no first or last time to show and gets no data set name.
        if (rep.records == 0)
            msg("%s: no records, %s missing", d.c_str(),
                plural(rep.missing, "second", "seconds").c_str());
        else
            msg("%s: %s from %s to %s, %s missing%s", d.c_str(),
                plural(rep.records, "record", "records").c_str(), clock_text(rep.first).c_str(),
                clock_text(rep.last).c_str(), plural(rep.missing, "second", "seconds").c_str(),
                target.c_str());
    }
}

} // namespace

// Status 0 means the import succeeded; an unusable output folder or a failed import gives 1, and
// command-line mistakes return what usage gives. Everything that can be checked from the arguments
// is checked before import_files is called.
int cmd_import_lemi424(const bvxtool_args& args)
{
    std::vector<std::string> inputs;
    std::string out, station;
    bool have_out = false, have_station = false, options = true;
    bool day_files_opt = false, span_opt = false;
    std::int64_t max_span_days = lemi424::default_max_span_days;
    std::int64_t jobs = processors();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" counts as an input, and after "--" so does everything else, which allows file
        // names that begin with a dash.
        if (options && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                options = false;
            } else if (a == "-h" || a == "--help") {
                // Help ends the run at once: later arguments are not looked at, but a bad one
                // before it has already been reported.
                return bt::print_help(usage_text);
            } else if (a == "--day-files") {
                day_files_opt = true;
            } else if (a == "--span") {
                span_opt = true;
            } else if (a == "--out" || a == "--station") {
                // The next argument is taken as the value whatever it looks like, so "--out
                // --span" names a folder "--span". When an option is repeated the last value wins.
                if (i + 1 == args.size()) return usage(a + " needs a value");
                (a == "--out" ? out : station) = args[++i];
                (a == "--out" ? have_out : have_station) = true;
            } else if (a.rfind("--out=", 0) == 0) {
                out = a.substr(6);
                have_out = true;
            } else if (a.rfind("--station=", 0) == 0) {
                station = a.substr(10);
                have_station = true;
            } else if (a == "--max-span" || a.rfind("--max-span=", 0) == 0) {
                std::string v;
                if (a == "--max-span") {
                    if (i + 1 == args.size()) return usage(a + " needs a value");
                    v = args[++i];
                } else {
                    // Skips the 11 characters of "--max-span=", so "--max-span=30" gives "30".
                    v = a.substr(11);
                }
                if (!parse_count(v, max_span_days))
                    return usage("--max-span needs a whole number of days from 1, not '" + v + "'");
            } else if (a == "--jobs" || a.rfind("--jobs=", 0) == 0) {
                std::string v;
                if (a == "--jobs") {
                    if (i + 1 == args.size()) return usage(a + " needs a value");
                    v = args[++i];
                } else {
                    v = a.substr(7);
                }
                // parse_count runs first and stores the number; only then is jobs compared with
                // the bound, so 300 parses but is refused here.
                if (!parse_count(v, jobs) || jobs > max_jobs)
                    return usage("--jobs needs a whole number from 1 to " +
                                 std::to_string(max_jobs) + ", not '" + v + "'");
            } else {
                return usage(bt::unknown_option(a, known_options));
            }
        } else {
            inputs.push_back(a);
        }
    }
    if (day_files_opt && span_opt) return usage("--day-files and --span exclude each other");
    // With neither option given span_opt is false, which makes day files the default.
    const bool day_files = !span_opt;
    if (inputs.empty()) return usage("no input files or folders");
    // The flag alone is not enough: "--out=" sets it with an empty value, which is refused too.
    if (!have_out || out.empty()) return usage("--out DIR is required");
    if (!have_station || station.empty()) return usage("--station NAME is required");
    // The station becomes the start of the data set names, so a slash in it would point into
    // another folder.
    if (station.find('/') != std::string::npos || station == "." || station == "..")
        return usage("the station name must not hold a '/'");
    if (const char* why = bvx_name_problem(station))
        return usage(std::string("the station name cannot be used: ") + why +
                     " (a data set's header would not give it back)");

    struct stat ob;
    if (::stat(out.c_str(), &ob) != 0) {
        msg("%s: %s", out.c_str(), std::strerror(errno));
        return 1;
    }
    if (!S_ISDIR(ob.st_mode)) {
        msg("%s: not a folder", out.c_str());
        return 1;
    }

    // SIGINT and SIGTERM remove the work folder before the program ends, and
    // wait for a replace in progress.
    bvx_cleanup_on_signals();
    bt::import_progress pr(stderr, ::isatty(2) != 0);
    lemi424::import_options opt;
    // The list is moved, not copied; it was tested for emptiness above and must not be used after
    // this.
    opt.inputs = std::move(inputs);
    opt.out = out;
    opt.station = station;
    opt.day_files = day_files;
    opt.max_span_days = max_span_days;
    // The value fits an int, being between 1 and max_jobs on each path.
    opt.jobs = static_cast<int>(jobs);
    // opt keeps only a pointer, so pr has to outlive the import_files call.
    opt.progress = &pr;
    bt::doing("importing into", out);
    const lemi424::import_result res = lemi424::import_files(opt);
    // The bar is brought to its last state only on success, but ended in either case before the
    // summary writes to the same stderr.
    if (res.ok) pr.show(true);
    pr.end();
    // A run that found no records still gets the summary, since its skip reasons explain why;
    // other failures print only their errors.
    if (res.ok || res.no_records) summary(res.st, res.files, res.empty_files, res.days, day_files);
    for (const std::string& e : res.errors) msg("%s", e.c_str());
    if (!res.ok) return 1;
    // With --span the name comes from res.written.front(), so a successful span import must list
    // its data set there.
    if (day_files)
        msg("%s written into %s",
            plural(static_cast<std::int64_t>(res.written.size()), "data set", "data sets").c_str(),
            out.c_str());
    else
        msg("%s written: %s", bt::path_join(out, res.written.front() + ibvx::ext).c_str(),
            plural(res.span_samples, "sample", "samples").c_str());
    return 0;
}
