// Records kept aside: their layout, the shared file and a file's batches
// (lemi424_spill.h).
#include "lemi424/lemi424_spill.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace lemi424 {

namespace {

std::atomic<std::size_t> g_max_runs{spill_limits{}.max_runs};
std::atomic<std::size_t> g_batch{spill_limits{}.batch};
std::atomic<std::int64_t> g_first_extent{spill_limits{}.first_extent};
std::atomic<std::size_t> g_open_days{spill_limits{}.open_days};
std::atomic<std::size_t> g_ahead{spill_limits{}.ahead};

// Copies bytes instead of storing through a cast pointer, since the fields after the one-byte flag
// lie at odd offsets.
template <class T> void put(char*& p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
}

template <class T> void get(const char*& p, T& v)
{
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
}

} // namespace

spill_limits current_spill_limits()
{
    spill_limits l;
    l.max_runs = g_max_runs.load();
    l.batch = g_batch.load();
    l.first_extent = g_first_extent.load();
    l.open_days = g_open_days.load();
    l.ahead = g_ahead.load();
    return l;
}

// At least 1 each: a first_extent of 0 would give extents without room, and append would make no
// progress.
void set_spill_limits(const spill_limits& l)
{
    g_max_runs = std::max<std::size_t>(1, l.max_runs);
    g_batch = std::max<std::size_t>(1, l.batch);
    g_first_extent = std::max<std::int64_t>(1, l.first_extent);
    g_open_days = std::max<std::size_t>(1, l.open_days);
    g_ahead = std::max<std::size_t>(1, l.ahead);
}

// Writes spill_record bytes at p in the machine's own byte order. spill_decode must take the same
// fields in the same order.
void spill_encode(const record& r, char* p)
{
    put(p, r.time);
    for (float v : r.value) put(p, v);
    put(p, static_cast<char>(r.has_gps ? 1 : 0));
    put(p, r.satellites);
    put(p, r.fix);
    put(p, r.height);
    put(p, r.latitude);
    put(p, r.longitude);
    put(p, r.time_difference);
}

void spill_decode(const char* p, record& r)
{
    get(p, r.time);
    for (float& v : r.value) get(p, v);
    char gps;
    get(p, gps);
    r.has_gps = gps != 0;
    get(p, r.satellites);
    get(p, r.fix);
    get(p, r.height);
    get(p, r.latitude);
    get(p, r.longitude);
    get(p, r.time_difference);
}

// With 4-byte int and float and 8-byte double: 8 + 40 + 1 + 8 + 32 = 89, with no padding. A field
// added to the layout must go into both functions and this sum.
static_assert(spill_record == sizeof(std::int64_t) + n_values * sizeof(float) + 1 +
                                  2 * sizeof(int) + 4 * sizeof(double),
              "spill_record is the size of the fields");

// ---------------------------------------------------------------------------
// spill_file

spill_file::spill_file(std::string folder, const spill_limits& limits)
    : folder_(std::move(folder)), first_extent_(limits.first_extent)
{
}

spill_file::~spill_file()
{
    if (const int fd = fd_.load(); fd >= 0) ::close(fd);
    // work_ removes its folder.
}

bool spill_file::open(std::string& err)
{
    std::lock_guard<std::mutex> lock(open_);
    // Looked at again under the lock: another thread may have made the file since append's check.
    if (fd_.load() >= 0) return true;
    // Already open when an earlier call made the folder but not the file; then only the file is
    // tried again.
    if (!work_.is_open()) {
        if (const int e = work_.open(folder_); e != 0) {
            err = "cannot make a working folder in " + folder_ + ": " + std::strerror(e);
            return false;
        }
    }
    const int fd = work_.scratch();
    if (fd < 0) {
        err = "cannot keep records aside in " + work_.path() + ": " + std::strerror(-fd);
        return false;
    }
    // Stored last, as append goes by fd_ without taking the lock.
    fd_.store(fd);
    return true;
}

