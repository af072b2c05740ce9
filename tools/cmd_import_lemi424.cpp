// bvxtool import-lemi424: converts the LEMI-424 logger's own text files into
// data sets, one per UTC day or one for the whole span.
//
// Records are placed by the time on their own line, never by file name or
// order. Memory stays bounded by one day of data whatever the span (plus a
// small index, see max_runs): a first pass reads every file once, counts its
// lines, and notes the runs of consecutive lines whose records fall on one
// day (byte range, first line number), and the first and last record
// times. Then each
// day, earliest first, is assembled from its runs in all files, in rank
// order and line order, and written before the next one is started, so a
// record lands in its own day whatever the order of files and lines (a clock
// that steps back across midnight included). Within a day a slot per second
// takes the records; an equal record again is merged, a different one is a
// conflict that the later file wins (files ranked by their first record's
// time, then path; within one file the later line wins).
//
// Output is created in a work folder inside the output folder under its final
// base names (the header names its own file) and put in place once complete
// by the data-file library's all-or-nothing replace (datafile/bvx_place.h),
// so an interrupted or failed run leaves no half-written data set behind and
// replaces nothing it did not finish.
#include "tools/bvxtool.h"
#include "tools/cmd_args.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_time.h"
#include "tools/cmd_output.h"
#include "lemi424/lemi424_parse.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datafile/bvx.h"
#include "datafile/bvx_readback.h"
#include "datafile/bvx_place.h"

