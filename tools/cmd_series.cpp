/*
 * Turns the command line of a reading subcommand into a list of series and a time range, then
 * opens those series. choose_series() has to run first: it fills the listing, the catalog and the
 * keys of a series_choice, in that order, each from the one before. open_series() and data_hull()
 * then take an index into those keys and read through the same catalog. Errors are printed where
 * they are found, and the returned status is meant to be passed on as the exit status.
 */
#include "tools/cmd_series.h"

#include <algorithm>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_time.h"

namespace bt {

const std::vector<option_spec> series_options = {{"--site", true},
                                                 {"--sampling", true},
                                                 {"--from", true},
                                                 {"--to", true},
                                                 {"--recursive", false}};

const char* const series_usage =
    "  SOURCE           a data set (NAME.bvx or NAME) or a folder: the data sets\n"
    "                   in it (--recursive: and in its subfolders)\n"
    "  --site NAME      the data sets of this site only\n"
    "  --sampling D     the data sets of this sampling only (1s, 60s, 1h ...)\n"
    "  --from T, --to T the time range [from, to): from T on, before T (default:\n"
    "                   the whole span of the data sets); T is\n"
    "                   YYYY-MM-DD[Thh:mm[:ss[.fff]]][Z] or DD.MM.YYYY hh:mm:ss\n"
    "  --recursive      folders stand for the data sets of their subfolders too\n";

std::string series_name(const bvx_catalog::key& k)
{
    DT::time s;
    s.us = k.sampling_us;
    return (k.site.empty() ? std::string("site \"\"") : k.site) + " at " + s.get();
}

// The options are checked before the sources are listed, so a mistyped time is reported without
// reading a folder. The function appends to out.keys and leaves bounds that were not given as they
// are, so it expects a fresh series_choice.
int choose_series(const char* sub, const parsed_args& a, const char* usage, bool one,
                  series_choice& out)
{
    if (a.positional.empty()) return usage_error(sub, "no data set given", usage);
    // The character after the two dashes, 'f' or 't', tells which bound a parsed time sets.
    for (const char* opt : {"--from", "--to"}) {
        const std::string* t = a.get(opt);
        std::int64_t us = 0;
        if (t == nullptr) continue;
        if (!parse_time(*t, us))
            return usage_error(sub, std::string(opt) + ": not a time: " + *t, usage);
        (opt[2] == 'f' ? out.from : out.to) = us;
    }
    // A bound left open is exempt. Equal bounds are refused because [from, to) would then hold no
    // time at all.
    if (out.from != bvx_series::open_end && out.to != bvx_series::open_end && out.to <= out.from)
        return usage_error(sub, "--to must lie after --from", usage);
    // Zero stands for no filter; a given sampling must be above zero, so the two cannot be
    // confused.
    std::int64_t sampling = 0;
    if (const std::string* d = a.get("--sampling")) {
        DT::time t;
        if (!t.set(*d) || t.us <= 0)
            return usage_error(sub, "--sampling: not a duration: " + *d, usage);
        sampling = t.us;
    }

    for (const std::string& p : a.positional)
        if (const std::string hint = data_file_instead(p); !hint.empty())
            return usage_error(sub, hint, usage);
    std::string err;
    doing("listing", a.positional.front());
    if (!bvx_list_sources(a.positional, a.has("--recursive"), out.listing, err))
        return fail(sub, err);
    // The body returns at once, so one interrupted replace, the first listed, stops the run before
    // a header is read.
    for (const bvx_interruption& r : out.listing.interrupted)
        return fail(sub, r.dataset.empty() ? r.recovery : r.dataset + ibvx::ext,
                    bvx_interruption_text(r) +
                        "; run bvxtool check on it, and the writing program into its folder "
                        "again to finish or undo it");
    if (out.listing.datasets.empty())
        return fail(sub, a.positional.front(), "a folder without any data set (NAME.bvx)");
    // A folder with a single data set also gives a listing of one entry. Comparing the file name
    // that the argument resolves to tells the two apart.
    ibvx named;
    named.bvxfile(a.positional.front());
    out.one_dataset = out.listing.datasets.size() == 1 && a.positional.size() == 1 &&
                      named.file == out.listing.datasets.front();
    for (const std::string& p : out.listing.datasets) {
        doing("reading", p);
        if (!out.catalog.add(p)) return fail(sub, out.catalog.error());
    }
    // Site names must match exactly; samplings are compared in microseconds, not as the text
    // typed. Both filters apply together.
    const std::string* site = a.get("--site");
    for (const bvx_catalog::key& k : out.catalog.keys())
        if ((site == nullptr || k.site == *site) && (sampling == 0 || k.sampling_us == sampling))
            out.keys.push_back(k);
    // The message repeats the filters in use, such as "no data set of site X and at 60s among the
    // sources". The --sampling text can be dereferenced because a nonzero sampling came from it.
    if (out.keys.empty()) {
        std::string what = "no data set";
        if (site != nullptr) what += " of site " + *site;
        if (sampling != 0) what += std::string(site ? " and" : "") + " at " + *a.get("--sampling");
        return fail(sub, a.positional.front(), what + " among the sources");
    }
    if (one && out.keys.size() > 1) {
        std::string list;
        for (const bvx_catalog::key& k : out.keys)
            list += (list.empty() ? "" : ", ") + series_name(k);
        return usage_error(sub,
                           "the sources hold several series (" + list +
                               "); choose one with --site and --sampling",
                           usage);
    }
    return 0;
}

// Opens the series with both ends open instead of c.from and c.to, so the result does not depend
// on the range asked for. On false, first_us and last_us are left untouched.
bool data_hull(series_choice& c, std::size_t k, std::int64_t& first_us, std::int64_t& last_us)
{
    bvx_series all;
    if (!all.open(c.catalog, c.keys[k], bvx_series::open_end, bvx_series::open_end) ||
        all.end() <= all.first() || !all.times_problem().empty())
        return false;
    first_us = all.time_of(all.first());
    // end() is one past the last sample, and the check above ensures that there is at least one.
    last_us = all.time_of(all.end() - 1);
    return true;
}

// k must be below c.keys.size(); it is not checked here.
int open_series(const char* sub, series_choice& c, std::size_t k, bvx_series& s)
{
    if (s.open(c.catalog, c.keys[k], c.from, c.to)) return 0;
    return fail(sub, s.error());
}

} // namespace bt
