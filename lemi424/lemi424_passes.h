// Inside the import: reading a file for its records, its runs of one day
// and its records kept aside; building a day again from its runs in all
// files; and the import of a data set a day, which reads each file once
// where the days come in order (lemi424.h tells the whole import).
#ifndef QUILLON_LEMI424_LEMI424_PASSES_H
#define QUILLON_LEMI424_LEMI424_PASSES_H

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lemi424/lemi424.h"
#include "lemi424/lemi424_day.h"
#include "lemi424/lemi424_parse.h"
#include "lemi424/lemi424_read.h"
#include "lemi424/lemi424_spill.h"
#include "lemi424/lemi424_threads.h"

namespace lemi424 {

// What the first pass learns of one file.
struct file_index {
    stats st; // its lines, skipped lines and records out of order
    std::vector<run> runs;
    std::vector<spill_bucket> kept;    // its records kept aside, a bucket per day
    const source* first_src = nullptr; // set when the file holds a record
    std::int64_t first_time = 0, last_time = 0;
    bool ok = true;
    std::string err;
};

// Reads src once from its cursor: counts its lines and notes its runs of one
// day, its first record (for its rank) and its earliest and latest record.
// With `whole`, each record is parsed whole and handed to emit(record) in
// line order (false from emit stops the reading, with fi.ok false and no
// err), except the records kept aside: their days are built again from
// fi.kept. Else only the times are read and emit is not called.
template <class Emit>
void index_file(source& src, progress_feed& pr, std::vector<char>& buf, spill_file& spill,
                const spill_limits& lim, file_index& fi, bool whole, Emit&& emit)
{
    reader rd(fi.st, pr, buf);
    rd.times_only(!whole);
    std::vector<run>& runs = fi.runs;
    // A file that changes day very often (more runs than lim.max_runs)
    // keeps its records from there on aside, whole, so that the index stays
    // small and no line is read more than twice whatever the file holds.
    std::unique_ptr<spill_batch> aside;
    bool aside_failed = false, stopped = false;
    fi.ok = rd.scan(
        src,
        [&](const record& r, source& s) {
            if (!s.any) {
                s.any = true;
                s.first_time = r.time;
            }
            if (r.time < s.prev_time) { // its place only for the first such record
                if (fi.st.backwards.count == 0)
                    fi.st.backwards.add(reader::where(s));
                else
                    ++fi.st.backwards.count;
            }
            s.prev_time = r.time;
            if (fi.first_src == nullptr) {
                fi.first_src = &s;
                fi.first_time = fi.last_time = r.time;
            } else {
                fi.first_time = std::min(fi.first_time, r.time);
                fi.last_time = std::max(fi.last_time, r.time);
            }
            const std::int64_t d = day_of(r.time);
            if (aside) {
                aside_failed = !aside->add(r, s.offset, fi.err);
            } else if (runs.empty() || runs.back().day != d) {
                if (!runs.empty()) runs.back().end = s.offset;
                if (runs.size() < lim.max_runs) {
                    runs.push_back({d, s.offset, INT64_MAX, s.line, &s});
                } else {
                    aside = std::make_unique<spill_batch>(spill, fi.kept, s.offset, lim.batch);
                    // Whole records from here on, this line's too.
                    if (whole) {
                        aside_failed = !aside->add(r, s.offset, fi.err);
                    } else {
                        rd.times_only(false);
                        record rec;
                        const std::string_view text = rd.line();
                        parse_line(text.data(), text.data() + text.size(), rec);
                        aside_failed = !aside->add(rec, s.offset, fi.err);
                    }
                }
            }
            if (aside_failed) return verdict::stop;
            if (whole && !aside && !emit(r)) {
                stopped = true;
                return verdict::stop;
            }
            return verdict::take;
        },
        fi.err);
    if (fi.ok && (aside_failed || stopped)) fi.ok = false;
    if (fi.ok && aside) fi.ok = aside->finish(src.offset, fi.err);
    if (!fi.ok) return;
    if (!aside && !runs.empty()) runs.back().end = src.offset; // the end of the file
    pr.file_indexed();
}

inline void index_file(source& src, progress_feed& pr, std::vector<char>& buf, spill_file& spill,
                       const spill_limits& lim, file_index& fi)
{
    index_file(src, pr, buf, spill, lim, fi, false, [](const record&) { return true; });
}

// Reads src up to its first record, which gives its rank: the cursor stays
// on that record's line, and st counts the lines before it (the whole file
// when it holds no record). Only the head of the file is read: with a small
// buffer first, and again with a full one only where a line before the
// first record is longer than the small one.
inline bool read_head(source& src, progress_feed& pr, std::vector<char>& small,
                      std::vector<char>& buf, stats& st, std::string& err)
{
    progress_feed none(nullptr);
    for (std::vector<char>* b : {&small, &buf}) {
        st = stats();
        src.offset = 0;
        src.line = 1;
        src.done = false;
        src.any = false;
        reader rd(st, none, *b);
        rd.times_only(true);
        if (!rd.scan(
                src,
                [](const record& r, source& s) {
                    s.any = true;
                    s.first_time = r.time;
                    return verdict::stop;
                },
                err))
            return false;
        if (st.too_long.count == 0) break;
    }
    pr.read(src.offset);
    return true;
}

// Adds b's count to a, which keeps its own first place unless it had none.
inline void add_tally(tally& a, const tally& b)
{
    if (a.count == 0) a.first = b.first;
    a.count += b.count;
}

// Building days again from their runs, a day at a time.

// A day to assemble: runs[begin, end) of the sorted runs.
struct day_job {
    std::size_t begin, end;
};

// What assembling one day met.
struct day_result {
    stats st; // merged records and conflicts
    bool ok = true;
    std::string err;
    std::exception_ptr failure; // thrown while assembling (out of memory)
};

// Fills day with the records of job's runs, in rank order and line order.
inline void assemble_day(const std::vector<run>& runs, const day_job& job,
                         const std::vector<source*>& by_rank, const spill_file& spill,
                         progress_feed& pr, std::vector<char>& buf, day_buffer& day,
                         day_result& out)
{
    reader rd(out.st, pr, buf);
    rd.counting(false);
    const std::int64_t d = runs[job.begin].day;
    day.reset(d);
    for (std::size_t i = job.begin; i < job.end; ++i) {
        if (runs[i].kept) {
            const int rank = runs[i].src->rank;
            out.ok = spill.read(
                *runs[i].kept, buf, pr,
                [&](const record& r) {
                    if (day_of(r.time) == d) day.put(r, rank, out.st, by_rank);
                },
                out.err);
            if (!out.ok) return;
            continue;
        }
        // A cursor of its own: other days may be reading the same file.
        source cur = *runs[i].src;
        cur.offset = runs[i].begin;
        cur.line = runs[i].line;
        cur.limit = runs[i].end;
        cur.done = false;
        out.ok = rd.scan(
            cur,
            [&](const record& r, source& s) {
                // Always so unless the file changed since the first pass.
                if (day_of(r.time) == d) day.put(r, s.rank, out.st, by_rank);
                return verdict::take;
            },
            out.err);
        if (!out.ok) return;
    }
}

// Adds a day's merges and conflicts to the whole run's, keeping the first
// three examples in day order.
inline void add_day_stats(stats& a, const stats& b)
{
    a.merged += b.merged;
    a.conflicts += b.conflicts;
    for (const std::string& e : b.conflict_examples)
        if (a.conflict_examples.size() < 3) a.conflict_examples.push_back(e);
}

// Assembles the days on worker threads, a bounded number ahead, and hands
// them to `take` in day order on the calling thread; stops at the first day
// that fails to read or that take() refuses.
class day_pipeline {
public:
    day_pipeline(const std::vector<run>& runs, const std::vector<day_job>& jobs,
                 const std::vector<source*>& by_rank, const spill_file& spill, progress_feed& pr,
                 int threads)
        : runs_(runs), jobs_(jobs), by_rank_(by_rank), spill_(spill), pr_(pr),
          threads_(static_cast<std::size_t>(std::max(1, threads))), results_(jobs.size()),
          ready_(jobs.size(), false), days_(jobs.size())
    {
    }

