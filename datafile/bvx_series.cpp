#include "datafile/bvx_series.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "datafile/bvx.h"
#include "datafile/bvx_place.h"
#include "datafile/bvx_status.h"

namespace {

__extension__ typedef __int128 i128;

// The last time stamp a date can hold (24 March 4083 02:07:59.999999); the
// first is 0 (1 March of year 0).
constexpr std::int64_t max_time_us = (std::int64_t{1} << 31) * 60000000 - 1;

std::string join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder == ".") return folder.empty() ? name : "./" + name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string header_of(const std::string& path)
{
    return path + ".bvx";
}

// ISO 8601 text of a time stamp, with a fraction only when it has one.
std::string iso(std::int64_t us)
{
    if (us < 0 || us > max_time_us) return "(time " + std::to_string(us) + " us)";
    DT::date d;
    d.us = us;
    int f[7];
    d.getnc(f);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f[2], f[1], f[0], f[3],
                          f[4], f[5]);
    if (f[6] != 0)
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06d", f[6]);
    return std::string(buf, static_cast<std::size_t>(n)) + "Z";
}

std::string number(double v)
{
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string label_of(const chan& c)
{
    return c.name.empty() ? "channel " + std::to_string(c.channel) : c.name;
}

bool has_samples(const chan& c)
{
    return c.code >= 0 && c.code <= 3 && c.length > 0;
}

// The hull [lo, hi) of the sample indices a header's channels store; lo ==
// hi when none.
std::pair<std::int64_t, std::int64_t> hull_of(const ibvx& h)
{
    std::int64_t lo = 0, hi = 0;
    bool any = false;
    for (const chan* c : h.chans) {
        if (c == nullptr || !has_samples(*c)) continue;
        const std::int64_t a = c->offset, b = std::int64_t{c->offset} + c->length;
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
    }
    return {lo, hi};
}

// Ceiling of a / b for b > 0.
i128 ceil_div(i128 a, i128 b)
{
    const i128 q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

std::int64_t clamp64(i128 v)
{
    constexpr i128 lo = std::numeric_limits<std::int64_t>::min() / 4;
    constexpr i128 hi = std::numeric_limits<std::int64_t>::max() / 4;
    return static_cast<std::int64_t>(std::clamp(v, lo, hi));
}

// Lists one folder's data sets and interrupted replaces, sorted by name;
// recursing into subfolders (not hidden ones, not through links) when asked.
bool list_folder(const std::string& dir, bool recursive, std::vector<std::string>& sets,
                 std::vector<bvx_interruption>& interrupted, std::string& error, int& err_no)
{
    // Held so that a failed allocation while listing still closes the folder.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (d == nullptr) {
        err_no = errno;
        error = dir + ": " + std::strerror(err_no);
        return false;
    }
    std::vector<std::string> names, folders;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string n = e->d_name;
        if (n.empty() || n[0] == '.') continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(join(dir, n).c_str(), &st) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_DIR) {
            if (recursive) folders.push_back(n);
        } else if (n.size() > 4 && n.ends_with(ibvx::ext)) {
            // The header a data set's path names is PATH.bvx, in lower case.
            names.push_back(n.substr(0, n.size() - 4));
        }
    }
    d.reset(); // closed before going down into subfolders
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) sets.push_back(join(dir, n));
    for (const bvx_interruption& i : bvx_interruptions(dir)) interrupted.push_back(i);
    std::sort(folders.begin(), folders.end());
    for (const std::string& f : folders)
        if (!list_folder(join(dir, f), true, sets, interrupted, error, err_no)) return false;
    return true;
}

} // namespace