bool spill_file::append(spill_bucket& b, const char* data, std::int64_t n, std::string& err)
{
    if (fd_.load() < 0 && !open(err)) return false;
    const int fd = fd_.load();
    while (n > 0) {
        if (b.room == 0) {
            // The new extent's index is the count before the push. With first_extent 16, 40
            // records take extents of 16 and 32 and leave room 8, so the next record goes to slot
            // 32 - 8 = 24 of the second.
            const std::int64_t cap = extent_records(b.extents.size());
            // The whole extent is claimed in one step, filled or not, so no two threads get the
            // same range.
            b.extents.push_back(end_.fetch_add(cap * static_cast<std::int64_t>(spill_record)));
            b.room = cap;
        }
        const std::int64_t m = std::min(n, b.room);
        // Where the next record of the last extent goes.
        const std::int64_t used = extent_records(b.extents.size() - 1) - b.room;
        std::int64_t at = b.extents.back() + used * static_cast<std::int64_t>(spill_record);
        std::size_t left = static_cast<std::size_t>(m) * spill_record;
        // pwrite may take only part, so the loop moves on by what it took; a return of 0 is
        // reported as a full disk.
        while (left > 0) {
            const ssize_t w = ::pwrite(fd, data, left, at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                err = "cannot keep records aside in " + work_.path() + ": " +
                      std::strerror(w < 0 ? errno : ENOSPC);
                return false;
            }
            data += w;
            at += w;
            left -= static_cast<std::size_t>(w);
        }
        b.room -= m;
        b.records += m;
        n -= m;
    }
    return true;
}

// Gives all n bytes or an error: a file that ends early, or was never made, is reported as EIO.
bool spill_file::read_at(std::int64_t at, char* to, std::size_t n, std::string& err) const
{
    const int fd = fd_.load();
    while (n > 0) {
        const ssize_t r = fd < 0 ? -1 : ::pread(fd, to, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            err = "cannot read back the records kept aside in " + work_.path() + ": " +
                  std::strerror(r < 0 && fd >= 0 ? errno : EIO);
            return false;
        }
        to += r;
        at += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// ---------------------------------------------------------------------------
// spill_batch

spill_batch::spill_batch(spill_file& file, std::vector<spill_bucket>& buckets, std::int64_t from,
                         std::size_t capacity)
    : file_(file), buckets_(buckets), mark_(from), capacity_(std::max<std::size_t>(1, capacity))
{
    data_.resize(capacity_ * spill_record);
    bucket_of_.reserve(capacity_);
}

bool spill_batch::add(const record& r, std::int64_t at, std::string& err)
{
    const std::int64_t d = day_of(r.time);
    if (!any_ || buckets_[cur_].day != d) {
        const auto [it, fresh] =
            by_day_.try_emplace(d, static_cast<std::uint32_t>(buckets_.size()));
        // count_ and place_ share the indexes of buckets_, so buckets_ must start empty and grow
        // only here. cur_ is an index because push_back may move the buckets.
        if (fresh) {
            spill_bucket b;
            b.day = d;
            b.begin = at;
            buckets_.push_back(std::move(b));
            count_.push_back(0);
            place_.push_back(0);
        }
        // The bytes since mark_ go to the day just left. Day A at 0, B at 300, A again at 500 and
        // the end at 900 give A 300 + 400 = 700 bytes and B 200.
        if (any_) buckets_[cur_].bytes += at - mark_;
        mark_ = at;
        cur_ = it->second;
        any_ = true;
    }
    spill_encode(r, data_.data() + bucket_of_.size() * spill_record);
    bucket_of_.push_back(cur_);
    if (count_[cur_]++ == 0) touched_.push_back(cur_);
    return bucket_of_.size() < capacity_ || flush(err);
}

// Gives the last day its bytes up to end, which no change of day would count.
bool spill_batch::finish(std::int64_t end, std::string& err)
{
    if (any_) buckets_[cur_].bytes += end - mark_;
    mark_ = end;
    return flush(err);
}

bool spill_batch::flush(std::string& err)
{
    if (bucket_of_.empty()) return true;
    // Bucket by bucket, each in line order.
    std::uint32_t next = 0;
    // A counting sort over the touched buckets alone, so its cost follows the batch and not the
    // number of days. Records A B A give counts 2 and 1 and places 0 and 2, so sorted_ becomes A A
    // B.
    for (std::uint32_t b : touched_) {
        place_[b] = next;
        next += count_[b];
    }
    sorted_.resize(data_.size());
    for (std::size_t i = 0; i < bucket_of_.size(); ++i)
        std::memcpy(sorted_.data() + place_[bucket_of_[i]]++ * spill_record,
                    data_.data() + i * spill_record, spill_record);
    bool ok = true;
    for (std::uint32_t b : touched_) {
        const std::uint32_t n = count_[b];
        // The copying moved place_ to the bucket's end, hence place_ - n for its start. After a
        // failure the other buckets are not written, yet their counts are still reset.
        if (ok)
            ok = file_.append(buckets_[b], sorted_.data() + (place_[b] - n) * spill_record, n, err);
        count_[b] = 0;
    }
    touched_.clear();
    bucket_of_.clear();
    return ok;
}

} // namespace lemi424