    // take(day_buffer&, day_result&) -> bool, for every day in order: false
    // stops the import.
    template <class F> bool drive(F&& take)
    {
        const std::size_t workers = std::min(threads_, jobs_.size());
        std::vector<std::thread> pool;
        start_threads(pool, workers, [this] { work(); });
        bool ok = true;
        if (pool.empty()) { // no thread to be had: one day at a time, here
            std::vector<char> buf(read_buffer);
            auto day = std::make_unique<day_buffer>();
            for (std::size_t g = 0; g < jobs_.size() && ok; ++g) {
                assemble_day(runs_, jobs_[g], by_rank_, spill_, pr_, buf, *day, results_[g]);
                ok = results_[g].ok && take(*day, results_[g]);
            }
            return ok;
        }
        try {
            for (std::size_t g = 0; g < jobs_.size() && ok; ++g) {
                std::unique_ptr<day_buffer> day;
                {
                    std::unique_lock<std::mutex> lock(m_);
                    cv_.wait(lock, [&] { return ready_[g]; });
                    day = std::move(days_[g]);
                }
                if (results_[g].failure) std::rethrow_exception(results_[g].failure);
                ok = results_[g].ok && take(*day, results_[g]);
                {
                    std::lock_guard<std::mutex> lock(m_);
                    spare_.push_back(std::move(day));
                    done_ = g + 1;
                    if (!ok) stop_ = true;
                }
                cv_.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(m_);
                stop_ = true;
            }
            cv_.notify_all();
            for (std::thread& t : pool) t.join();
            throw;
        }
        for (std::thread& t : pool) t.join();
        return ok;
    }

private:
    void work()
    {
        std::vector<char> buf;
        for (;;) {
            std::size_t g;
            std::unique_ptr<day_buffer> day;
            {
                std::unique_lock<std::mutex> lock(m_);
                // At most threads + 1 days between the one being written
                // and the last one started: memory stays a few days.
                cv_.wait(lock, [&] {
                    return stop_ || next_ >= jobs_.size() || next_ < done_ + threads_ + 1;
                });
                if (stop_ || next_ >= jobs_.size()) return;
                g = next_++;
                if (!spare_.empty()) {
                    day = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            try {
                if (buf.empty()) buf.resize(read_buffer);
                if (!day) day = std::make_unique<day_buffer>();
                assemble_day(runs_, jobs_[g], by_rank_, spill_, pr_, buf, *day, results_[g]);
            } catch (...) {
                results_[g].ok = false;
                results_[g].failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                days_[g] = std::move(day);
                ready_[g] = true;
            }
            cv_.notify_all();
        }
    }

    const std::vector<run>& runs_;
    const std::vector<day_job>& jobs_;
    const std::vector<source*>& by_rank_;
    const spill_file& spill_;
    progress_feed& pr_;
    const std::size_t threads_;
    std::vector<day_result> results_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<bool> ready_;
    std::vector<std::unique_ptr<day_buffer>> days_; // assembled, by day
    std::vector<std::unique_ptr<day_buffer>> spare_;
    std::size_t next_ = 0, done_ = 0;
    bool stop_ = false;
};

// Adds each file's line counts to st, in the files' order, so that the
// figures do not depend on the number of threads.
inline void add_lines(stats& st, const std::vector<file_index>& index)
{
    for (const file_index& fi : index) {
        st.lines += fi.st.lines;
        for (int k = 0; k < 5; ++k) add_tally(st.skipped[k], fi.st.skipped[k]);
        add_tally(st.too_long, fi.st.too_long);
        add_tally(st.backwards, fi.st.backwards);
    }
}

// The files with a record, ranked by their first record's time, then path.
inline std::vector<source*> rank_files(std::vector<source>& files)
{
    std::vector<source*> by_rank;
    for (source& src : files)
        if (src.any) by_rank.push_back(&src);
    std::sort(by_rank.begin(), by_rank.end(), [](const source* a, const source* b) {
        return a->first_time != b->first_time ? a->first_time < b->first_time : a->path < b->path;
    });
    for (std::size_t i = 0; i < by_rank.size(); ++i) by_rank[i]->rank = static_cast<int>(i);
    return by_rank;
}

// Builds the days of `runs` from their runs, earliest first, each in rank
// order and, within a file, in line order, on `jobs` threads, and hands
// each to take(day_buffer&, day_result&) in day order (it says false to
// stop). First tells pr the days and the bytes this reads: each run's, or
// the input bytes its records kept aside stand for. False at the first day
// that cannot be read (err set) or that take refuses.
template <class F>
bool build_days(std::vector<run>& runs, const std::vector<source*>& by_rank,
                const spill_file& spill, progress_feed& pr, int jobs, std::string& err, F&& take)
{
    std::sort(runs.begin(), runs.end(), [](const run& a, const run& b) {
        if (a.day != b.day) return a.day < b.day;
        if (a.src->rank != b.src->rank) return a.src->rank < b.src->rank;
        return a.begin < b.begin;
    });
    std::vector<day_job> days;
    for (std::size_t i = 0; i < runs.size();) {
        std::size_t j = i + 1;
        while (j < runs.size() && runs[j].day == runs[i].day) ++j;
        days.push_back({i, j});
        i = j;
    }
    std::int64_t bytes = 0;
    for (const run& r : runs) bytes += r.kept ? r.kept->bytes : r.end - r.begin;
    pr.writing(days.size(), bytes);
    auto one = [&](day_buffer& day, day_result& r) {
        if (!r.ok) err = r.err;
        return r.ok && take(day, r);
    };
    if (jobs == 1) {
        std::vector<char> buf(read_buffer);
        auto day = std::make_unique<day_buffer>();
        for (std::size_t g = 0; g < days.size(); ++g) {
            day_result r;
            assemble_day(runs, days[g], by_rank, spill, pr, buf, *day, r);
            if (!one(*day, r)) return false;
        }
        return true;
    }
    day_pipeline pipe(runs, days, by_rank, spill, pr, jobs);
    return pipe.drive(one);
}

// Imports into a data set a day (lemi424_stream.cpp): files is the input,
// res holds its count so far.
import_result import_days(const import_options& opt, std::vector<source>& files, progress_feed& pr,
                          spill_file& spill, const spill_limits& lim, int jobs, import_result res);

} // namespace lemi424

#endif