bool bvx_list_sources(const std::vector<std::string>& sources, bool recursive, bvx_listing& out,
                      std::string& error, int* err_no)
{
    out = {};
    int e = 0;
    int& why = err_no != nullptr ? *err_no : e;
    why = 0;
    std::vector<std::string> sets;
    for (const std::string& s : sources) {
        ibvx names;
        names.bvxfile(s);
        struct stat st;
        const bool header = ::stat(header_of(names.file).c_str(), &st) == 0;
        const bool folder = !header && ::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (folder) {
            if (!list_folder(s, recursive, sets, out.interrupted, error, why)) return false;
            continue;
        }
        if (!header && !bvx_interrupted(names.file)) {
            // Neither a header nor a folder: say what the system says of the header.
            why = ::stat(header_of(names.file).c_str(), &st) == 0 ? ENOENT : errno;
            error = header_of(names.file) + ": " + std::strerror(why);
            return false;
        }
        if (bvx_interrupted(names.file))
            out.interrupted.push_back({names.file, bvx_recovery_path(names.file)});
        if (header) sets.push_back(names.file);
    }
    // Each data set once, however it was named.
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& p : sets) {
        struct stat st;
        if (::stat(header_of(p).c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        out.datasets.push_back(p);
    }
    auto by_recovery = [](const bvx_interruption& a, const bvx_interruption& b) {
        return a.recovery < b.recovery;
    };
    std::sort(out.interrupted.begin(), out.interrupted.end(), by_recovery);
    out.interrupted.erase(std::unique(out.interrupted.begin(), out.interrupted.end(),
                                      [](const bvx_interruption& a, const bvx_interruption& b) {
                                          return a.recovery == b.recovery;
                                      }),
                          out.interrupted.end());
    return true;
}

std::string bvx_data_file_owner(const std::string& path)
{
    ibvx names;
    names.bvxfile(path);
    struct stat own, st;
    if (::stat(header_of(names.file).c_str(), &st) == 0 || ::stat(path.c_str(), &own) != 0 ||
        !S_ISREG(own.st_mode))
        return "";
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == path.size() ||
        path.find('/', dot) != std::string::npos || path[dot - 1] == '/')
        return "";
    const std::string set = path.substr(0, dot);
    ibvx h;
    if (!h.open(set)) return "";
    for (const chan* c : h.chans)
        if (c != nullptr && ::stat(c->file.c_str(), &st) == 0 && st.st_dev == own.st_dev &&
            st.st_ino == own.st_ino)
            return set;
    return "";
}

// ---------------------------------------------------------------------------

struct bvx_catalog::impl {
    std::vector<std::unique_ptr<ibvx>> headers;
    std::string error;
    int status = 0;
    int err_no = 0;
};

bvx_catalog::bvx_catalog() : p_(std::make_unique<impl>()) {}
bvx_catalog::~bvx_catalog() = default;

bool bvx_catalog::add(const std::string& path)
{
    auto h = std::make_unique<ibvx>();
    if (!h->open(path)) {
        p_->status = h->status;
        p_->error = h->file + ibvx::ext + ": " + bvx_header_failure(*h, &p_->err_no);
        return false;
    }
    p_->headers.push_back(std::move(h));
    return true;
}

bool bvx_catalog::add(const bvx_listing& l)
{
    for (const std::string& p : l.datasets)
        if (!add(p)) return false;
    return true;
}

std::size_t bvx_catalog::size() const
{
    return p_->headers.size();
}

const ibvx& bvx_catalog::header(std::size_t i) const
{
    return *p_->headers[i];
}

std::vector<bvx_catalog::key> bvx_catalog::keys() const
{
    std::vector<key> k;
    for (const auto& h : p_->headers) {
        key one{h->site, h->sampling.us};
        if (std::find(k.begin(), k.end(), one) == k.end()) k.push_back(one);
    }
    std::sort(k.begin(), k.end(), [](const key& a, const key& b) {
        return a.site != b.site ? a.site < b.site : a.sampling_us < b.sampling_us;
    });
    return k;
}

const std::string& bvx_catalog::error() const
{
    return p_->error;
}