namespace {

using lemi424::line_status;
using lemi424::record;

const char* const usage_text =
    "usage: bvxtool import-lemi424 INPUT... --out DIR --station NAME [--day-files | --span]\n"
    "                              [--max-span DAYS]\n"
    "  INPUT           LEMI-424 text files, or folders holding files named YYYYMMDDhhmm.TXT\n"
    "  --out DIR       existing folder for the data sets\n"
    "  --station NAME  site name; data sets are named NAME_YYYYMMDD\n"
    "  --day-files     one data set per UTC day (the default)\n"
    "  --span          one data set for the whole span, NAME_YYYYMMDD-YYYYMMDD when it\n"
    "                  covers several days\n"
    "  --max-span DAYS with --span, refuse a span from the first to the last record\n"
    "                  longer than DAYS days (default 367) before writing anything\n";

constexpr std::int64_t default_max_span_days = 367;
// Runs of one day indexed per file before the file is indexed by its days
// alone (see the first pass).
constexpr std::size_t max_runs = 4096;

constexpr std::int64_t day_seconds = 86400;
// Missing-value marker: single-precision 2e38 widened.
constexpr double missing = static_cast<double>(2e38f);
// f4 data files stay below 2^31 bytes.
constexpr std::int64_t max_samples = INT32_MAX / 4;

struct channel_desc {
    const char* name;
    const char* unit;
};
const channel_desc channels[lemi424::n_values] = {
    {"X", "nT"},  {"Y", "nT"},  {"Z", "nT"},  {"TE", "degC"}, {"TH", "degC"},
    {"E1", "mV"}, {"E2", "mV"}, {"E3", "mV"}, {"E4", "mV"},   {"battery", "V"}};

void msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void msg(const char* fmt, ...)
{
    std::fputs("bvxtool import-lemi424: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

std::string join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string base_name(const std::string& path)
{
    auto p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// "2020-10-04 00:00:05"
std::string time_text(std::int64_t t)
{
    std::int64_t d = t >= 0 ? t / day_seconds : -((-t + day_seconds - 1) / day_seconds);
    int s = static_cast<int>(t - d * day_seconds);
    int y, m, dd;
    lemi424::civil_from_days(d, y, m, dd);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, dd, s / 3600, s / 60 % 60,
                  s % 60);
    return buf;
}

std::string day_stamp(std::int64_t day)
{
    int y, m, d;
    lemi424::civil_from_days(day, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

std::int64_t day_of(std::int64_t t)
{
    return t >= 0 ? t / day_seconds : -((-t + day_seconds - 1) / day_seconds);
}

// A file named as the logger names them: YYYYMMDDhhmm.TXT, any case of TXT.
bool logger_name(const char* n)
{
    if (std::strlen(n) != 16) return false;
    for (int i = 0; i < 12; ++i)
        if (n[i] < '0' || n[i] > '9') return false;
    return n[12] == '.' && (n[13] == 'T' || n[13] == 't') && (n[14] == 'X' || n[14] == 'x') &&
           (n[15] == 'T' || n[15] == 't');
}

// ---------------------------------------------------------------------------
// Counters for the summary: a count and where it first happened.

struct tally {
    std::int64_t count = 0;
    std::string first;
    void add(const std::string& where)
    {
        if (count++ == 0) first = where;
    }
};

struct stats {
    std::int64_t lines = 0; // lines with anything on them
    tally skipped[5];       // by line_status (ok, blank unused)
    tally too_long;
    tally backwards; // a record earlier than the one before it in its file
    std::int64_t merged = 0;
    std::int64_t conflicts = 0;
    std::vector<std::string> conflict_examples;
    std::int64_t skipped_total() const
    {
        std::int64_t n = too_long.count;
        for (auto& t : skipped) n += t.count;
        return n;
    }
};

// ---------------------------------------------------------------------------
// Progress on a terminal: files and bytes done, rate, time left.

class progress {
public:
    progress(bool on, std::size_t files, std::int64_t bytes)
        : on_(on), files_(files), bytes_(bytes), t0_(clock::now()), last_(t0_)
    {
    }
    void add(std::int64_t bytes) { done_bytes_ += bytes; }
    void file_done() { ++done_files_; }
    void show(bool force = false)
    {
        if (!on_) return;
        auto now = clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        double s = std::chrono::duration<double>(now - t0_).count();
        double rate = s > 0 ? static_cast<double>(done_bytes_) / s : 0;
        double frac =
            bytes_ > 0 ? static_cast<double>(done_bytes_) / static_cast<double>(bytes_) : 1;
        int bar = static_cast<int>(frac * 20 + 0.5);
        char left[32] = "";
        if (rate > 0 && done_bytes_ < bytes_) {
            auto l = static_cast<std::int64_t>(static_cast<double>(bytes_ - done_bytes_) / rate);
            std::snprintf(left, sizeof left, "  %" PRId64 ":%02d left", l / 60,
                          static_cast<int>(l % 60));
        }
        std::fprintf(stderr, "\r[%-20.*s] %zu/%zu files  %.1f/%.1f MB  %.1f MB/s%s\033[K", bar,
                     "####################", done_files_, files_, done_bytes_ / 1e6, bytes_ / 1e6,
                     rate / 1e6, left);
        std::fflush(stderr);
        shown_ = true;
    }
    void end()
    {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    using clock = std::chrono::steady_clock;
    bool on_;
    std::size_t files_, done_files_ = 0;
    std::int64_t bytes_, done_bytes_ = 0;
    clock::time_point t0_, last_;
    bool shown_ = false;
};

// ---------------------------------------------------------------------------
// Input files and reading them day by day.

struct source {
    std::string path;
    std::string name; // base name, for messages and the comment
    std::int64_t size = 0;
    std::int64_t first_time = 0;    // time of the first record
    std::int64_t offset = 0;        // byte offset of the next line to read
    std::int64_t line = 1;          // its line number
    std::int64_t limit = INT64_MAX; // reading ends at this byte offset
    std::int64_t prev_time = INT64_MIN;
    bool done = false;
    bool any = false; // a record was found
    int rank = 0;
};

// Consecutive lines of one file whose records all fall on one day (lines
// that are no record go with the run they stand in): where to read them
// again when that day is assembled.
struct run {
    std::int64_t day;
    std::int64_t begin, end; // byte range
    std::int64_t line;       // line number at begin
    source* src;
};

// What a scan does with a record: take it, or stop before it.
enum class verdict { take, stop };

class reader {
public:
    reader(stats& st, progress& pr) : st_(st), pr_(pr), buf_(1 << 20) {}

    // Reads src from its cursor, handing each record to fn(record, where)
    // which says whether to take it or stop (the cursor then stays on that
    // line). Lines that do not parse are counted here. False on a read error
    // (err set).
    template <class F> bool scan(source& src, F&& fn, std::string& err)
    {
        // Without blocking: a FIFO or device put in a file's place since the
        // files were listed is refused, never waited on or read.
        int fd = ::open(src.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            err = src.path + ": " + std::strerror(errno);
            return false;
        }
        struct stat sb;
        if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
            ::close(fd);
            err = src.path + ": not a regular file";
            return false;
        }
        std::int64_t base = src.offset; // file offset of buf_[0]
        std::size_t start = 0, have = 0;
        bool eof = false, overlong = false;
        bool ok = true;
        std::int64_t reported = src.offset;
        for (;;) {
            char* b = buf_.data();
            const char* nl = static_cast<const char*>(std::memchr(b + start, '\n', have - start));
            std::size_t stop = nl ? static_cast<std::size_t>(nl - b) : have;
            if (!nl && !eof) {
                if (start > 0) {
                    std::memmove(b, b + start, have - start);
                    base += static_cast<std::int64_t>(start);
                    have -= start;
                    start = 0;
                }
                if (have == buf_.size()) { // a line longer than the buffer: drop it
                    overlong = true;
                    base += static_cast<std::int64_t>(have);
                    have = 0;
                }
                std::size_t want = std::min(buf_.size() - have, chunk_);
                const std::int64_t left = src.limit - (base + static_cast<std::int64_t>(have));
                if (left <= 0) {
                    eof = true;
                    continue;
                }
                if (static_cast<std::uint64_t>(left) < want) want = static_cast<std::size_t>(left);
                ssize_t r = ::pread(fd, b + have, want, base + static_cast<std::int64_t>(have));
                if (r < 0) {
                    if (errno == EINTR) continue;
                    err = src.path + ": " + std::strerror(errno);
                    ok = false;
                    break;
                }
                if (r == 0)
                    eof = true;
                else
                    have += static_cast<std::size_t>(r);
                pr_.add(base - reported);
                reported = base;
                pr_.show();
                continue;
            }
            if (start == have && eof) {
                if (overlong && counting_) { // the over-long line ran to the end of the file
                    ++st_.lines;
                    st_.too_long.add(where(src));
                }
                src.offset = base + static_cast<std::int64_t>(have);
                src.done = true;
                break;
            }
            if (overlong) {
                overlong = false;
                if (counting_) {
                    ++st_.lines;
                    st_.too_long.add(where(src));
                }
            } else {
                record rec;
                line_status s = lemi424::parse_line(b + start, b + stop, rec);
                if (s == line_status::ok) {
                    src.offset = base + static_cast<std::int64_t>(start);
                    if (fn(rec, src) == verdict::stop) break;
                    if (counting_) ++st_.lines;
                } else if (s != line_status::blank && counting_) {
                    ++st_.lines;
                    st_.skipped[static_cast<int>(s)].add(where(src));
                }
            }
            ++src.line;
            start = nl ? stop + 1 : have;
        }
        if (ok) pr_.add(src.offset - reported);
        ::close(fd);
        return ok;
    }

    // Bytes asked for at a time: little while only the first record of
    // each file is looked for, a lot while reading whole days.
    void chunk(std::size_t n) { chunk_ = n; }
    // Whether lines are counted in the summary's figures (the first pass
    // counts them; reading a day's runs again does not).
    void counting(bool on) { counting_ = on; }

    static std::string where(const source& src)
    {
        return src.name + " line " + std::to_string(src.line);
    }

private:
    stats& st_;
    progress& pr_;
    std::vector<char> buf_;
    std::size_t chunk_ = 1 << 20;
    bool counting_ = true;
};

// ---------------------------------------------------------------------------
// One day of records, a slot per second.

// What a second holds besides its measured values.
struct slot {
    int rank = -1; // file the record came from; -1: empty
    bool has_gps;
    int satellites, fix;
    double height, latitude, longitude, time_difference;
};

struct day_buffer {
    std::int64_t day = 0;
    // Measured values channel by channel (channel c, second k at
    // c * day_seconds + k), ready to be written out as runs.
    std::vector<float> values = std::vector<float>(lemi424::n_values * day_seconds);
    std::vector<slot> slots = std::vector<slot>(day_seconds);
    int first = day_seconds, last = -1;
    int count = 0;
    std::vector<int> sources; // ranks of the files with records in it
    int last_source = -1;

    void reset(std::int64_t d)
    {
        for (int i = first; i <= last; ++i) slots[i].rank = -1;
        day = d;
        first = day_seconds;
        last = -1;
        count = 0;
        sources.clear();
        last_source = -1;
    }

    float& value(int c, int k) { return values[static_cast<std::size_t>(c) * day_seconds + k]; }
    float value(int c, int k) const
    {
        return values[static_cast<std::size_t>(c) * day_seconds + k];
    }

    bool same(int k, const record& r) const
    {
        const slot& s = slots[k];
        for (int c = 0; c < lemi424::n_values; ++c) {
            float v = value(c, k);
            if (std::memcmp(&v, &r.value[c], sizeof v) != 0) return false;
        }
        return s.has_gps == r.has_gps &&
               (!r.has_gps ||
                (s.satellites == r.satellites && s.fix == r.fix && s.height == r.height &&
                 s.latitude == r.latitude && s.longitude == r.longitude &&
                 s.time_difference == r.time_difference));
    }

    void put(const record& r, int rank, stats& st, const std::vector<source*>& by_rank)
    {
        int k = static_cast<int>(r.time - day * day_seconds);
        slot& s = slots[k];
        if (rank != last_source) {
            if (std::find(sources.begin(), sources.end(), rank) == sources.end())
                sources.push_back(rank);
            last_source = rank;
        }
        if (s.rank >= 0) {
            if (same(k, r)) {
                ++st.merged;
                return;
            }
            if (++st.conflicts <= 3) {
                const std::string& a = by_rank[s.rank]->name;
                const std::string& b = by_rank[rank]->name;
                st.conflict_examples.push_back(time_text(r.time) + " (" + a +
                                               (a == b ? "" : ", " + b) + ")");
            }
            if (rank < s.rank) return;
        } else {
            ++count;
            first = std::min(first, k);
            last = std::max(last, k);
        }
        for (int c = 0; c < lemi424::n_values; ++c) value(c, k) = r.value[c];
        s.rank = rank;
        s.has_gps = r.has_gps;
        s.satellites = r.satellites;
        s.fix = r.fix;
        s.height = r.height;
        s.latitude = r.latitude;
        s.longitude = r.longitude;
        s.time_difference = r.time_difference;
    }
};

// Exact median of many values with few distinct ones (a logger at rest): a
// count per distinct value in an open-addressing table, so memory grows with
// the number of distinct values, not with the number of records.
class median_count {
public:
    void add(double v)
    {
        v += 0.0; // -0 and +0 count as one value
        if (2 * (used_ + 1) > keys_.size()) grow();
        std::uint64_t k;
        std::memcpy(&k, &v, sizeof k);
        std::size_t i = slot_of(k);
        while (counts_[i] != 0 && keys_[i] != k) i = (i + 1) & (keys_.size() - 1);
        if (counts_[i] == 0) {
            keys_[i] = k;
            ++used_;
        }
        ++counts_[i];
        ++n_;
    }
    bool empty() const { return n_ == 0; }
    double median() const
    {
        std::vector<std::pair<double, std::uint64_t>> v;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (counts_[i] == 0) continue;
            double d;
            std::memcpy(&d, &keys_[i], sizeof d);
            v.emplace_back(d, counts_[i]);
        }
        std::sort(v.begin(), v.end());
        std::uint64_t lo = (n_ - 1) / 2, hi = n_ / 2, seen = 0;
        double a = 0, b = 0;
        for (auto& [value, c] : v) {
            if (seen <= lo && lo < seen + c) a = value;
            if (seen <= hi && hi < seen + c) {
                b = value;
                break;
            }
            seen += c;
        }
        return a == b ? a : (a + b) / 2;
    }

private:
    std::size_t slot_of(std::uint64_t k) const
    {
        return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15u) >> 40) & (keys_.size() - 1);
    }
    void grow()
    {
        std::vector<std::uint64_t> keys = std::move(keys_), counts = std::move(counts_);
        std::size_t n = keys.empty() ? 256 : keys.size() * 2;
        keys_.assign(n, 0);
        counts_.assign(n, 0);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (counts[j] == 0) continue;
            std::size_t i = slot_of(keys[j]);
            while (counts_[i] != 0) i = (i + 1) & (n - 1);
            keys_[i] = keys[j];
            counts_[i] = counts[j];
        }
    }

    std::vector<std::uint64_t> keys_, counts_; // count 0: free
    std::size_t used_ = 0;
    std::uint64_t n_ = 0;
};

std::string fixed(double v, int decimals, int min_decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    auto dot = s.find('.');
    while (s.size() > dot + 1 + static_cast<std::size_t>(min_decimals) && s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
    return s;
}

struct position {
    median_count lat, lon, height;
    void add(const day_buffer& d)
    {
        for (int i = d.first; i <= d.last; ++i) {
            const slot& s = d.slots[i];
            if (s.rank < 0 || !s.has_gps || s.fix < 1) continue;
            lat.add(s.latitude);
            lon.add(s.longitude);
            height.add(s.height);
        }
    }
    void put(ibvx& h) const
    {
        if (lat.empty()) return;
        h.latitude = fixed(lat.median() + 0.0, 6, 6);
        h.longitude = fixed(lon.median() + 0.0, 6, 6);
        h.height = fixed(height.median() + 0.0, 3, 1);
    }
};

// ---------------------------------------------------------------------------
// Output.

struct day_report {
    std::int64_t first = -1, last = -1; // times of the first and last record
    std::int64_t records = 0;
    std::int64_t missing = 0;
    std::string dataset;
};

class writer {
public:
    writer(std::string out, std::string station, bool day_files,
           const std::vector<source*>& by_rank)
        : out_(std::move(out)), station_(std::move(station)), day_files_(day_files),
          by_rank_(by_rank), fill_(day_seconds, missing), values_(day_seconds)
    {
    }
    ~writer() { discard(); }

    bool start(std::string& err)
    {
        // SIGINT and SIGTERM remove the work folder before the program ends.
        bvx_cleanup_on_signals();
        if (const int e = work_.open(out_); e != 0) {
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
        rep.missing += n - d.count;
        for (int r : d.sources) used_.push_back(r);

        if (day_files_) {
            pos_ = position();
            pos_.add(d);
            name_ = station_ + "_" + day_stamp(d.day);
            rep.dataset = name_;
            if (!open_set(t0, err) || !put_values(d, err)) return false;
            set_->length = static_cast<int>(n);
            return finish_set(err);
        }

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
        for (int c = 0; c < lemi424::n_values; ++c) {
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
    const std::vector<std::string>& written() const { return written_; }
    std::int64_t span_samples() const { return next_; }
    const std::string& out() const { return out_; }

    // Removes whatever is left in the working folder, and the folder.
    void discard()
    {
        set_.reset(); // closes (writes a header only into the working folder)
        work_.close();
    }

private:
    bool write_failed(std::string& err)
    {
        err = "cannot write data set " + join(work_.path(), name_) + " (status " +
              std::to_string(set_->status) + ")";
        return false;
    }

    bool open_set(std::int64_t t0, std::string& err)
    {
        set_ = std::make_unique<bvx>();
        // The working name is the final base name: the header names itself.
        if (!set_->create(work_.place(name_))) {
            err = "cannot create data set " + join(work_.path(), name_) + ".bvx";
            return false;
        }
        set_->site = station_;
        std::int64_t day = day_of(t0);
        int s = static_cast<int>(t0 - day * day_seconds);
        int f[7] = {0, 0, 0, s / 3600, s / 60 % 60, s % 60, 0};
        lemi424::civil_from_days(day, f[2], f[1], f[0]);
        set_->date.setnc(f);
        for (int c = 0; c < lemi424::n_values; ++c) {
            chan* ch = set_->add(c + 1, 3, 0);
            if (!ch) return write_failed(err);
            ch->name = channels[c].name;
            ch->unit = channels[c].unit;
        }
        return true;
    }

    bool put_values(const day_buffer& d, std::string& err)
    {
        int n = d.last - d.first + 1;
        for (int c = 0; c < lemi424::n_values; ++c) {
            const float* v = &d.values[static_cast<std::size_t>(c) * day_seconds + d.first];
            const slot* s = &d.slots[d.first];
            for (int i = 0; i < n; ++i)
                values_[i] = s[i].rank >= 0 ? static_cast<double>(v[i]) : missing;
            if (set_->write(c + 1, n, values_.data()) != 0) return write_failed(err);
        }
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
        // base names: when the final name differs from the working one (a
        // span, whose last day is known only now), the header is written
        // under the final name and the data files are renamed to match.
        std::vector<std::pair<std::string, std::string>> renames;
        set_->file = work_.place(name_);
        for (chan* ch : set_->chans) {
            std::string to = set_->file + "." + std::to_string(ch->channel);
            if (to != ch->file) renames.emplace_back(ch->file, to);
            ch->file = to;
        }
        if (!set_->close(0)) {
            err = "cannot write data set " + set_->file + ibvx::ext + " (status " +
                  std::to_string(set_->status) + ")";
            return false;
        }
        set_.reset();
        for (auto& m : renames) {
            if (::rename(m.first.c_str(), m.second.c_str()) != 0 && errno != ENOENT) {
                err = "cannot move " + m.first + " to " + m.second + ": " + std::strerror(errno);
                return false;
            }
        }
        if (const int e = work_.publish(name_); e != 0) {
            if (e == EISDIR)
                err = "cannot replace " + work_.failed_path() + ": it is a folder";
            else
                err = "cannot put " + join(out_, name_) + ibvx::ext +
                      " in place: " + work_.failed_path() + ": " + std::strerror(e);
            work_.discard(name_);
            return false;
        }
        written_.push_back(name_);
        return true;
    }

    std::string out_, station_;
    bool day_files_;
    const std::vector<source*>& by_rank_;
    bvxwork work_;
    std::unique_ptr<bvx> set_;
    std::string name_;
    std::int64_t start_ = 0, next_ = 0, first_day_ = 0, last_day_ = 0;
    std::vector<double> fill_, values_;
    std::vector<int> used_;
    position pos_;
    std::map<std::int64_t, day_report> days_;
    std::vector<std::string> written_;
};

} // namespace

namespace {

int usage(const std::string& why)
{
    if (!why.empty()) msg("%s", why.c_str());
    std::fputs(usage_text, stderr);
    return 2;
}

std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A whole number of days from 1 for --max-span (digits only).
bool parse_days(const std::string& text, std::int64_t& days)
{
    if (text.empty() || text.size() > 9) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1) return false;
    days = v;
    return true;
}

// Collects the input files: given files as they are, in folders the files
// named as the logger names them. False with a message printed.
bool collect(const std::vector<std::string>& inputs, std::vector<source>& files)
{
    std::vector<std::pair<dev_t, ino_t>> seen;
    auto add = [&](const std::string& path, const struct stat& sb) {
        auto id = std::make_pair(sb.st_dev, sb.st_ino);
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) return; // named twice
        seen.push_back(id);
        source s;
        s.path = path;
        s.name = base_name(path);
        s.size = sb.st_size;
        files.push_back(std::move(s));
    };
    for (const std::string& in : inputs) {
        struct stat sb;
        if (::stat(in.c_str(), &sb) != 0) {
            msg("%s: %s", in.c_str(), std::strerror(errno));
            return false;
        }
        if (S_ISREG(sb.st_mode)) {
            add(in, sb);
            continue;
        }
        if (!S_ISDIR(sb.st_mode)) {
            msg("%s: neither a file nor a folder", in.c_str());
            return false;
        }
        DIR* dir = ::opendir(in.c_str());
        if (!dir) {
            msg("%s: %s", in.c_str(), std::strerror(errno));
            return false;
        }
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir))
            if (logger_name(e->d_name)) names.push_back(e->d_name);
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        if (names.empty()) {
            msg("%s: no LEMI-424 files (named YYYYMMDDhhmm.TXT) in this folder", in.c_str());
            return false;
        }
        for (const std::string& n : names) {
            std::string path = join(in, n);
            struct stat eb;
            if (::stat(path.c_str(), &eb) != 0) {
                msg("%s: %s", path.c_str(), std::strerror(errno));
                return false;
            }
            if (!S_ISREG(eb.st_mode)) {
                msg("%s: %s where a LEMI-424 file is expected", path.c_str(),
                    S_ISDIR(eb.st_mode) ? "a folder" : "not a file");
                return false;
            }
            add(path, eb);
        }
    }
    return true;
}

std::string clock_text(std::int64_t t)
{
    return time_text(t).substr(11);
}

void summary(const stats& st, std::size_t nfiles, const std::vector<std::string>& empty_files,
             const std::map<std::int64_t, day_report>& days, bool day_files)
{
    std::string line = plural(static_cast<std::int64_t>(nfiles), "file", "files") + ", " +
                       plural(st.lines, "line", "lines") + " read, " +
                       std::to_string(st.skipped_total()) + " skipped";
    std::string why;
    auto reason = [&](const tally& t, const char* text) {
        if (t.count == 0) return;
        why += why.empty() ? ": " : "; ";
        why += std::to_string(t.count) + " " + text + " (first: " + t.first + ")";
    };
    for (int s = 2; s < 5; ++s)
        reason(st.skipped[s], lemi424::status_text(static_cast<line_status>(s)));
    reason(st.too_long, "line too long");
    msg("%s%s", line.c_str(), why.c_str());
    for (const std::string& f : empty_files) msg("%s: no records", f.c_str());
    if (st.backwards.count)
        msg("%s earlier than the line before (first: %s); placed by their own time",
            plural(st.backwards.count, "record", "records").c_str(), st.backwards.first.c_str());
    if (st.merged)
        msg("%s of a second already read merged",
            plural(st.merged, "identical record", "identical records").c_str());
    if (st.conflicts) {
        std::string ex;
        for (auto& e : st.conflict_examples) ex += (ex.empty() ? "" : ", ") + e;
        msg("%s with different values for a second already read, the later file's kept; "
            "first: %s",
            plural(st.conflicts, "record", "records").c_str(), ex.c_str());
    }
    for (auto& [day, rep] : days) {
        std::string d = time_text(day * day_seconds).substr(0, 10);
        std::string target = day_files ? " -> " + rep.dataset : "";
        if (rep.records == 0)
            msg("%s: no records, %s missing", d.c_str(),
                plural(rep.missing, "second", "seconds").c_str());
        else
            msg("%s: %s from %s to %s, %s missing%s", d.c_str(),
                plural(rep.records, "record", "records").c_str(), clock_text(rep.first).c_str(),
                clock_text(rep.last).c_str(), plural(rep.missing, "second", "seconds").c_str(),
                target.c_str());
    }
}

} // namespace

