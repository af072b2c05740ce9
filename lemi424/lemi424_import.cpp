// The import: the first pass that indexes the files, the day-by-day
// assembly, and writing the data sets (lemi424.h tells the whole of it).
#include "lemi424/lemi424.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "lemi424/lemi424_day.h"
#include "lemi424/lemi424_read.h"
#include "lemi424/lemi424_spill.h"
#include "lemi424/lemi424_threads.h"

namespace lemi424 {
namespace {

// f4 data files stay below 2^31 bytes.
constexpr std::int64_t max_samples = INT32_MAX / 4;

struct channel_desc {
    const char* name;
    const char* unit;
};
const channel_desc channels[n_values] = {
    {"X", "nT"},  {"Y", "nT"},  {"Z", "nT"},  {"TE", "degC"}, {"TH", "degC"},
    {"E1", "mV"}, {"E2", "mV"}, {"E3", "mV"}, {"E4", "mV"},   {"battery", "V"}};

std::string join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// Output.

class writer {
public:
    writer(std::string out, std::string station, bool day_files,
           const std::vector<source*>& by_rank)
        : out_(std::move(out)), station_(std::move(station)), day_files_(day_files),
          by_rank_(by_rank), fill_(day_seconds, missing_value)
    {
    }
    ~writer() { discard(); }

    bool start(std::string& err)
    {
        if (const int e = stage_.prepare(out_); e != 0) {
            if (!in_the_way(e, err))
                err = "cannot make a working folder in " + out_ + ": " + std::strerror(e);
            return false;
        }
        return true;
    }

    bool put_day(const day_buffer& d, std::string& err)
    {
        std::int64_t t0 = d.day * day_seconds + d.first;
        std::int64_t n = d.last - d.first + 1;
        day_report& rep = days_[d.day];
        rep.first = t0;
        rep.last = d.day * day_seconds + d.last;
        rep.records = d.count;
        for (int r : d.sources) used_.push_back(r);

        if (day_files_) {
            // A day may come again, whole, when records for it turned up
            // after it was written: its data set is then replaced.
            rep.missing = n - d.count;
            pos_ = position();
            pos_.add(d);
            name_ = station_ + "_" + day_stamp(d.day);
            rep.dataset = name_;
            if (!open_set(t0, err) || !put_values(d, err)) return false;
            set_->length = static_cast<int>(n);
            if (!finish_set(err)) return false;
            published_.insert(d.day);
            return true;
        }
        rep.missing += n - d.count;

        pos_.add(d);
        if (!set_) {
            start_ = t0;
            first_day_ = d.day;
            name_ = station_ + "_" + day_stamp(d.day);
            if (!open_set(t0, err)) return false;
        }
        std::int64_t idx = t0 - start_;
        if (idx + n > max_samples) {
            err = "the span from " + time_text(start_) + " to " + time_text(rep.last) +
                  " is too long for one data set; import it without --span";
            return false;
        }
        // Seconds between the previous day's last record and this one's first
        // are missing; count them for the days they belong to.
        for (std::int64_t t = start_ + next_; t < t0;) {
            std::int64_t dd = day_of(t);
            std::int64_t e = std::min(t0, (dd + 1) * day_seconds);
            days_[dd].missing += e - t;
            t = e;
        }
        for (int c = 0; c < n_values; ++c) {
            for (std::int64_t left = idx - next_; left > 0;) {
                int k = static_cast<int>(std::min<std::int64_t>(left, day_seconds));
                if (set_->write(c + 1, k, fill_.data()) != 0) return write_failed(err);
                left -= k;
            }
        }
        if (!put_values(d, err)) return false;
        next_ = idx + n;
        last_day_ = d.day;
        return true;
    }

    // Ends the whole-span data set.
    bool finish(std::string& err)
    {
        if (!day_files_ && set_) {
            if (last_day_ != first_day_) name_ += "-" + day_stamp(last_day_);
            for (auto& [day, rep] : days_) rep.dataset = name_;
            set_->length = static_cast<int>(next_);
            return finish_set(err);
        }
        return true;
    }

    const std::map<std::int64_t, day_report>& days() const { return days_; }
    // The data sets put in place, in day order.
    std::vector<std::string> written() const
    {
        if (!day_files_) return written_;
        std::vector<std::string> v;
        for (const auto& [day, rep] : days_)
            if (published_.count(day) != 0) v.push_back(rep.dataset);
        return v;
    }
    std::int64_t span_samples() const { return next_; }
    const std::string& out() const { return out_; }

