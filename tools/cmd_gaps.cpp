// Present and absent samples of a series (see cmd_gaps.h).
#include "tools/cmd_gaps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bt {

namespace {

// Turns sample presence into runs, gap counts, a coverage figure and marked pixel columns.
// read_presence walks the stored runs block by block and feeds a presence object, whose feeding
// methods all end in extend; it joins neighbours of equal state and lets end_run book a run when
// the state flips. Indices must arrive in order and finish must follow, or the last run is never
// booked. column_marks then works in time instead of indices and renders its marks as SVG strokes.
__extension__ typedef __int128 i128;

// Samples read at a time: 512 KiB of doubles.
constexpr std::int64_t block = 65536;

} // namespace

// The run booked is [run_first_, cursor_), so this has to run before cursor_ moves on. Clearing
// open_ first makes a second finish() harmless: nothing is counted or reported twice.
void presence::end_run()
{
    if (!open_) return;
    const stretch r{run_first_, cursor_};
    open_ = false;
    if (r.size() <= 0) return;
    if (run_present_) {
        present_ += r.size();
    } else {
        ++gaps_;
        // Sorted longest first; among equals the earlier stays first, and a
        // later one of the same length as the last kept does not push it out.
        const auto at = std::upper_bound(
            longest_.begin(), longest_.end(), r,
            [](const stretch& a, const stretch& b) { return a.size() > b.size(); });
        // A position of 20 means twenty gaps at least as long are kept already; otherwise the list
        // grows to 21 at most before its last entry is dropped.
        if (static_cast<std::size_t>(at - longest_.begin()) < longest_kept) {
            longest_.insert(at, r);
            if (longest_.size() > longest_kept) longest_.pop_back();
        }
    }
    if (on_run) on_run(r, run_present_);
}

// Pieces of the same state join whatever call they came from, so a gap that crosses a block edge
// or two stored runs counts once. A zero or negative n leaves the open run as it is.
void presence::extend(bool present, std::int64_t n)
{
    if (n <= 0) return;
    if (!open_ || run_present_ != present) {
        end_run();
        open_ = true;
        run_present_ = present;
        run_first_ = cursor_;
    }
    cursor_ += n;
}

// The runs of equal state of n items, absent(k) true where item k is
// absent: handed to extend. Long runs are passed over 32 items at a time by
// counting the absent ones in a loop without early exits, which the
// compiler vectorises.
template <class Absent, class Extend> void runs_of(std::int64_t n, Absent absent, Extend extend)
{
    constexpr std::int64_t chunk = 32;
    std::int64_t i = 0;
    while (i < n) {
        const bool a = absent(i);
        std::int64_t j = i + 1;
        // A mixed chunk leaves j at its start, and the single steps below find the exact end. With
        // 70 present items ahead of an absent one, chunks 1-32 and 33-64 pass, 65-96 breaks, and j
        // then steps from 65 to 70.
        for (; j + chunk <= n; j += chunk) {
            int count = 0;
            for (std::int64_t k = 0; k < chunk; ++k) count += absent(j + k) ? 1 : 0;
            if (count != (a ? chunk : 0)) break;
        }
        while (j < n && absent(j) == a) ++j;
        extend(!a, j - i);
        i = j;
    }
}

void presence::add(const unsigned char* mask, std::int64_t n)
{
    runs_of(
        n, [&](std::int64_t k) { return mask[k] == 0; },
        [&](bool p, std::int64_t m) { extend(p, m); });
}

void presence::add_values(const double* values, std::int64_t n)
{
    // NaN is the one double that differs from itself.
    runs_of(
        n, [&](std::int64_t k) { return values[k] != values[k]; },
        [&](bool p, std::int64_t m) { extend(p, m); });
}

void presence::add_present(std::int64_t n)
{
    extend(true, n);
}

void presence::add_absent(std::int64_t n)
{
    extend(false, n);
}

void presence::finish()
{
    end_run();
}

