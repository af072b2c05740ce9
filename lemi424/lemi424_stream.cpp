// The import of a data set a day: the files read once each, in rank order,
// and the days written as the reading passes them (lemi424.h tells the
// whole import).
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lemi424/lemi424.h"
#include "lemi424/lemi424_day.h"
#include "lemi424/lemi424_passes.h"
#include "lemi424/lemi424_read.h"
#include "lemi424/lemi424_spill.h"
#include "lemi424/lemi424_threads.h"
#include "lemi424/lemi424_write.h"

namespace lemi424 {
namespace {

// Assembles the days from records handed over in rank order and, within a
// file, in line order, and writes each day once the reading has passed it:
// when every file's lines are in time order and each file begins where the
// ones before it left off, each day is written once, whole, as the files are
// read. A record for a day already written, or let go because more days
// were in hand than the limit, marks that day to be built again from its
// runs once all files are read.
class day_stream {
public:
    day_stream(writer& w, const std::vector<source*>& by_rank, progress_feed& pr,
               std::size_t open_days)
        : w_(w), by_rank_(by_rank), pr_(pr), open_days_(std::max<std::size_t>(1, open_days))
    {
    }

    // The records of the file of this rank come next; the next file's first
    // record falls on day next_day (INT64_MAX: none).
    void file(int rank, std::int64_t next_day)
    {
        rank_ = rank;
        next_day_ = next_day;
    }

    // Takes the next record; false (err set) when writing a day failed.
    bool put(const record& r, std::string& err)
    {
        const std::int64_t d = day_of(r.time);
        // The days before this record's and before the next file's first
        // one are passed: all their records have come, unless a file goes
        // back.
        const std::int64_t passed = std::min(d, next_day_);
        while (!open_.empty() && open_.begin()->first < passed)
            if (!close_first(err)) return false;
        auto it = open_.find(d);
        if (it == open_.end()) {
            if (gone_.count(d) != 0) { // written or let go: built again later
                again_.insert(d);
                return true;
            }
            if (open_.size() >= open_days_) {
                if (d < open_.begin()->first) { // the earliest: this one goes
                    let_go(d);
                    return true;
                }
                let_go(open_.begin()->first);
            }
            it = open_.emplace(d, open_day{buffer(d), stats()}).first;
        }
        it->second.buf->put(r, rank_, it->second.st, by_rank_);
        return true;
    }

    // Writes the days still in hand.
    bool finish(std::string& err)
    {
        while (!open_.empty())
            if (!close_first(err)) return false;
        return true;
    }

    // The days to build again, earliest first.
    const std::set<std::int64_t>& again() const { return again_; }
    // A file's records kept aside (never handed to put): their days are
    // built again from them and from the runs of the other files.
    void kept_aside(const std::vector<spill_bucket>& kept)
    {
        for (const spill_bucket& b : kept) let_go(b.day);
    }
    // Lets the day buffers go (all days are written).
    void release() { std::vector<std::unique_ptr<day_buffer>>().swap(spare_); }
    // A day built again: its merges and conflicts replace the earlier ones.
    void rebuilt(std::int64_t day, const stats& st) { day_stats_[day] = st; }
    // Merges and conflicts of all days, added up in day order.
    void add_to(stats& st) const
    {
        for (const auto& [day, s] : day_stats_) add_day_stats(st, s);
    }

private:
    struct open_day {
        std::unique_ptr<day_buffer> buf;
        stats st;
    };

    std::unique_ptr<day_buffer> buffer(std::int64_t d)
    {
        std::unique_ptr<day_buffer> b;
        if (spare_.empty()) {
            b = std::make_unique<day_buffer>();
        } else {
            b = std::move(spare_.back());
            spare_.pop_back();
        }
        b->reset(d);
        return b;
    }

    void let_go(std::int64_t d)
    {
        gone_.insert(d);
        again_.insert(d);
        auto it = open_.find(d);
        if (it == open_.end()) return;
        spare_.push_back(std::move(it->second.buf));
        open_.erase(it);
    }

    bool close_first(std::string& err)
    {
        auto it = open_.begin();
        const std::int64_t d = it->first;
        gone_.insert(d);
        if (!w_.put_day(*it->second.buf, err)) return false;
        day_stats_[d] = std::move(it->second.st);
        spare_.push_back(std::move(it->second.buf));
        open_.erase(it);
        pr_.day_written();
        return true;
    }

    writer& w_;
    const std::vector<source*>& by_rank_;
    progress_feed& pr_;
    const std::size_t open_days_;
    int rank_ = 0;
    std::int64_t next_day_ = INT64_MAX;
    std::map<std::int64_t, open_day> open_;
    std::set<std::int64_t> gone_, again_;
    std::map<std::int64_t, stats> day_stats_;
    std::vector<std::unique_ptr<day_buffer>> spare_;
};

// Reads the files of `order` (their indexes, in rank order) once, whole, on
// worker threads, each file on one thread, a file ahead of the one being
// assembled by at most `ahead` records, and hands their records to `take` in
// that order on the calling thread.
class file_pipeline {
public:
    file_pipeline(std::vector<source>& files, const std::vector<std::size_t>& order,
                  std::vector<file_index>& index, spill_file& spill, const spill_limits& lim,
                  progress_feed& pr)
        : files_(files), order_(order), index_(index), spill_(spill), lim_(lim), pr_(pr),
          feeds_(order.size())
    {
    }