    // Removes whatever is left in the working folder, and the folder.
    void discard()
    {
        if (set_) stage_.abandon(*set_);
        set_.reset();
        stage_.work().close();
    }

private:
    // What stands in the way of every writer of a data set (a lock file that
    // cannot be opened, a FIFO where a lock file or a list goes): one line
    // naming it. False for the other failures.
    bool in_the_way(int e, std::string& err) const
    {
        if (stage_.failure() == bvx_failed_not_regular)
            err = "not a regular file: " + stage_.failed_path();
        else if (stage_.failure() == bvx_failed_lock)
            err = "cannot open the lock file " + stage_.failed_path() + ": " + std::strerror(e);
        else
            return false;
        return true;
    }

    bool write_failed(std::string& err)
    {
        err = "cannot write data set " + set_->file + " (status " + std::to_string(set_->status) +
              ")";
        return false;
    }

    bool open_set(std::int64_t t0, std::string& err)
    {
        set_ = std::make_unique<bvx>();
        // Built in the work folder under the final base name: the header
        // names itself.
        if (const int e = stage_.create(*set_, join(out_, name_)); e != 0) {
            if (!in_the_way(e, err)) err = "cannot create data set " + set_->file + ".bvx";
            set_.reset();
            return false;
        }
        set_->site = station_;
        std::int64_t day = day_of(t0);
        int s = static_cast<int>(t0 - day * day_seconds);
        int f[7] = {0, 0, 0, s / 3600, s / 60 % 60, s % 60, 0};
        civil_from_days(day, f[2], f[1], f[0]);
        set_->date.setnc(f);
        for (int c = 0; c < n_values; ++c) {
            chan* ch = set_->add(c + 1, 3, 0);
            if (!ch) return write_failed(err);
            ch->name = channels[c].name;
            ch->unit = channels[c].unit;
        }
        return true;
    }

    bool put_values(const day_buffer& d, std::string& err)
    {
        const int n = d.last - d.first + 1;
        for (int c = 0; c < n_values; ++c)
            if (set_->write(c + 1, n,
                            d.values.data() + static_cast<std::size_t>(c) * day_seconds +
                                d.first) != 0)
                return write_failed(err);
        return true;
    }

    // Closes the data set in the working folder and moves its files into
    // the output folder under name_, the header last.
    bool finish_set(std::string& err)
    {
        // Comment: the instrument and the files the records came from.
        std::sort(used_.begin(), used_.end());
        used_.erase(std::unique(used_.begin(), used_.end()), used_.end());
        std::string comment = "LEMI-424 from";
        for (int r : used_) comment += " " + by_rank_[r]->name;
        used_.clear();
        set_->comment = comment;
        pos_.put(*set_);
        // The header names its own file and its channels' files by their
        // base names: when the final name differs from the one the data set
        // was created under (a span, whose last day is known only now), its
        // files take the final name before the header is written.
        if (const int e = stage_.rename(*set_, join(out_, name_)); e != 0) {
            err = "cannot move " + set_->file + " to " + stage_.failed_path() + ": " +
                  std::strerror(e);
            return false;
        }
        if (!set_->close(0)) {
            err = "cannot write data set " + set_->file + ibvx::ext + " (status " +
                  std::to_string(set_->status) + ")";
            return false;
        }
        set_.reset();
        if (const int e = stage_.publish(); e != 0) {
            if (in_the_way(e, err)) return false;
            if (e == EISDIR)
                err = "cannot replace " + stage_.failed_path() + ": it is a folder";
            else
                err = "cannot put " + join(out_, name_) + ibvx::ext +
                      " in place: " + stage_.failed_path() + ": " + std::strerror(e);
            return false;
        }
        if (!day_files_) written_.push_back(name_);
        return true;
    }

