// bvxtool import-iaga2002: IAGA-2002 files into data sets, one per file
// (tools/cmd_iaga_read.h reads them), through the staged write.
#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_iaga_header.h"
#include "tools/cmd_iaga_read.h"
#include "tools/cmd_output.h"
#include "tools/cmd_time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "datafile/bvx_readback.h"

namespace {

// Turns each input file into one data set in the output folder. The command entry checks its
// arguments, expands the inputs into a flat file list, then for each file parses it, derives the
// data set's name and hands both to a writer that fills a bvx and publishes it. One bvxstage is
// shared by the whole run, so the files go through it one after another. A file that fails is
// reported on stderr and skipped; the failure is remembered only for the exit status.
const char* const usage =
    "usage: bvxtool import-iaga2002 INPUT... --out DIR\n"
    "\n"
    "Reads IAGA-2002 files of one-second, one-minute, hourly or daily values into\n"
    "data sets, one per file, named CODE_YYYYMMDD_sec|min|hor|day (the IAGA code,\n"
    "the date of the first row, the interval); a data set of that name is\n"
    "replaced whole. Each row is placed by its own time stamp: a row absent from\n"
    "the file is a missing sample, as are 99999 and 88888. Channels are named by\n"
    "element (BOUH: H), in nT (D and I in minutes of arc), to the hundredth; a\n"
    "NUL column, or one of 88888 throughout, is no channel. Every header record\n"
    "is kept (latitude, longitude and elevation in the header, the rest in the\n"
    "comment). Monthly values are refused. A file that cannot be read is named\n"
    "with its line, nothing is written for it, the other files are imported and\n"
    "the status is 1.\n"
    "\n"
    "  INPUT     IAGA-2002 files, or folders: the files in them named *.sec,\n"
    "            *.min, *.hor or *.day (any case)\n"
    "  --out DIR existing folder for the data sets\n";

void msg(const std::string& text)
{
    std::fprintf(stderr, "bvxtool import-iaga2002: %s\n", text.c_str());
}

// Used for the "imported from" text of the data set's comment. A path without a slash comes back
// whole.
std::string base_name(const std::string& path)
{
    const std::size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// The files named by the inputs: a file as it is, a folder's IAGA-2002
// files in name order. Problems (a missing input, a folder without such
// files) go to errors.
std::vector<std::string> collect(const std::vector<std::string>& inputs,
                                 std::vector<std::string>& errors)
{
    std::vector<std::string> files;
    for (const std::string& in : inputs) {
        struct stat sb;
        // stat follows symbolic links, so a link to a folder is expanded like the folder itself.
        if (::stat(in.c_str(), &sb) != 0) {
            errors.push_back(in + ": " + std::strerror(errno));
            continue;
        }
        if (!S_ISDIR(sb.st_mode)) {
            files.push_back(in); // the reader refuses what is not a regular file
            continue;
        }
        std::vector<std::string> names;
        {
            // The handle closes itself on each way out of this block, the continue below included;
            // a null handle from a failed opendir is not passed to closedir.
            const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(in.c_str()), ::closedir);
            if (!dir) {
                errors.push_back(in + ": " + std::strerror(errno));
                continue;
            }
            // Matching is by name alone and does not descend into subfolders. Names are copied
            // because a dirent may be overwritten by the next readdir.
            while (const dirent* e = ::readdir(dir.get()))
                if (bt::iaga_file_name(e->d_name)) names.emplace_back(e->d_name);
        }
        if (names.empty()) {
            errors.push_back(in +
                             ": no IAGA-2002 files (*.sec, *.min, *.hor, *.day) in this folder");
            continue;
        }
        // readdir gives no useful order. Sorting makes runs repeatable, which matters because the
        // first file to claim a data set name keeps it.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) files.push_back(bt::path_join(in, n));
    }
    return files;
}

// The data set of one file, built through the stage; "" or what failed.
std::string write_set(bvxstage& stage, const bt::iaga_file& f, const std::string& file,
                      const std::string& path)
{
    bvx ds;
    // A failed create returns without abandon; the failures between here and the close call
    // abandon first, so the stage can take the next file.
    if (const int e = stage.create(ds, path); e != 0) {
        if (stage.failure() == bvx_failed_not_regular)
            return "not a regular file: " + stage.failed_path();
        return "cannot create data set " + path + ibvx::ext + ": " + stage.failed_path() + ": " +
               std::strerror(e);
    }
    ds.site = f.code;
    ds.date.us = f.start_us;
    ds.sampling.us = f.sampling_us;
    ds.length = static_cast<int>(f.length);
    // Tested before any channel is added, so a date the header cannot hold costs no sample
    // writing.
    if (!bvx_date_readable(ds.date)) {
        stage.abandon(ds);
        return "its first time " + bt::iso_time(f.start_us, 3) +
               " is beyond the dates a data set's header holds";
    }
    // A working copy: f is const, and records that move into their own header fields are erased so
    // that the comment does not repeat them.
    bt::iaga_header h = f.header;
    auto take = [&](const char* label, std::string& field) {
        if (const std::string* v = h.find(label)) {
            // The value is copied out before the erase, since v may point into the record being
            // removed.
            field = *v;
            h.erase(label);
        }
    };
    take("Geodetic Latitude", ds.latitude);
    take("Geodetic Longitude", ds.longitude);
    take("Elevation", ds.height);
    ds.comment = bt::iaga_header_comment("imported from " + base_name(file), h);
    // Channel numbers count only the columns that hold values. With H, E, NUL, F the channels are
    // 1, 2 and 3, and F is number 3 although it is the fourth column.
    int number = 0;
    for (std::size_t k = 0; k < f.elements.size(); ++k) {
        if (!f.holds[k]) continue;
        chan* c = ds.add(++number, 2, 0);
        if (c == nullptr) {
            stage.abandon(ds);
            return "cannot write data set " + path + ibvx::ext;
        }
        c->name = f.elements[k];
        c->scale = 0.01;
        // Only this copy is upper-cased, for the unit test below. An element "d" would keep its
        // name and still get arcmin.
        std::string el = f.elements[k];
        for (char& ch : el)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        c->unit = el == "D" || el == "I" ? "arcmin" : "nT";
        // A result above zero counts as failure; the reason is then in ds.status.
        if (ds.write(number, static_cast<int>(f.length), f.values[k].data()) > 0) {
            stage.abandon(ds);
            return "cannot write data set " + path + ibvx::ext + " (status " +
                   std::to_string(ds.status) + ")";
        }
    }
    // The data set has to be closed before publish puts it in place, and a failed close is treated
    // like a failed write.
    if (!ds.close(0)) {
        stage.abandon(ds);
        return "cannot write data set " + path + ibvx::ext + " (status " +
               std::to_string(ds.status) + ")";
    }
    if (const int e = stage.publish(); e != 0) {
        if (e == EISDIR) return "cannot replace " + stage.failed_path() + ": it is a folder";
        return "cannot put " + path + ibvx::ext + " in place: " + stage.failed_path() + ": " +
               std::strerror(e);
    }
    return "";
}

} // namespace

