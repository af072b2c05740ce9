// bvxtool export: the samples of a data set, or of a time range across the
// data sets of one site and sampling, as CSV (cmd_export_csv.cpp), IAGA-2002
// files (cmd_export_iaga.cpp) or miniSEED (cmd_export_miniseed.cpp).
// Everything is read through the data-file library's series reader.
#include <string>
#include <string_view>
#include <vector>

#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_export.h"
#include "tools/cmd_export_miniseed.h"
#include "tools/cmd_output.h"
#include "tools/cmd_series.h"
#include "tools/cmd_time.h"

namespace {

// Split so that bt::series_usage, the help for the options that choose the series, can be put
// between the general text and the formats.
const char* const usage_head =
    "usage: bvxtool export SOURCE... --format csv|iaga2002|miniseed [--out FILE|DIR]\n"
    "                      [--site NAME] [--sampling D] [--from T] [--to T]\n"
    "                      [--recursive] [--channels LIST]\n"
    "                      [IAGA-2002 or miniSEED options]\n"
    "\n"
    "Writes the samples of a data set, or of a time range across the data sets of\n"
    "one site and sampling read as one series, as text, or as miniSEED. Where two\n"
    "data sets hold the same sample they must agree. With several data sets --out\n"
    "is needed (a file for csv and miniseed: - is standard output for csv).\n"
    "\n";
const char* const usage_tail =
    "  --channels LIST     the channels to write, by name or by the header's channel\n"
    "                      number, comma-separated, in the order given (for\n"
    "                      iaga2002: the channels the elements are chosen from)\n"
    "  --format csv        one row per sample that some data set stores: ISO 8601\n"
    "                      time (UTC), then one column per channel in header order\n"
    "                      (of several data sets: the earliest's, then the others'\n"
    "                      new names); an empty cell is a missing sample; values\n"
    "                      carry the digits that give back the stored sample\n"
    "                      exactly (the shortest text of the value where the data\n"
    "                      sets store a channel differently). To standard output,\n"
    "                      or to --out FILE, or to DIR/NAME.csv when --out names a\n"
    "                      directory.\n"
    "  --format iaga2002   one IAGA-2002 file per UTC day that holds a sample, each\n"
    "                      covering the whole day (99999.00 where there is no\n"
    "                      sample, 88888.00 for an element not recorded), into the\n"
    "                      directory --out DIR (default: the current directory).\n"
    "                      Elements are chosen by channel name, never by position:\n"
    "                      a channel named X, Y, Z, F, H, D, E or G (any case, or\n"
    "                      as Bx) is that element; the columns are the first of\n"
    "                      XYZ, HDZ, HEZ, DHZ whose three channels are present,\n"
    "                      then F or G (else 88888.00). Values in nT, D in minutes\n"
    "                      of arc; a value that would read as 88888 or more in\n"
    "                      magnitude (a code to readers) or too wide for its\n"
    "                      column is 99999.00 (counted on standard error). The\n"
    "                      sampling must be one second or longer. A data set\n"
    "                      that carries IAGA-2002 header records (import-iaga2002,\n"
    "                      filter) is written with them and its own columns.\n"
    "                      Hourly values: one file per month; daily: per year.\n"
    "  --elements LIST     choose the elements: XYZF, or X=NAME,Y=NAME,Z=NAME[,F=NAME]\n"
    "  --iaga-code CODE    three letters or digits (default: the first three\n"
    "                      letters or digits of the site, upper case)\n"
    "  --data-type TYPE    variation (default, or the data set's own Data Type\n"
    "                      record), provisional, quasi-definitive or definitive\n"
    "  --source TEXT, --station-name TEXT, --latitude DEG, --longitude DEG,\n"
    "  --elevation M, --interval-type TEXT   header lines (latitude, longitude and\n"
    "                      elevation default to the header of the data set that\n"
    "                      holds the day)\n"
    "  --comment TEXT      a comment line of the header (repeatable)\n"
    "  --format miniseed   one miniSEED file (--out FILE, or DIR/NAME.mseed; default\n"
    "                      NAME.mseed here): one trace per channel, big-endian\n"
    "                      records, quality D; a gap starts a new record series\n"
    "                      (midnight and the edge between data sets do not).\n"
    "                      Integer channels are written as the stored number minus\n"
    "                      the type's middle (physical = sample x scale x\n"
    "                      sensitivity + base), in Steim-2 (u4 stretches that\n"
    "                      Steim-2 cannot hold as 32-bit integers); f4 channels as\n"
    "                      32-bit floats when scale x sensitivity is 1 and base 0,\n"
    "                      else as 64-bit floats of the physical values (so too a\n"
    "                      channel the data sets store with different types or\n"
    "                      mappings).\n"
    "  --float             64-bit floats of the physical values for every channel\n"
    "  --record-length N   record length in bytes, a power of two 256..65536 (4096)\n"
    "  --network NN        SEED network code (default XX, for unregistered data)\n"
    "  --station CODE      SEED station (default: the site, upper case, if it is\n"
    "                      1 to 5 letters or digits)\n"
    "  --location LL       SEED location code (default empty)\n"
    "  --code NAME=CCC     SEED channel code of a channel (repeatable); by default\n"
    "                      X, Y, Z are ?FN ?FE ?FZ, E1..E4 ?QN ?QE ?Q1 ?Q2, TE ?KI,\n"
    "                      TH ?KO, battery ?EP, with ? = L (1 s), V (10 s), U (100 s)\n";
// Built once at start-up; usage below points into it, so it must not be changed afterwards.
const std::string usage_text = std::string(usage_head) + bt::series_usage + usage_tail;
const char* const usage = usage_text.c_str();

} // namespace