    std::string out_, station_;
    bool day_files_;
    const std::vector<source*>& by_rank_;
    bvxstage stage_;
    std::unique_ptr<bvx> set_;
    std::string name_;
    std::int64_t start_ = 0, next_ = 0, first_day_ = 0, last_day_ = 0;
    std::vector<float> fill_; // a day of missing values
    std::vector<int> used_;
    position pos_;
    std::map<std::int64_t, day_report> days_;
    std::vector<std::string> written_; // the span's
    std::set<std::int64_t> published_; // days put in place
};

// ---------------------------------------------------------------------------
// The first pass, a file at a time.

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
// err); else only the times are read and emit is not called.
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
            if (whole && !emit(r)) {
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

void index_file(source& src, progress_feed& pr, std::vector<char>& buf, spill_file& spill,
                const spill_limits& lim, file_index& fi)
{
    index_file(src, pr, buf, spill, lim, fi, false, [](const record&) { return true; });
}

// Reads src up to its first record, which gives its rank: the cursor stays
// on that record's line, and st counts the lines before it (the whole file
// when it holds no record). Only the head of the file is read: with a small
// buffer first, and again with a full one only where a line before the
// first record is longer than the small one.
bool read_head(source& src, progress_feed& pr, std::vector<char>& small, std::vector<char>& buf,
               stats& st, std::string& err)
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
void add_tally(tally& a, const tally& b)
{
    if (a.count == 0) a.first = b.first;
    a.count += b.count;
}

// ---------------------------------------------------------------------------
// The second pass, a day at a time.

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
void assemble_day(const std::vector<run>& runs, const day_job& job,
                  const std::vector<source*>& by_rank, const spill_file& spill, progress_feed& pr,
                  std::vector<char>& buf, day_buffer& day, day_result& out)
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
void add_day_stats(stats& a, const stats& b)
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

// ---------------------------------------------------------------------------
// One reading, for data sets of a day each.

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
    // start(k); false from take stops the reading. False when a file
    // could not be read (its index entry says why) or take said stop.
    template <class S, class F> bool drive(int threads, S&& start, F&& take)
    {
        std::vector<std::thread> pool;
        start_threads(
            pool,
            std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), order_.size()),
            [this] { work(); });
        if (pool.empty()) { // no thread to be had: all here
            std::vector<char> buf(read_buffer);
            for (std::size_t k = 0; k < order_.size(); ++k) {
                start(k);
                bool go = true;
                file_index& fi = index_[order_[k]];
                index_file(files_[order_[k]], pr_, buf, spill_, lim_, fi, true,
                           [&](const record& r) { return go = take(r); });
                if (!fi.ok || !go) return false;
            }
            return true;
        }
        bool ok = true;
        try {
            for (std::size_t k = 0; k < order_.size() && ok; ++k) {
                start(k);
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
                        }
                    }
                    cv_.notify_all();
                    if (done) {
                        ok = index_[order_[k]].ok;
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

    // Hands b to file k's feed, waiting while the feed holds `ahead`
    // records or more; false when the reading stops.
    bool hand(std::size_t k, std::vector<record>& b, bool last)
    {
        std::unique_lock<std::mutex> lock(m_);
        file_feed& f = feeds_[k];
        cv_.wait(lock, [&] { return stop_ || f.queued < lim_.ahead; });
        if (stop_) return false;
        if (!b.empty()) {
            f.queued += b.size();
            f.batches.push_back(std::move(b));
        }
        f.done = last;
        b.clear();
        if (!last && !spare_.empty()) {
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
    bool stop_ = false;
    std::exception_ptr failure_;
};

// Bytes of a file's head read with a small buffer first (read_head).
constexpr std::size_t head_buffer = 16 << 10;

// Adds each file's line counts to st, in the files' order, so that the
// figures do not depend on the number of threads.
void add_lines(stats& st, const std::vector<file_index>& index)
{
    for (const file_index& fi : index) {
        st.lines += fi.st.lines;
        for (int k = 0; k < 5; ++k) add_tally(st.skipped[k], fi.st.skipped[k]);
        add_tally(st.too_long, fi.st.too_long);
        add_tally(st.backwards, fi.st.backwards);
    }
}

// The files with a record, ranked by their first record's time, then path.
std::vector<source*> rank_files(std::vector<source>& files)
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
        });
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
        std::sort(runs.begin(), runs.end(), [](const run& a, const run& b) {
            if (a.day != b.day) return a.day < b.day;
            if (a.src->rank != b.src->rank) return a.src->rank < b.src->rank;
            return a.begin < b.begin;
        });
        std::vector<day_job> jobs_of_days;
        for (std::size_t i = 0; i < runs.size();) {
            std::size_t j = i + 1;
            while (j < runs.size() && runs[j].day == runs[i].day) ++j;
            jobs_of_days.push_back({i, j});
            i = j;
        }
        std::int64_t bytes = 0;
        for (const run& r : runs) bytes += r.kept ? r.kept->bytes : r.end - r.begin;
        pr.writing(jobs_of_days.size(), bytes);
        auto take = [&](day_buffer& day, day_result& r) {
            if (!r.ok) {
                err = r.err;
                return false;
            }
            days.rebuilt(day.day, r.st);
            if (day.count > 0 && !w.put_day(day, err)) {
                write_failed = true;
                return false;
            }
            pr.day_written();
            return true;
        };
        if (jobs == 1) {
            std::vector<char> buf(read_buffer);
            auto day = std::make_unique<day_buffer>();
            for (std::size_t g = 0; g < jobs_of_days.size() && ok; ++g) {
                day_result r;
                assemble_day(runs, jobs_of_days[g], by_rank, spill, pr, buf, *day, r);
                ok = take(*day, r);
            }
        } else {
            day_pipeline pipe(runs, jobs_of_days, by_rank, spill, pr, jobs);
            ok = pipe.drive(take);
        }
    }
    add_lines(st, index);
    days.add_to(st);
    res.days = w.days();
    res.written = w.written();
    if (!ok) {
        res.errors.push_back(err);
        if (!res.written.empty()) {
            const std::string n =
                plural(static_cast<std::int64_t>(res.written.size()), "data set", "data sets");
            // Complete when every file was read and no day still waits to
            // be built again; else whole, but perhaps short of records.
            res.errors.push_back(all_read && days.again().empty()
                                     ? "the " + n + " written before are complete"
                                     : "the " + n +
                                           " written before are whole, but may not hold all "
                                           "the records of their days");
        }
        return res;
    }
    w.discard();
    res.ok = true;
    return res;
}

} // namespace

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
        st.lines += fi.st.lines;
        for (int k = 0; k < 5; ++k) add_tally(st.skipped[k], fi.st.skipped[k]);
        add_tally(st.too_long, fi.st.too_long);
        add_tally(st.backwards, fi.st.backwards);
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
    index.clear();
    std::vector<source*> by_rank;
    for (source& src : files)
        if (src.any) by_rank.push_back(&src);
    std::sort(by_rank.begin(), by_rank.end(), [](const source* a, const source* b) {
        return a->first_time != b->first_time ? a->first_time < b->first_time : a->path < b->path;
    });
    for (std::size_t i = 0; i < by_rank.size(); ++i) by_rank[i]->rank = static_cast<int>(i);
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
    // Second pass: day by day, earliest first, each from its runs in rank
    // order and, within a file, in line order.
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
    // What the second pass reads: each run's bytes, or the input bytes its
    // records kept aside stand for.
    std::int64_t again = 0;
    for (const run& r : runs) again += r.kept ? r.kept->bytes : r.end - r.begin;
    pr.writing(days.size(), again);
    // Each day is written when the ones before it are: a failure stops the
    // import with the data sets of the earlier days complete.
    bool write_failed = false;
    auto take = [&](day_buffer& day, day_result& r) {
        add_day_stats(st, r.st);
        if (day.count > 0 && !w.put_day(day, err)) {
            write_failed = true;
            return false;
        }
        pr.day_written();
        return true;
    };
    bool ok = true;
    if (jobs == 1) {
        std::vector<char> buf(read_buffer);
        auto day = std::make_unique<day_buffer>();
        for (std::size_t g = 0; g < days.size() && ok; ++g) {
            day_result r;
            assemble_day(runs, days[g], by_rank, spill, pr, buf, *day, r);
            ok = r.ok && take(*day, r);
            if (!r.ok) err = r.err;
        }
    } else {
        day_pipeline pipe(runs, days, by_rank, spill, pr, jobs);
        ok = pipe.drive([&](day_buffer& day, day_result& r) {
            if (!r.ok) err = r.err;
            return r.ok && take(day, r);
        });
    }
    if (!ok) {
        res.days = w.days();
        res.written = w.written();
        res.errors.push_back(err);
        if (write_failed && !w.written().empty())
            res.errors.push_back(
                "the " +
                plural(static_cast<std::int64_t>(w.written().size()), "data set", "data sets") +
                " written before are complete");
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
