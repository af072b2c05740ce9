// The import: its input, its figures, and a span's two readings (lemi424.h
// tells the whole of it; lemi424_stream.cpp imports a data set a day).
#include "lemi424/lemi424.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lemi424/lemi424_day.h"
#include "lemi424/lemi424_passes.h"
#include "lemi424/lemi424_read.h"
#include "lemi424/lemi424_spill.h"
#include "lemi424/lemi424_threads.h"
#include "lemi424/lemi424_write.h"

namespace lemi424 {

import_result import_files(const import_options& opt)
{
    import_result res;
    auto fail = [&res](std::string why) {
        res.errors.push_back(std::move(why));
        return std::move(res);
    };
    std::vector<source> files;
    if (std::string why = collect(opt.inputs, files); !why.empty()) return fail(why);
    res.files = files.size();
    const int jobs = std::max(1, opt.jobs);

    std::int64_t total = 0;
    for (auto& f : files) total += f.size;
    if (opt.progress) opt.progress->begin(files.size(), total);
    progress_feed pr(opt.progress);
    stats& st = res.st;
    std::string err;
    const spill_limits lim = current_spill_limits();
    spill_file spill(opt.out, lim); // made when a file first keeps records aside
    if (opt.day_files) return import_days(opt, files, pr, spill, lim, jobs, std::move(res));

    // A span is built from all its files at once: the first reading indexes
    // them, the second builds the days.
    if (opt.progress) opt.progress->indexing();
    // First pass: every file once, on all threads; the figures are added up
    // in the files' order, so they do not depend on the number of threads.
    std::vector<file_index> index(files.size());
    if (jobs == 1) {
        std::vector<char> buf(read_buffer);
        for (std::size_t i = 0; i < files.size(); ++i) {
            index_file(files[i], pr, buf, spill, lim, index[i]);
            if (!index[i].ok) break;
        }
    } else {
        for_each_index(files.size(), jobs, read_buffer, [&](std::size_t i, std::vector<char>& buf) {
            index_file(files[i], pr, buf, spill, lim, index[i]);
        });
    }
    std::vector<run> runs;
    std::vector<std::vector<spill_bucket>> kept; // the runs point into these
    const source* first_src = nullptr;           // files of the earliest and latest record
    const source* last_src = nullptr;
    std::int64_t first_time = 0, last_time = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        file_index& fi = index[i];
        if (!fi.ok) return fail(fi.err);
        runs.insert(runs.end(), fi.runs.begin(), fi.runs.end());
        if (!fi.kept.empty()) {
            kept.push_back(std::move(fi.kept)); // (moving keeps the buckets where they are)
            for (const spill_bucket& b : kept.back())
                runs.push_back({b.day, b.begin, b.begin, 0, &files[i], &b});
        }
        if (fi.first_src == nullptr) {
            res.empty_files.push_back(files[i].path);
            continue;
        }
        if (first_src == nullptr || fi.first_time < first_time) {
            first_time = fi.first_time;
            first_src = &files[i];
        }
        if (last_src == nullptr || fi.last_time > last_time) {
            last_time = fi.last_time;
            last_src = &files[i];
        }
        std::vector<run>().swap(fi.runs);
    }
    add_lines(st, index);
    index.clear();
    const std::vector<source*> by_rank = rank_files(files);
    if (by_rank.empty()) {
        res.no_records = true;
        return fail("no records in the input: nothing written");
    }

    // A span is judged before anything is written: a mistyped year must not
    // fill the disk with missing values first.
    if (!opt.day_files) {
        const std::string ends = time_text(first_time) + " (" + first_src->path + ") to " +
                                 time_text(last_time) + " (" + last_src->path + ")";
        if (last_time - first_time > opt.max_span_days * day_seconds)
            return fail("the span from " + ends + " is longer than " +
                        plural(opt.max_span_days, "day", "days") +
                        " (--max-span); nothing written");
        if (last_time - first_time + 1 > max_samples)
            return fail("the span from " + ends +
                        " is too long for one data set; import it without --span");
    }

    writer w(opt.out, opt.station, opt.day_files, by_rank);
    if (!w.start(err)) return fail(err);
    // Second pass: day by day, earliest first. Each day is written when the
    // ones before it are: a failure stops the import with the data sets of
    // the earlier days complete.
    bool write_failed = false;
    const bool ok =
        build_days(runs, by_rank, spill, pr, jobs, err, [&](day_buffer& day, day_result& r) {
            add_day_stats(st, r.st);
            if (day.count > 0 && !w.put_day(day, err)) {
                write_failed = true;
                return false;
            }
            pr.day_written();
            return true;
        });
    if (!ok) {
        res.days = w.days();
        res.written = w.written();
        res.errors.push_back(err);
        if (write_failed && !res.written.empty())
            res.errors.push_back(written_before(res.written.size(), "complete"));
        return res;
    }
    if (!w.finish(err)) return fail(err);
    w.discard();
    res.days = w.days();
    res.written = w.written();
    res.span_samples = w.span_samples();
    res.ok = true;
    return res;
}

} // namespace lemi424
