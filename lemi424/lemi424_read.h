// Inside the import: the input files, and reading them line by line from a
// cursor (lemi424.h tells the whole import).
#ifndef QUILLON_LEMI424_LEMI424_READ_H
#define QUILLON_LEMI424_LEMI424_READ_H

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lemi424/lemi424.h"
#include "lemi424/lemi424_parse.h"

namespace lemi424 {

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

// Collects the input files: given files as they are, in folders the files
// named as the logger names them, each file once. "" or why not.
std::string collect(const std::vector<std::string>& inputs, std::vector<source>& files);

// Hands progress to an observer from several threads, one call at a time.
class progress_feed {
public:
    explicit progress_feed(observer* o) : o_(o) {}
    void read(std::int64_t bytes)
    {
        if (!o_ || bytes == 0) return;
        std::lock_guard<std::mutex> lock(m_);
        o_->read(bytes);
    }
    void file_indexed()
    {
        if (!o_) return;
        std::lock_guard<std::mutex> lock(m_);
        o_->file_indexed();
    }
    void writing(std::size_t days, std::int64_t bytes)
    {
        if (!o_) return;
        std::lock_guard<std::mutex> lock(m_);
        o_->writing(days, bytes);
    }
    void day_written()
    {
        if (!o_) return;
        std::lock_guard<std::mutex> lock(m_);
        o_->day_written();
    }

private:
    observer* o_;
    std::mutex m_;
};

// Bytes a reader reads at a time: the longest line it takes.
constexpr std::size_t read_buffer = 1 << 20;

struct spill_bucket;

// Consecutive lines of one file whose records all fall on one day (lines
// that are no record go with the run they stand in): where to read them
// again when that day is assembled. Or a file's records of one day that
// were kept aside (lemi424_spill.h), all later in the file than its runs.
struct run {
    std::int64_t day;
    std::int64_t begin, end; // byte range (kept aside: begin is the first line's)
    std::int64_t line;       // line number at begin
    source* src;
    const spill_bucket* kept = nullptr; // the records kept aside, or null
};

// What a scan does with a record: take it, or stop before it.
enum class verdict { take, stop };

class reader {
public:
    // buf: read_buffer bytes, the longest line that can be read.
    reader(stats& st, progress_feed& pr, std::vector<char>& buf) : st_(st), pr_(pr), buf_(buf) {}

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
                std::size_t want = buf_.size() - have;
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
                pr_.read(base - reported);
                reported = base;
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
                line_status s = times_only_ ? check_line(b + start, b + stop, rec.time)
                                            : parse_line(b + start, b + stop, rec);
                if (s == line_status::ok) {
                    src.offset = base + static_cast<std::int64_t>(start);
                    line_ = std::string_view(b + start, stop - start);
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
        if (ok) pr_.read(src.offset - reported);
        ::close(fd);
        return ok;
    }

    // Whether lines are counted in the summary's figures (the first pass
    // counts them; reading a day's runs again does not).
    void counting(bool on) { counting_ = on; }
    // Whether the records handed on need their time alone (the first pass:
    // lines are checked, their values are not converted).
    void times_only(bool on) { times_only_ = on; }

    // The text of the line whose record fn was just handed (without its
    // line feed), while fn runs.
    std::string_view line() const { return line_; }

    static std::string where(const source& src)
    {
        return src.name + " line " + std::to_string(src.line);
    }

private:
    stats& st_;
    progress_feed& pr_;
    std::vector<char>& buf_;
    bool counting_ = true;
    bool times_only_ = false;
    std::string_view line_;
};

} // namespace lemi424

#endif