    // take(const record&) -> bool for every record, file k of order after
    // start(k) and before end(k), the files read on `threads` threads (0:
    // all on this one); false from take stops the reading. False when a
    // file could not be read (its index entry says why) or take said stop.
    template <class S, class F, class E> bool drive(int threads, S&& start, F&& take, E&& end)
    {
        std::vector<std::thread> pool;
        start_threads(
            pool,
            std::min<std::size_t>(static_cast<std::size_t>(std::max(0, threads)), order_.size()),
            [this] { work(); });
        if (pool.empty()) { // no thread asked for, or none to be had: all here
            std::vector<char> buf(read_buffer);
            for (std::size_t k = 0; k < order_.size(); ++k) {
                start(k);
                bool go = true;
                file_index& fi = index_[order_[k]];
                index_file(files_[order_[k]], pr_, buf, spill_, lim_, fi, true,
                           [&](const record& r) { return go = take(r); });
                if (!fi.ok || !go) return false;
                end(k);
            }
            return true;
        }
        bool ok = true;
        try {
            for (std::size_t k = 0; k < order_.size() && ok; ++k) {
                start(k);
                {
                    std::lock_guard<std::mutex> lock(m_);
                    at_ = k;
                }
                cv_.notify_all();
                for (;;) {
                    std::vector<record> b;
                    bool done;
                    {
                        std::unique_lock<std::mutex> lock(m_);
                        file_feed& f = feeds_[k];
                        cv_.wait(lock, [&] { return failure_ || f.done || !f.batches.empty(); });
                        if (failure_) std::rethrow_exception(failure_);
                        done = f.batches.empty();
                        if (!done) {
                            b = std::move(f.batches.front());
                            f.batches.pop_front();
                            f.queued -= b.size();
                            queued_ -= b.size();
                        }
                    }
                    cv_.notify_all();
                    if (done) {
                        ok = index_[order_[k]].ok;
                        if (ok) end(k);
                        break;
                    }
                    for (const record& r : b)
                        if (!(ok = take(r))) break;
                    std::lock_guard<std::mutex> lock(m_);
                    b.clear();
                    spare_.push_back(std::move(b));
                    if (!ok) break;
                }
            }
        } catch (...) {
            stop(pool);
            throw;
        }
        stop(pool);
        return ok;
    }

private:
    struct file_feed {
        std::deque<std::vector<record>> batches;
        std::size_t queued = 0; // records in batches
        bool done = false;      // all handed over, or the reading failed
    };
    static constexpr std::size_t batch_records = 4096;

    void stop(std::vector<std::thread>& pool)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : pool) t.join();
    }

    // Hands b to file k's feed, waiting while `ahead` records or more wait
    // in all feeds; the file being assembled waits only on its own feed, so
    // that the assembly always has its records coming. False when the
    // reading stops.
    bool hand(std::size_t k, std::vector<record>& b, bool last)
    {
        std::unique_lock<std::mutex> lock(m_);
        file_feed& f = feeds_[k];
        cv_.wait(lock, [&] {
            return stop_ || queued_ < lim_.ahead || (k == at_ && f.queued < lim_.ahead);
        });
        if (stop_) return false;
        if (!b.empty()) {
            f.queued += b.size();
            queued_ += b.size();
            f.batches.push_back(std::move(b));
        }
        f.done = last;
        b.clear();
        // A batch handed over comes back to spare_ once assembled: the next
        // one is taken from there, so that no more batches are made than
        // ever wait at once.
        if (b.capacity() == 0 && !spare_.empty()) {
            b = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        cv_.notify_all();
        return true;
    }

    void work()
    {
        std::vector<char> buf;
        std::vector<record> b;
        for (;;) {
            std::size_t k;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (stop_ || next_ >= order_.size()) return;
                k = next_++;
            }
            try {
                if (buf.empty()) buf.resize(read_buffer);
                b.reserve(batch_records);
                file_index& fi = index_[order_[k]];
                bool go = true;
                index_file(files_[order_[k]], pr_, buf, spill_, lim_, fi, true,
                           [&](const record& r) {
                               b.push_back(r);
                               if (b.size() == batch_records) go = hand(k, b, false);
                               if (b.capacity() < batch_records) b.reserve(batch_records);
                               return go;
                           });
                if (!go || !hand(k, b, true)) return;
            } catch (...) {
                {
                    std::lock_guard<std::mutex> lock(m_);
                    if (!failure_) failure_ = std::current_exception();
                    stop_ = true;
                }
                cv_.notify_all();
                return;
            }
        }
    }