// Checks the options first, then settles on one series, opens it and passes it to the writer of
// the chosen format, whose status becomes the result. Mistakes in the format options are thus
// reported before any source is looked at. The later steps rely on the earlier ones: the format is
// known to be one of three, and --out is known to be given when there are several data sets.
int cmd_export(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    std::vector<bt::option_spec> known = {{"--format", true},
                                          {"--out", true},
                                          {"--iaga-code", true},
                                          {"--data-type", true},
                                          {"--channels", true}};
    // The option lists of the formats end with a null pointer. All options of every format are
    // accepted by the parser, so that one used with the wrong format gets a message of its own
    // below instead of being called unknown.
    for (const char* const* o = bt::iaga_options; *o; ++o) known.push_back({*o, true});
    for (const char* const* o = bt::miniseed_options; *o; ++o)
        known.push_back({*o, std::string_view(*o) != "--float"});
    known.insert(known.end(), bt::series_options.begin(), bt::series_options.end());
    if (!bt::parse_args(args, known, a, err)) return bt::usage_error("export", err, usage);
    if (a.help) return bt::print_help(usage);
    if (a.positional.empty()) return bt::usage_error("export", "no data set given", usage);
    const std::string* format = a.get("--format");
    if (format == nullptr) return bt::usage_error("export", "--format is required", usage);
    // After the check that follows, neither flag set means iaga2002; the last line of the function
    // depends on this.
    const bool csv = *format == "csv", miniseed = *format == "miniseed";
    if (!csv && !miniseed && *format != "iaga2002")
        return bt::usage_error("export", "unknown format " + *format, usage);
    // Comes before the general loop so that for CSV the message names both options together.
    if (csv && (a.has("--iaga-code") || a.has("--data-type")))
        return bt::usage_error("export", "--iaga-code and --data-type belong to iaga2002", usage);
    // Looks at each option the user gave and refuses it when it belongs to a format other than the
    // chosen one. Options found in neither list, such as --out and --channels, pass for all
    // formats.
    for (const auto& o : a.options) {
        bool iaga_only = o.first == "--iaga-code" || o.first == "--data-type";
        for (const char* const* i = bt::iaga_options; *i; ++i)
            iaga_only = iaga_only || o.first == *i;
        bool mseed_only = false;
        for (const char* const* m = bt::miniseed_options; *m; ++m)
            mseed_only = mseed_only || o.first == *m;
        if ((iaga_only && *format != "iaga2002") || (mseed_only && !miniseed))
            return bt::usage_error(
                "export", o.first + " belongs to " + (iaga_only ? "iaga2002" : "miniseed"), usage);
    }
    if (miniseed) {
        // The option values are checked before asking whether miniSEED support is built in, so a
        // wrong value is a usage error in every build.
        if (!bt::miniseed_check_options(a, err)) return bt::usage_error("export", err, usage);
        if (!bt::miniseed_built())
            return bt::fail("export", "--format miniseed",
                            "not built: this bvxtool was built without libmseed");
    }
    // iaga_code_of gives an empty result for text it cannot make a code from, which serves as the
    // test here.
    if (const std::string* c = a.get("--iaga-code"); c != nullptr && bt::iaga_code_of(*c).empty())
        return bt::usage_error("export", "--iaga-code wants three letters or digits", usage);
    if (const std::string* t = a.get("--data-type")) {
        // The comparison uses a lower-case copy, so Definitive is accepted; the option itself is
        // left as the user typed it.
        std::string v = *t;
        for (char& ch : v)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (v != "variation" && v != "provisional" && v != "quasi-definitive" && v != "definitive")
            return bt::usage_error("export", "unknown data type " + *t, usage);
    }

    bt::series_choice c;
    // From here on only keys[0] is used: an export writes exactly one series, that is one site at
    // one sampling.
    if (const int rc = bt::choose_series("export", a, usage, true, c)) return rc;
    // The data sets of the series: one alone keeps the default names of a
    // data set; several need --out to say where the output goes.
    std::vector<std::size_t> sets;
    // The catalog may hold other data sets too; only those with both the site and the sampling of
    // the chosen series count. The list keeps catalog indices, and the code below takes its first
    // entry, so at least one header must match.
    for (std::size_t i = 0; i < c.catalog.size(); ++i)
        if (c.catalog.header(i).site == c.keys[0].site &&
            c.catalog.header(i).sampling.us == c.keys[0].sampling_us)
            sets.push_back(i);
    // Decides the defaults further down: a single data set can lend its name to the output, while
    // several have no one name to use.
    const bool one = sets.size() == 1;
    const std::string* out = a.get("--out");
    if (!one && out == nullptr)
        return bt::usage_error("export",
                               "the sources hold " + std::to_string(sets.size()) +
                                   " data sets: say where the output goes with --out",
                               usage);
    // With several data sets CSV and miniSEED need a file name, since no data set can supply one
    // inside a folder; IAGA-2002 writes several files and so takes a folder. Reading *out is valid
    // here because a missing --out with several data sets has already returned.
    if (!one && *format != "iaga2002" && bt::is_directory(*out))
        return bt::usage_error("export",
                               "--out " + *out + " is a folder; with several data sets name the " +
                                   (csv ? "CSV" : "miniSEED") + " file",
                               usage);

    bvx_series s;
    // One bound is enough to make it a range; the other side then stays open.
    const bool ranged = c.from != bvx_series::open_end || c.to != bvx_series::open_end;
    if (one && !ranged) {
        // The data set alone: its own indices and channels, also when it
        // stores nothing.
        s.open(c.catalog, sets.front());
    } else {
        if (const int rc = bt::open_series("export", c, 0, s)) return rc;
        // A range or a joined series without samples is an error, and it is caught before a writer
        // is called, so no empty file appears.
        if (s.runs().empty()) {
            // Enough digits for this series' sample times, so the bounds in the message are not
            // cut to whole seconds when the sampling is finer.
            const int digits = bt::fraction_digits(s.origin_us(), s.sampling_us());
            const bool from = c.from != bvx_series::open_end, to = c.to != bvx_series::open_end;
            // Builds the wording from the bounds given: "from A on" for --from alone, "before B"
            // for --to alone, "from A up to B" for both, and nothing when neither was given.
            std::string range;
            if (from) range += " from " + bt::iso_time(c.from, digits) + (to ? "" : " on");
            if (to) range += (from ? " up to " : " before ") + bt::iso_time(c.to, digits);
            return bt::fail("export",
                            one ? bt::header_path(c.catalog.header(sets.front()))
                                : bt::series_name(c.keys[0]),
                            "no samples" + range + "; nothing written");
        }
    }
    const ibvx& first = c.catalog.header(sets.front());
    // What the writers receive: the reader, a name for the source, the base name of a lone data
    // set, and the site. With several data sets the source is named after the series and the base
    // name is empty, which is why --out was demanded above.
    bt::export_source in{s, one ? bt::header_path(first) : bt::series_name(c.keys[0]),
                         one ? bt::base_name(first.file) : "", c.keys[0].site};
    if (miniseed) return bt::export_miniseed(in, a);
    // Only the IAGA-2002 writer is also given the usage text.
    return csv ? bt::export_csv(in, a) : bt::export_iaga(in, a, usage);
}