int bvx_catalog::status() const
{
    return p_->status;
}

int bvx_catalog::err_no() const
{
    return p_->err_no;
}

// ---------------------------------------------------------------------------

struct bvx_series::impl {
    struct set_ref {
        ibvx* h = nullptr;
        std::int64_t shift = 0;      // series index = the data set's index + shift
        std::int64_t lo = 0, hi = 0; // its stored samples' hull, series indices
        std::vector<int> map;        // series channel -> index in h->chans, -1 none
        bool alone = true;           // no other data set's hull meets this one's
    };

    std::int64_t sampling = 1;
    std::int64_t origin = 0;
    std::int64_t first = 0, end = 0;
    std::vector<set_ref> sets;
    std::vector<std::int64_t> max_hi; // prefix maxima of sets[].hi
    std::vector<channel> chans;
    std::vector<double> scratch; // one block of a data set being merged
    static constexpr std::int64_t merge_block = 65536;
    std::vector<chan*> open_list; // data files open, least recently used first
    std::size_t cap = 16;
    std::string error;
    int status = 0;
    int err_no = 0;

    // A data set that may join: its header, the time of its first stored
    // sample and their hull in its own indices.
    struct cand {
        ibvx* h;
        i128 t0;
        std::int64_t lo, hi;
    };

    // Forgets the series before another is opened.
    void reset(std::int64_t sampling_us)
    {
        for (chan* c : open_list) c->stream.close();
        open_list.clear();
        sets.clear();
        chans.clear();
        max_hi.clear();
        error.clear();
        status = err_no = 0;
        sampling = sampling_us > 0 ? sampling_us : 1;
    }

    // The series of the candidates (sorted, at least one) over [from_us,
    // to_us); false for a refusal.
    bool build(const std::vector<cand>& cands, std::int64_t from_us, std::int64_t to_us);

    bool fail(const std::string& message, int st, int e = 0)
    {
        error = message;
        status = st;
        err_no = e;
        return false;
    }

    // Keeps c's data file among the open ones, closing the least recently
    // used beyond the cap.
    void touch(chan* c)
    {
        auto it = std::find(open_list.begin(), open_list.end(), c);
        if (it != open_list.end()) open_list.erase(it);
        if (!c->stream.is_open()) return;
        open_list.push_back(c);
        while (open_list.size() > cap) {
            open_list.front()->stream.close();
            open_list.erase(open_list.begin());
        }
    }

    // Reads n values of channel c at the data set's index at into out.
    bool read_chan(chan& c, std::int64_t at, std::int64_t n, double* out, bool stored)
    {
        if (c.status > 0) {
            // A failure of an earlier read is not kept: the file may have
            // been mended since, so it is opened afresh.
            c.stream.close();
            c.stream.clear();
            c.status = BVX_FRESH;
        }
        const double scale = c.scale, sensitivity = c.sensitivity, base = c.base;
        if (stored) {
            c.scale = c.sensitivity = 1.0;
            c.base = 0.0;
        }
        int st = 0;
        for (std::int64_t done = 0; done < n && st <= 0;) {
            const std::int64_t m =
                std::min<std::int64_t>(n - done, std::numeric_limits<int>::max());
            st = c.read(static_cast<int>(m), out + done, static_cast<int>(at + done));
            done += m;
        }
        if (stored) {
            c.scale = scale;
            c.sensitivity = sensitivity;
            c.base = base;
        }
        touch(&c);
        if (st > 0) {
            int e = 0;
            const std::string why = bvx_channel_failure(c, &e);
            return fail(c.file + ": " + why, st, e);
        }
        return true;
    }