    std::vector<source>& files_;
    const std::vector<std::size_t>& order_;
    std::vector<file_index>& index_;
    spill_file& spill_;
    const spill_limits& lim_;
    progress_feed& pr_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<file_feed> feeds_;
    std::vector<std::vector<record>> spare_;
    std::size_t next_ = 0;
    std::size_t at_ = 0;     // the file being assembled
    std::size_t queued_ = 0; // records waiting in all feeds
    bool stop_ = false;
    std::exception_ptr failure_;
};

// Bytes of a file's head read with a small buffer first (read_head).
constexpr std::size_t head_buffer = 16 << 10;

} // namespace

// Imports into a data set a day. The head of every file gives its rank;
// then the files are read once each, in rank order, and each day is
// written as soon as the reading has passed it (day_stream). Only the days
// that a file went back to, or that were let go, are built again, from
// their runs, once everything is read.
import_result import_days(const import_options& opt, std::vector<source>& files, progress_feed& pr,
                          spill_file& spill, const spill_limits& lim, int jobs, import_result res)
{
    stats& st = res.st;
    std::string err;
    auto fail = [&res](std::string why) {
        res.errors.push_back(std::move(why));
        return std::move(res);
    };
    std::vector<file_index> index(files.size());
    auto head = [&](std::size_t i, std::vector<char>& buf) {
        std::vector<char> small(head_buffer);
        file_index& fi = index[i];
        fi.ok = read_head(files[i], pr, small, buf, fi.st, fi.err);
        if (fi.ok && !files[i].any) pr.file_indexed(); // read whole: no record
    };
    if (jobs == 1) {
        std::vector<char> buf(read_buffer);
        for (std::size_t i = 0; i < files.size(); ++i) {
            head(i, buf);
            if (!index[i].ok) break;
        }
    } else {
        for_each_index(files.size(), jobs, read_buffer, head);
    }
    for (const file_index& fi : index)
        if (!fi.ok) return fail(fi.err);
    const std::vector<source*> by_rank = rank_files(files);
    for (const source& src : files)
        if (!src.any) res.empty_files.push_back(src.path);
    if (by_rank.empty()) {
        add_lines(st, index);
        res.no_records = true;
        return fail("no records in the input: nothing written");
    }

    writer w(opt.out, opt.station, true, by_rank);
    if (!w.start(err)) return fail(err);
    std::vector<std::size_t> order;
    for (const source* s : by_rank) order.push_back(static_cast<std::size_t>(s - files.data()));
    day_stream days(w, by_rank, pr, lim.open_days);
    file_pipeline reading(files, order, index, spill, lim, pr);
    bool write_failed = false;
    bool ok = reading.drive(
        jobs == 1 ? 0 : jobs,
        [&](std::size_t k) {
            days.file(static_cast<int>(k),
                      k + 1 < by_rank.size() ? day_of(by_rank[k + 1]->first_time) : INT64_MAX);
        },
        [&](const record& r) {
            write_failed = !days.put(r, err);
            return !write_failed;
        },
        [&](std::size_t k) { days.kept_aside(index[order[k]].kept); });
    const bool all_read = ok;
    if (!ok && !write_failed) { // the first file in rank order that could not be read
        for (std::size_t i : order)
            if (!index[i].ok && !index[i].err.empty()) {
                err = index[i].err;
                break;
            }
    }
    if (ok) {
        ok = days.finish(err);
        write_failed = !ok;
        days.release();
    }

    // The days to build again, from their runs in rank order and line order.
    if (ok && !days.again().empty()) {
        const std::set<std::int64_t>& again = days.again();
        std::vector<run> runs;
        for (std::size_t i = 0; i < files.size(); ++i) {
            for (const run& r : index[i].runs)
                if (again.count(r.day) != 0) runs.push_back(r);
            for (const spill_bucket& b : index[i].kept)
                if (again.count(b.day) != 0)
                    runs.push_back({b.day, b.begin, b.begin, 0, &files[i], &b});
        }
        ok = build_days(runs, by_rank, spill, pr, jobs, err, [&](day_buffer& day, day_result& r) {
            days.rebuilt(day.day, r.st);
            if (day.count > 0 && !w.put_day(day, err)) {
                write_failed = true;
                return false;
            }
            pr.day_written();
            return true;
        });
    }
    add_lines(st, index);
    days.add_to(st);
    res.days = w.days();
    res.written = w.written();
    if (!ok) {
        res.errors.push_back(err);
        // Complete when every file was read and no day still waits to be
        // built again; else whole, but perhaps short of records.
        if (!res.written.empty()) {
            const std::size_t n = res.written.size();
            res.errors.push_back(written_before(
                n, all_read && days.again().empty() ? "complete"
                   : n == 1 ? "whole, but may not hold all the records of its day"
                            : "whole, but may not hold all the records of their days"));
        }
        return res;
    }
    w.discard();
    res.ok = true;
    return res;
}

} // namespace lemi424
