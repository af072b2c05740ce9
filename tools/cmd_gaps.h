// Where a series has samples and where it has none, for info --gaps,
// coverage and plot's availability strips: one set of rules for all three.
//   - A sample index is present for a row when any of the row's channels has
//     a value there; a missing-value code, a stretch no data set stores and
//     the time of a data set without the channel are absent.
//   - A gap is a longest run of absent indices within the range looked at,
//     given as [first, end): from its first absent sample to the next sample
//     (or to the end of the range), as --from and --to take it.
//   - A pixel column of a time axis holds present samples, absent ones or
//     both: a gap shorter than a column still shows, as a column of both.
// The work follows the samples the data sets store (the stored runs of the
// series), never the length of the range between them.
#ifndef QUILLON_TOOLS_CMD_GAPS_H
#define QUILLON_TOOLS_CMD_GAPS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datafile/bvx_series.h"

namespace bt {

// Sample indices [first, end).
struct stretch {
    std::int64_t first = 0, end = 0;
    std::int64_t size() const { return end - first; }
    bool operator==(const stretch&) const = default;
};

// Runs of present and absent indices, fed in index order from `first` on:
// counts them, keeps the longest gaps, and hands every run to on_run as it
// ends.
class presence {
public:
    static constexpr std::size_t longest_kept = 20;

    explicit presence(std::int64_t first) : cursor_(first), run_first_(first) {}

    // Called with every run once it has ended (after finish() for the last).
    std::function<void(const stretch&, bool present)> on_run;

    // The next n indices, present where mask[i] is not 0.
    void add(const unsigned char* mask, std::int64_t n);
    // The next n indices, present where values[i] is not NaN.
    void add_values(const double* values, std::int64_t n);
    // The next n indices, all present (all absent).
    void add_present(std::int64_t n);
    void add_absent(std::int64_t n);
    // Ends the last run.
    void finish();

    std::int64_t cursor() const { return cursor_; } // the next index to feed
    std::int64_t present() const { return present_; }
    std::int64_t gaps() const { return gaps_; }
    // The longest gaps (at most longest_kept), longest first, the earlier
    // first among equal ones.
    const std::vector<stretch>& longest() const { return longest_; }

private:
    void extend(bool present, std::int64_t n);
    void end_run();

    std::int64_t cursor_;
    std::int64_t run_first_;
    bool run_present_ = false;
    bool open_ = false;
    std::int64_t present_ = 0;
    std::int64_t gaps_ = 0;
    std::vector<stretch> longest_;
};

// The share of present samples in percent, cut (not rounded) to three
// decimals, so that 100 means none is missing; 0 for an empty range.
double coverage_percent(std::int64_t present, std::int64_t total);

// Feeds p (whose cursor stands at s.first()) with the presence of the
// channels `chans` of s over [s.first(), s.end()), present where any of them
// has a value, then finishes it. Only the stored runs are read. False with
// the library's one line in error when a read fails.
bool read_presence(bvx_series& s, const std::vector<std::size_t>& chans, presence& p,
                   std::string& error);

// The pixel columns of a time axis [t0, t1) and what the samples that fall
// into each are: present, absent or both. A sample covers the time from its
// own to the next one's.
class column_marks {
public:
    enum : unsigned char { none = 0, has_present = 1, has_absent = 2, both = 3 };

    column_marks(int columns, std::int64_t t0, std::int64_t t1);
    // The samples covering the time [from_us, to_us) are present (or not).
    void mark(std::int64_t from_us, std::int64_t to_us, bool present);
    // Marks the run r of series s from its sample times.
    void mark(const bvx_series& s, const stretch& r, bool present);
    unsigned char at(int column) const { return marks_[static_cast<std::size_t>(column)]; }
    int columns() const { return static_cast<int>(marks_.size()); }

    // SVG path data of the runs of columns whose mark is `want`, as
    // horizontal strokes at height y, column 0 at x0: "M<x> <y>h<w>..."
    // ("" when none).
    std::string strokes(unsigned char want, int x0, double y) const;

private:
    std::int64_t t0_, t1_;
    std::vector<unsigned char> marks_;
};

} // namespace bt

#endif