double coverage_percent(std::int64_t present, std::int64_t total)
{
    if (total <= 0) return 0;
    // 999999 of 1000000 gives 99999.9, cut to 99999 and so 99.999, where rounding would print 100.
    return std::floor(static_cast<double>(present) * 100000.0 / static_cast<double>(total)) /
           1000.0;
}

bool read_presence(bvx_series& s, const std::vector<std::size_t>& chans, presence& p,
                   std::string& error)
{
    std::vector<double> buf;
    std::vector<unsigned char> mask;
    for (const bvx_series::run& r : s.runs()) {
        // The indices between two stored runs are absent; where runs touch, the length is 0 and
        // extend ignores it.
        p.add_absent(r.first - p.cursor());
        for (std::int64_t i = r.first; i < r.end; i += block) {
            const std::int64_t n = std::min(block, r.end - i);
            buf.resize(static_cast<std::size_t>(n));
            if (chans.size() == 1) {
                if (!s.read(chans[0], i, n, buf.data())) {
                    error = s.error();
                    return false;
                }
                p.add_values(buf.data(), n);
                continue;
            }
            // With several channels each one ORs its values into the mask, so a single value at an
            // index is enough to make it present.
            mask.assign(static_cast<std::size_t>(n), 0);
            for (const std::size_t k : chans) {
                if (!s.read(k, i, n, buf.data())) {
                    error = s.error();
                    return false;
                }
                for (std::int64_t j = 0; j < n; ++j)
                    mask[static_cast<std::size_t>(j)] |=
                        static_cast<unsigned char>(!std::isnan(buf[static_cast<std::size_t>(j)]));
            }
            p.add(mask.data(), n);
        }
    }
    p.add_absent(s.end() - p.cursor());
    p.finish();
    return true;
}

// At least one column and a span of at least 1 keep the divisions in mark from dividing by zero.
column_marks::column_marks(int columns, std::int64_t t0, std::int64_t t1)
    : t0_(t0), t1_(t1 > t0 ? t1 : t0 + 1), marks_(static_cast<std::size_t>(std::max(columns, 1)))
{
}

void column_marks::mark(std::int64_t from_us, std::int64_t to_us, bool present)
{
    if (to_us <= from_us) return;
    // Microsecond times multiplied by the column count can pass 64 bits, hence i128.
    const i128 c = columns(), span = i128{t1_} - t0_;
    // The columns [floor((from - t0) c / span), ceil((to - t0) c / span)).
    const i128 a = (i128{from_us} - t0_) * c, b = (i128{to_us} - t0_) * c;
    // Division truncates towards zero, so negative values need their own branch for floor and
    // ceiling. With 10 columns over a span of 100, the times 25 to 31 give lo 2 and hi 4: columns
    // 2 and 3.
    i128 lo = a >= 0 ? a / span : -((-a + span - 1) / span);
    i128 hi = b >= 0 ? (b + span - 1) / span : -((-b) / span);
    lo = std::max<i128>(lo, 0);
    hi = std::min<i128>(hi, c);
    const unsigned char m = present ? has_present : has_absent;
    for (i128 k = lo; k < hi; ++k) marks_[static_cast<std::size_t>(k)] |= m;
}

void column_marks::mark(const bvx_series& s, const stretch& r, bool present)
{
    mark(s.time_of(r.first), s.time_of(r.end), present);
}

std::string column_marks::strokes(unsigned char want, int x0, double y) const
{
    std::string d;
    char buf[64];
    const int n = columns();
    for (int c = 0; c < n;) {
        // The match is exact: a column marked both is not part of the strokes for has_present or
        // has_absent.
        if (at(c) != want) {
            ++c;
            continue;
        }
        int e = c + 1;
        while (e < n && at(e) == want) ++e;
        std::snprintf(buf, sizeof buf, "M%d %.1fh%d", x0 + c, y, e - c);
        d += buf;
        c = e;
    }
    return d;
}

} // namespace bt