int cmd_import_lemi424(const bvxtool_args& args)
{
    std::vector<std::string> inputs;
    std::string out, station;
    bool have_out = false, have_station = false, options = true;
    bool day_files_opt = false, span_opt = false;
    std::int64_t max_span_days = default_max_span_days;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                options = false;
            } else if (a == "-h" || a == "--help") {
                return bt::print_help(usage_text);
            } else if (a == "--day-files") {
                day_files_opt = true;
            } else if (a == "--span") {
                span_opt = true;
            } else if (a == "--out" || a == "--station") {
                if (i + 1 == args.size()) return usage(a + " needs a value");
                (a == "--out" ? out : station) = args[++i];
                (a == "--out" ? have_out : have_station) = true;
            } else if (a.rfind("--out=", 0) == 0) {
                out = a.substr(6);
                have_out = true;
            } else if (a.rfind("--station=", 0) == 0) {
                station = a.substr(10);
                have_station = true;
            } else if (a == "--max-span" || a.rfind("--max-span=", 0) == 0) {
                std::string v;
                if (a == "--max-span") {
                    if (i + 1 == args.size()) return usage(a + " needs a value");
                    v = args[++i];
                } else {
                    v = a.substr(11);
                }
                if (!parse_days(v, max_span_days))
                    return usage("--max-span needs a whole number of days from 1, not '" + v + "'");
            } else {
                return usage("unknown option " + a);
            }
        } else {
            inputs.push_back(a);
        }
    }
    if (day_files_opt && span_opt) return usage("--day-files and --span exclude each other");
    const bool day_files = !span_opt;
    if (inputs.empty()) return usage("no input files or folders");
    if (!have_out || out.empty()) return usage("--out DIR is required");
    if (!have_station || station.empty()) return usage("--station NAME is required");
    if (station.find('/') != std::string::npos || station == "." || station == "..")
        return usage("the station name must not hold a '/'");
    if (const char* why = bvx_name_problem(station))
        return usage(std::string("the station name cannot be used: ") + why +
                     " (a data set's header would not give it back)");

    struct stat ob;
    if (::stat(out.c_str(), &ob) != 0) {
        msg("%s: %s", out.c_str(), std::strerror(errno));
        return 1;
    }
    if (!S_ISDIR(ob.st_mode)) {
        msg("%s: not a folder", out.c_str());
        return 1;
    }

    std::vector<source> files;
    if (!collect(inputs, files)) return 1;

    std::int64_t total = 0;
    for (auto& f : files) total += f.size;
    stats st;
    progress pr(::isatty(2) != 0, files.size(), 2 * total); // both passes read every byte
    reader rd(st, pr);
    std::string err;

    // First pass: every file once, counting its lines and noting its runs
    // of one day, its first record (for its rank) and the span's ends.
    std::vector<std::string> empty_files;
    std::vector<run> runs;
    const source* first_src = nullptr; // files of the earliest and latest record
    const source* last_src = nullptr;
    std::int64_t first_time = 0, last_time = 0;
    for (source& src : files) {
        const std::size_t first_run = runs.size();
        // A file that changes day very often (more runs than max_runs) is
        // indexed by its days alone, each read from the whole file, so that
        // the index stays small whatever the file holds.
        std::vector<std::int64_t> days;
        bool by_days = false;
        bool ok = rd.scan(
            src,
            [&](const record& r, source& s) {
                if (!s.any) {
                    s.any = true;
                    s.first_time = r.time;
                }
                if (r.time < s.prev_time) st.backwards.add(reader::where(s));
                s.prev_time = r.time;
                if (first_src == nullptr || r.time < first_time) {
                    first_time = r.time;
                    first_src = &s;
                }
                if (last_src == nullptr || r.time > last_time) {
                    last_time = r.time;
                    last_src = &s;
                }
                const std::int64_t d = day_of(r.time);
                if (by_days) {
                    auto at = std::lower_bound(days.begin(), days.end(), d);
                    if (at == days.end() || *at != d) days.insert(at, d);
                } else if (runs.size() == first_run || runs.back().day != d) {
                    if (runs.size() - first_run == max_runs) {
                        for (std::size_t k = first_run; k < runs.size(); ++k)
                            days.push_back(runs[k].day);
                        days.push_back(d);
                        std::sort(days.begin(), days.end());
                        days.erase(std::unique(days.begin(), days.end()), days.end());
                        runs.resize(first_run);
                        by_days = true;
                    } else {
                        if (runs.size() > first_run) runs.back().end = s.offset;
                        runs.push_back({d, s.offset, INT64_MAX, s.line, &s});
                    }
                }
                return verdict::take;
            },
            err);
        if (!ok) {
            pr.end();
            msg("%s", err.c_str());
            return 1;
        }
        if (runs.size() > first_run) runs.back().end = src.offset; // the end of the file
        for (std::int64_t d : days) runs.push_back({d, 0, src.offset, 1, &src});
        pr.file_done();
        if (!src.any) empty_files.push_back(src.path);
    }
    std::vector<source*> by_rank;
    for (source& src : files)
        if (src.any) by_rank.push_back(&src);
    std::sort(by_rank.begin(), by_rank.end(), [](const source* a, const source* b) {
        return a->first_time != b->first_time ? a->first_time < b->first_time : a->path < b->path;
    });
    for (std::size_t i = 0; i < by_rank.size(); ++i) by_rank[i]->rank = static_cast<int>(i);
    if (by_rank.empty()) {
        pr.end();
        summary(st, files.size(), empty_files, {}, day_files);
        msg("no records in the input: nothing written");
        return 1;
    }

    // A span is judged before anything is written: a mistyped year must not
    // fill the disk with missing values first.
    if (!day_files) {
        const std::string ends = time_text(first_time) + " (" + first_src->path + ") to " +
                                 time_text(last_time) + " (" + last_src->path + ")";
        if (last_time - first_time > max_span_days * day_seconds) {
            pr.end();
            msg("the span from %s is longer than %s (--max-span); nothing written", ends.c_str(),
                plural(max_span_days, "day", "days").c_str());
            return 1;
        }
        if (last_time - first_time + 1 > max_samples) {
            pr.end();
            msg("the span from %s is too long for one data set; import it without --span",
                ends.c_str());
            return 1;
        }
    }

    writer w(out, station, day_files, by_rank);
    if (!w.start(err)) {
        pr.end();
        msg("%s", err.c_str());
        return 1;
    }
    // Second pass: day by day, earliest first, each from its runs in rank
    // order and, within a file, in line order.
    std::sort(runs.begin(), runs.end(), [](const run& a, const run& b) {
        if (a.day != b.day) return a.day < b.day;
        if (a.src->rank != b.src->rank) return a.src->rank < b.src->rank;
        return a.begin < b.begin;
    });
    rd.counting(false);
    auto day = std::make_unique<day_buffer>();
    for (std::size_t i = 0; i < runs.size();) {
        const std::int64_t d = runs[i].day;
        day->reset(d);
        for (; i < runs.size() && runs[i].day == d; ++i) {
            source& src = *runs[i].src;
            src.offset = runs[i].begin;
            src.line = runs[i].line;
            src.limit = runs[i].end;
            src.done = false;
            bool ok = rd.scan(
                src,
                [&](const record& r, source& s) {
                    // Always so unless the file changed since the first pass.
                    if (day_of(r.time) == d) day->put(r, s.rank, st, by_rank);
                    return verdict::take;
                },
                err);
            if (!ok) {
                pr.end();
                msg("%s", err.c_str());
                return 1;
            }
        }
        if (day->count > 0 && !w.put_day(*day, err)) {
            pr.end();
            msg("%s", err.c_str());
            if (!w.written().empty())
                msg("the %s written before are complete",
                    plural(static_cast<std::int64_t>(w.written().size()), "data set", "data sets")
                        .c_str());
            return 1;
        }
    }
    if (!w.finish(err)) {
        pr.end();
        msg("%s", err.c_str());
        return 1;
    }
    w.discard();
    pr.show(true);
    pr.end();
    summary(st, files.size(), empty_files, w.days(), day_files);
    if (day_files)
        msg("%s written into %s",
            plural(static_cast<std::int64_t>(w.written().size()), "data set", "data sets").c_str(),
            out.c_str());
    else
        msg("%s written: %s", join(out, w.written().front() + ibvx::ext).c_str(),
            plural(w.span_samples(), "sample", "samples").c_str());
    return 0;
}