// Returns 0 only when every input was found and every file imported; one failure makes it 1
// without stopping the others. A bad command line or output folder ends the run before any input
// is looked at.
int cmd_import_iaga2002(const bvxtool_args& args)
{
    bt::parsed_args a;
    std::string err;
    if (!bt::parse_args(args, {{"--out", true}}, a, err))
        return bt::usage_error("import-iaga2002", err, usage);
    if (a.help) return bt::print_help(usage);
    if (a.positional.empty())
        return bt::usage_error("import-iaga2002", "no input files or folders", usage);
    const std::string* outp = a.get("--out");
    // An empty value is refused like an absent option.
    if (outp == nullptr || outp->empty())
        return bt::usage_error("import-iaga2002", "--out DIR is required", usage);
    const std::string out = *outp;
    struct stat ob;
    if (::stat(out.c_str(), &ob) != 0)
        return bt::fail("import-iaga2002", out, std::strerror(errno));
    if (!S_ISDIR(ob.st_mode)) return bt::fail("import-iaga2002", out, "not a folder");

    std::vector<std::string> errors;
    const std::vector<std::string> files = collect(a.positional, errors);
    for (const std::string& e : errors) msg(e);
    // Starts from the errors of collect, so one mistyped input gives status 1 even if all the
    // remaining files import.
    bool failed = !errors.empty();

    // SIGINT and SIGTERM remove the work folder before the program ends.
    bvx_cleanup_on_signals();
    bvxstage stage;
    std::map<std::string, std::string> written; // data set -> the file it came from
    for (const std::string& file : files) {
        bt::doing("reading", file);
        // Declared inside the loop so that no columns or header records carry over from the file
        // before.
        bt::iaga_file f;
        if (!bt::iaga_read(file, f, err)) {
            msg(err + "; not imported");
            failed = true;
            continue;
        }
        // The name uses only the date of the first row: code BOU, first row on 2024-03-01 and
        // minute steps give BOU_20240301_min.
        const bt::civil c = bt::to_civil(f.start_us);
        char day[16];
        std::snprintf(day, sizeof day, "%04d%02d%02d", c.year, c.month, c.day);
        const std::string name = f.code + "_" + day + "_" + f.interval();
        const std::string path = bt::path_join(out, name);
        // Only names written in this run are refused; a set left by an earlier run is replaced.
        // Two part-day files of one code, day and interval, say starting at 00:00 and 12:00, share
        // a name, and the second is turned away rather than overwriting the first.
        if (const auto it = written.find(name); it != written.end()) {
            msg(file + ": its data set " + path + ibvx::ext + " was written from " + it->second +
                " in this run; not imported");
            failed = true;
            continue;
        }
        bt::doing("writing", path + ibvx::ext);
        if (const std::string why = write_set(stage, f, file, path); !why.empty()) {
            msg(file + ": " + why + "; not imported");
            failed = true;
            continue;
        }
        // Recorded only after a successful write, so a file that failed leaves its name free for a
        // later one.
        written.emplace(name, file);
        // Samples exceed rows by the number of absent rows: 1438 rows and 1440 samples mean two
        // gaps.
        msg(file + " -> " + path + ibvx::ext + ": " + std::to_string(f.rows) + " rows, " +
            std::to_string(f.length) + " samples");
    }
    stage.work().close();
    msg(std::to_string(written.size()) + (written.size() == 1 ? " data set" : " data sets") +
        " written into " + out);
    return failed ? 1 : 0;
}