    // The part of series channel k that set s stores within [a, b): [lo, hi)
    // in series indices (empty when lo >= hi), and the channel.
    chan* part(const set_ref& s, std::size_t k, std::int64_t a, std::int64_t b, std::int64_t& lo,
               std::int64_t& hi) const
    {
        lo = hi = 0;
        const int m = s.map[k];
        if (m < 0) return nullptr;
        chan* c = s.h->chans[static_cast<std::size_t>(m)];
        if (!has_samples(*c)) return nullptr;
        lo = std::max(a, c->offset + s.shift);
        hi = std::min(b, std::int64_t{c->offset} + c->length + s.shift);
        return lo < hi ? c : nullptr;
    }

    bool conflict(std::size_t k, std::size_t j, std::int64_t i, double v, bool stored)
    {
        // Which earlier data set holds another value there.
        std::string other = "another data set";
        double w = std::nan("");
        for (std::size_t q = 0; q < j; ++q) {
            std::int64_t lo, hi;
            chan* c = part(sets[q], k, i, i + 1, lo, hi);
            double x;
            if (c == nullptr || !read_chan(*c, i - sets[q].shift, 1, &x, stored)) continue;
            if (!std::isnan(x) && x != v) {
                other = header_of(sets[q].h->file);
                w = x;
                break;
            }
        }
        return fail(header_of(sets[j].h->file) + ": channel " + chans[k].label + " holds " +
                        number(v) + " at " +
                        iso(static_cast<std::int64_t>(static_cast<std::uint64_t>(origin) +
                                                      static_cast<std::uint64_t>(i) *
                                                          static_cast<std::uint64_t>(sampling))) +
                        " where " + other + " holds " + number(w) +
                        " (two data sets with different values for one sample)",
                    0);
    }

    bool read(std::size_t k, std::int64_t start, std::int64_t count, double* out, bool stored)
    {
        error.clear();
        status = err_no = 0;
        if (k >= chans.size()) return fail("no such channel", BVX_NO_CHANNEL);
        if (count <= 0) return true;
        const channel& ch = chans[k];
        if (!ch.samples) {
            for (const set_ref& s : sets)
                if (s.map[k] >= 0)
                    return fail(s.h->chans[static_cast<std::size_t>(s.map[k])]->file + ": " +
                                    bvx_status_text(BVX_NO_SAMPLES),
                                BVX_NO_SAMPLES);
            return fail("channel " + ch.label + ": " + bvx_status_text(BVX_NO_SAMPLES),
                        BVX_NO_SAMPLES);
        }
        if (stored && ch.format == nullptr)
            return fail("channel " + ch.label +
                            ": its data sets store it with different sample types or mappings",
                        BVX_NO_SAMPLES);
        const std::int64_t stop = start + count;
        // The data sets whose hull meets [start, stop): from the first whose
        // prefix maximum reaches past start, while they begin before stop.
        std::size_t j0 = static_cast<std::size_t>(
            std::upper_bound(max_hi.begin(), max_hi.end(), start) - max_hi.begin());
        bool disjoint = true;
        for (std::size_t j = j0; j < sets.size() && sets[j].lo < stop; ++j)
            if (sets[j].hi > start && !sets[j].alone) disjoint = false;

        if (disjoint) {
            // Each sample from at most one data set: straight into out.
            std::int64_t cursor = start;
            for (std::size_t j = j0; j < sets.size() && sets[j].lo < stop; ++j) {
                std::int64_t lo, hi;
                chan* c = part(sets[j], k, start, stop, lo, hi);
                if (c == nullptr) continue;
                std::fill(out + (cursor - start), out + (lo - start), std::nan(""));
                if (!read_chan(*c, lo - sets[j].shift, hi - lo, out + (lo - start), stored))
                    return false;
                cursor = hi;
            }
            std::fill(out + (cursor - start), out + count, std::nan(""));
            return true;
        }
        // Merged block by block, so that the scratch stays small whatever
        // the range.
        std::fill(out, out + count, std::nan(""));
        for (std::size_t j = j0; j < sets.size() && sets[j].lo < stop; ++j) {
            std::int64_t lo, hi;
            chan* c = part(sets[j], k, start, stop, lo, hi);
            if (c == nullptr) continue;
            for (std::int64_t a = lo; a < hi; a += merge_block) {
                const auto n = static_cast<std::size_t>(std::min(hi - a, merge_block));
                if (scratch.size() < n) scratch.resize(n);
                if (!read_chan(*c, a - sets[j].shift, static_cast<std::int64_t>(n), scratch.data(),
                               stored))
                    return false;
                double* o = out + (a - start);
                for (std::size_t i = 0; i < n; ++i) {
                    const double v = scratch[i];
                    if (std::isnan(v)) continue;
                    if (std::isnan(o[i]))
                        o[i] = v;
                    else if (o[i] != v)
                        return conflict(k, j, a + static_cast<std::int64_t>(i), v, stored);
                }
            }
        }
        return true;
    }
};

