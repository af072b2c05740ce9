// Inside the import: writing the assembled days into data sets, one a day
// or one for the whole span, each built in a work folder under its final
// name and put in place whole (lemi424.h tells the whole import).
#ifndef QUILLON_LEMI424_LEMI424_WRITE_H
#define QUILLON_LEMI424_LEMI424_WRITE_H

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "lemi424/lemi424.h"
#include "lemi424/lemi424_day.h"
#include "lemi424/lemi424_read.h"

namespace lemi424 {

// f4 data files stay below 2^31 bytes.
constexpr std::int64_t max_samples = INT32_MAX / 4;

struct channel_desc {
    const char* name;
    const char* unit;
};
inline constexpr channel_desc channels[n_values] = {
    {"X", "nT"},  {"Y", "nT"},  {"Z", "nT"},  {"TE", "degC"}, {"TH", "degC"},
    {"E1", "mV"}, {"E2", "mV"}, {"E3", "mV"}, {"E4", "mV"},   {"battery", "V"}};

inline std::string join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

inline std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a failure says of the data sets put in place before it:
// "the 2 data sets written before are complete".
inline std::string written_before(std::size_t n, const char* what)
{
    return "the " + plural(static_cast<std::int64_t>(n), "data set", "data sets") +
           " written before " + (n == 1 ? "is " : "are ") + what;
}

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

} // namespace lemi424

#endif