bvx_series::bvx_series() : p_(std::make_unique<impl>())
{
    // A quarter of the open-file limit, 4 to 256.
    struct rlimit rl;
    std::size_t cap = 64;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        cap = static_cast<std::size_t>(rl.rlim_cur / 4);
    p_->cap = std::clamp<std::size_t>(cap, 4, 256);
}

bvx_series::~bvx_series()
{
    // The catalog outlives the series and owns the channels: their files are
    // closed here, not when the catalog goes.
    for (chan* c : p_->open_list) c->stream.close();
}

bool bvx_series::open(bvx_catalog& cat, const bvx_catalog::key& which, std::int64_t from_us,
                      std::int64_t to_us)
{
    impl& m = *p_;
    m.reset(which.sampling_us);
    const i128 s = m.sampling;
    const i128 from = from_us == open_end ? std::numeric_limits<i128>::min() : i128{from_us};
    const i128 to = to_us == open_end ? std::numeric_limits<i128>::max() : i128{to_us};

    // The data sets of the site and sampling whose stored samples touch the
    // range, by the time of their first sample, then by path.
    std::vector<impl::cand> cands;
    const ibvx* grid = nullptr; // the earliest data set of the series, in range or not
    for (auto& hp : cat.p_->headers) {
        ibvx& h = *hp;
        if (h.site != which.site || h.sampling.us != which.sampling_us) continue;
        const auto [lo, hi] = hull_of(h);
        if (lo >= hi) continue;
        if (grid == nullptr || h.date.us < grid->date.us) grid = &h;
        const i128 t0 = i128{h.date.us} + i128{lo} * s;
        const i128 t1 = i128{h.date.us} + i128{hi} * s; // just after the last sample
        if (t1 <= from || t0 >= to) continue;
        cands.push_back({&h, t0, lo, hi});
    }
    std::stable_sort(cands.begin(), cands.end(), [](const impl::cand& a, const impl::cand& b) {
        return a.t0 != b.t0 ? a.t0 < b.t0 : a.h->file < b.h->file;
    });
    if (cands.empty()) {
        // No data set in the range: a range given whole is all missing, on
        // the grid of the series' data sets; without channels to read.
        m.origin = grid != nullptr ? grid->date.us : from_us == open_end ? 0 : from_us;
        m.first = m.end = 0;
        if (grid != nullptr && from_us != open_end && to_us != open_end) {
            m.first = clamp64(ceil_div(from - m.origin, s));
            m.end = std::max(m.first, clamp64(ceil_div(to - m.origin, s)));
        }
        return true;
    }
    return m.build(cands, from_us, to_us);
}

void bvx_series::open(bvx_catalog& cat, std::size_t i)
{
    impl& m = *p_;
    ibvx& h = *cat.p_->headers[i];
    m.reset(h.sampling.us);
    const auto [lo, hi] = hull_of(h);
    const std::vector<impl::cand> one{{&h, i128{h.date.us}, lo, hi}};
    m.build(one, open_end, open_end);
}

bool bvx_series::impl::build(const std::vector<cand>& cands, std::int64_t from_us,
                             std::int64_t to_us)
{
    impl& m = *this;
    const i128 s = m.sampling;
    const i128 from = i128{from_us}, to = i128{to_us};

    // One grid: every date a whole number of samplings from the earliest's.
    const ibvx& base = *cands.front().h;
    m.origin = base.date.us;
    for (const cand& c : cands) {
        const i128 d = i128{c.h->date.us} - i128{m.origin};
        if (d % s != 0)
            return m.fail(header_of(c.h->file) + ": its samples fall between those of " +
                              header_of(base.file) + " (its start lies " +
                              number(static_cast<double>(d % s) / 1e6) +
                              " s off the grid of a sampling of " + base.sampling.get() + ")",
                          0);
        impl::set_ref r;
        r.h = c.h;
        r.shift = clamp64(d / s);
        r.lo = c.lo + r.shift;
        r.hi = c.hi + r.shift;
        m.sets.push_back(std::move(r));
    }

    // The channels, matched by label and order among equal labels (looked up
    // in maps: a header from elsewhere may hold very many channels of one
    // label).
    std::map<std::pair<std::string, int>, std::size_t> keys;
    std::vector<const ibvx*> owner; // the data set each channel was first met in
    for (impl::set_ref& r : m.sets) {
        std::map<std::string, int> seen; // labels met in this data set, and how often
        for (std::size_t ci = 0; ci < r.h->chans.size(); ++ci) {
            const chan* c = r.h->chans[ci];
            const std::string label = label_of(*c);
            const int occ = seen[label]++;
            const auto [it, added] = keys.try_emplace(std::make_pair(label, occ), m.chans.size());
            const std::size_t k = it->second;
            if (added) {
                owner.push_back(r.h);
                channel ch;
                ch.label = label;
                ch.name = c->name;
                ch.unit = c->unit;
                ch.number = c->channel;
                m.chans.push_back(ch);
            } else if (m.chans[k].unit != c->unit) {
                return m.fail(header_of(r.h->file) + ": channel " + label + " is in \"" + c->unit +
                                  "\" here but in \"" + m.chans[k].unit + "\" in " +
                                  header_of(owner[k]->file),
                              0);
            }
            r.map.resize(m.chans.size(), -1);
            if (r.map[k] < 0) r.map[k] = static_cast<int>(ci);
        }
    }
    for (impl::set_ref& r : m.sets) r.map.resize(m.chans.size(), -1);
    for (std::size_t k = 0; k < m.chans.size(); ++k) {
        const chan* f = nullptr;
        bool same = true;
        for (const impl::set_ref& r : m.sets) {
            if (r.map[k] < 0) continue;
            const chan* c = r.h->chans[static_cast<std::size_t>(r.map[k])];
            if (c->code < 0 || c->code > 3) continue;
            m.chans[k].samples = true;
            if (c->length > 0) m.chans[k].stored = true;
            if (f == nullptr)
                f = c;
            else if (c->code != f->code || c->scale != f->scale ||
                     c->sensitivity != f->sensitivity || c->base != f->base)
                same = false;
        }
        m.chans[k].format = same ? f : nullptr;
    }

    // Which data sets overlap another.
    const std::size_t n = m.sets.size();
    m.max_hi.resize(n);
    for (std::size_t j = 0; j < n; ++j)
        m.max_hi[j] = j == 0 ? m.sets[j].hi : std::max(m.max_hi[j - 1], m.sets[j].hi);
    for (std::size_t j = 0; j < n; ++j)
        m.sets[j].alone = !((j > 0 && m.max_hi[j - 1] > m.sets[j].lo) ||
                            (j + 1 < n && m.sets[j + 1].lo < m.sets[j].hi));

    // The index range: [from, to) on the grid, or the samples' ends.
    m.first = from_us == open_end ? m.sets.front().lo : clamp64(ceil_div(from - m.origin, s));
    m.end = to_us == open_end ? m.max_hi.back() : clamp64(ceil_div(to - m.origin, s));
    if (m.end < m.first) m.end = m.first;
    return true;
}

std::int64_t bvx_series::sampling_us() const
{
    return p_->sampling;
}

std::int64_t bvx_series::origin_us() const
{
    return p_->origin;
}

std::int64_t bvx_series::first() const
{
    return p_->first;
}

std::int64_t bvx_series::end() const
{
    return p_->end;
}

std::int64_t bvx_series::time_of(std::int64_t i) const
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(p_->origin) +
                                     static_cast<std::uint64_t>(i) *
                                         static_cast<std::uint64_t>(p_->sampling));
}

std::string bvx_series::times_problem() const
{
    // Time grows steadily with the index: the ends of each data set's
    // stored samples decide; a data set that stores none has none to check.
    for (const impl::set_ref& r : p_->sets)
        if (r.lo < r.hi)
            for (const std::int64_t i : {r.lo - r.shift, r.hi - 1 - r.shift}) {
                const i128 t = i128{r.h->date.us} + i128{i} * p_->sampling;
                if (t < 0 || t > max_time_us)
                    return header_of(r.h->file) + ": sample index " + std::to_string(i) +
                           " falls outside the dates a data set can hold (" + iso(0) + " to " +
                           iso(max_time_us - 999999) + ")";
            }
    return "";
}

std::size_t bvx_series::set_count() const
{
    return p_->sets.size();
}

const ibvx& bvx_series::set(std::size_t j) const
{
    return *p_->sets[j].h;
}

std::int64_t bvx_series::set_first(std::size_t j) const
{
    return p_->sets[j].lo;
}

std::int64_t bvx_series::set_end(std::size_t j) const
{
    return p_->sets[j].hi;
}

const std::vector<bvx_series::channel>& bvx_series::channels() const
{
    return p_->chans;
}

int bvx_series::find(const std::string& text) const
{
    for (std::size_t k = 0; k < p_->chans.size(); ++k)
        if (p_->chans[k].label == text) return static_cast<int>(k);
    int n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return -1;
    for (std::size_t k = 0; k < p_->chans.size(); ++k)
        if (p_->chans[k].number == n) return static_cast<int>(k);
    return -1;
}

std::vector<bvx_series::run> bvx_series::runs() const
{
    const impl& m = *p_;
    std::vector<run> r;
    for (const impl::set_ref& s : m.sets)
        for (const chan* c : s.h->chans) {
            if (!has_samples(*c)) continue;
            const std::int64_t a = std::max(m.first, c->offset + s.shift);
            const std::int64_t b = std::min(m.end, std::int64_t{c->offset} + c->length + s.shift);
            if (a < b) r.push_back({a, b});
        }
    std::sort(r.begin(), r.end(), [](const run& a, const run& b) { return a.first < b.first; });
    std::size_t n = 0;
    for (const run& x : r) {
        if (n > 0 && x.first <= r[n - 1].end)
            r[n - 1].end = std::max(r[n - 1].end, x.end);
        else
            r[n++] = x;
    }
    r.resize(n);
    return r;
}

bool bvx_series::read(std::size_t k, std::int64_t start, std::int64_t count, double* out)
{
    return p_->read(k, start, count, out, false);
}

bool bvx_series::read_stored(std::size_t k, std::int64_t start, std::int64_t count, double* out)
{
    return p_->read(k, start, count, out, true);
}

const std::string& bvx_series::error() const
{
    return p_->error;
}

int bvx_series::status() const
{
    return p_->status;
}

int bvx_series::err_no() const
{
    return p_->err_no;
}

void bvx_series::set_open_files(std::size_t n)
{
    p_->cap = std::max<std::size_t>(n, 1);
}

std::size_t bvx_series::open_files() const
{
    return p_->open_list.size();
}
