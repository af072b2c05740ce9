// Inside the import: the records of a file whose days interleave, kept
// aside in a work folder until their day is assembled (lemi424.h tells the
// whole import).
//
// A file that changes day more often than its index of runs holds would
// otherwise be read again for each of its days. From that line on, the
// first pass parses each record and gathers it in memory, and writes what it
// gathered out day by day in batches into one unnamed file in a work folder
// of the output folder (datafile/bvx_place.h: the file has no name, so it
// goes however the run ends). A file's records of one day (a bucket) lie in
// extents of that file that double in size as the bucket grows, so a bucket
// is a handful of extents whatever the order of the lines, and reading a
// day back is a read or two per extent. The threads that index files write
// into the one file side by side, each into extents of its own.
#ifndef QUILLON_LEMI424_LEMI424_SPILL_H
#define QUILLON_LEMI424_LEMI424_SPILL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datafile/bvx_place.h"
#include "lemi424/lemi424_parse.h"
#include "lemi424/lemi424_read.h"

namespace lemi424 {

// How far the import goes before it keeps records aside, and in what
// pieces.
struct spill_limits {
    // Runs of one day indexed per file; the rest of a file that has more is
    // kept aside.
    std::size_t max_runs = 4096;
    // Records a thread gathers before it writes them out (89 bytes each).
    std::size_t batch = 16384;
    // Records in the first extent of a bucket; each next one holds twice as
    // many, up to 4096 times as many.
    std::int64_t first_extent = 16;
    // Days held in memory while files are read in order; the earliest one
    // beyond that is let go and built again at the end.
    std::size_t open_days = 4;
    // Records a reading thread parses ahead of the day being assembled,
    // for each file.
    std::size_t ahead = 1 << 17;
};

// The limits in force (the defaults above unless a test changed them).
spill_limits current_spill_limits();
// Test hook: small limits let tests and the fuzz target keep records aside
// with a few lines and cross every batch and extent boundary, let days go
// and wait on the readers; a default
// spill_limits{} restores the defaults. Not for use in programs.
void set_spill_limits(const spill_limits& limits);

// A record as kept aside: its fields at fixed places.
constexpr std::size_t spill_record = 89;
void spill_encode(const record& r, char* p);
void spill_decode(const char* p, record& r);

// The records of one file and one day kept aside, in line order.
struct spill_bucket {
    std::int64_t day = 0;
    std::int64_t begin = 0;   // byte offset of its first line in its file
    std::int64_t records = 0; // records kept
    // Bytes of the file these records stand for: their lines, and the lines
    // without a record that follow them up to the next record of another day
    // (what reading them in place would have read).
    std::int64_t bytes = 0;
    std::vector<std::int64_t> extents; // byte offsets in the spill file
    std::int64_t room = 0;             // records the last extent still takes
};

// The unnamed file the buckets of all files are kept in: made on first use
// in a work folder of `folder`.
class spill_file {
public:
    spill_file(std::string folder, const spill_limits& limits);
    ~spill_file();
    spill_file(const spill_file&) = delete;
    spill_file& operator=(const spill_file&) = delete;

    // Appends n records (spill_encode'd, one after the other) to bucket b.
    // Several threads may append at once, each to buckets of its own. False
    // with err set when the folder or the file cannot be made or written.
    bool append(spill_bucket& b, const char* data, std::int64_t n, std::string& err);

    // Hands b's records to fn(const record&) in the order they were kept,
    // reading through buf (at least spill_record bytes), and reports the
    // bytes they stand for to pr as it goes. Several threads may read at
    // once. False with err set on a read error.
    template <class F>
    bool read(const spill_bucket& b, std::vector<char>& buf, progress_feed& pr, F&& fn,
              std::string& err) const
    {
        const std::int64_t per = static_cast<std::int64_t>(buf.size() / spill_record);
        std::int64_t left = b.records, done = 0, reported = 0;
        for (std::size_t k = 0; k < b.extents.size() && left > 0; ++k) {
            std::int64_t in = std::min(left, extent_records(k));
            std::int64_t at = b.extents[k];
            left -= in;
            while (in > 0) {
                const std::int64_t m = std::min(in, per);
                const auto n = static_cast<std::size_t>(m) * spill_record;
                if (!read_at(at, buf.data(), n, err)) return false;
                for (std::size_t i = 0; i < n; i += spill_record) {
                    record r;
                    spill_decode(buf.data() + i, r);
                    fn(r);
                }
                at += static_cast<std::int64_t>(n);
                in -= m;
                done += m;
                // Bytes in proportion to the records read, the total
                // exactly at the end.
                const std::int64_t upto =
                    done == b.records ? b.bytes
                                      : static_cast<std::int64_t>(static_cast<double>(b.bytes) *
                                                                  static_cast<double>(done) /
                                                                  static_cast<double>(b.records));
                pr.read(upto - reported);
                reported = upto;
            }
        }
        return true;
    }

    // Records in extent k of a bucket.
    std::int64_t extent_records(std::size_t k) const
    {
        return first_extent_ << std::min<std::size_t>(k, 12);
    }

private:
    bool open(std::string& err);
    bool read_at(std::int64_t at, char* to, std::size_t n, std::string& err) const;

    const std::string folder_;
    const std::int64_t first_extent_;
    bvxwork work_;
    std::mutex open_;
    std::atomic<int> fd_{-1};
    std::atomic<std::int64_t> end_{0}; // the next extent starts here
};

// The records of one file kept aside while the file is indexed (on one
// thread): gathered, then written out bucket by bucket.
class spill_batch {
public:
    // Keeps records aside into `buckets` (the file's), from byte offset
    // `from` of the file on.
    spill_batch(spill_file& file, std::vector<spill_bucket>& buckets, std::int64_t from,
                std::size_t capacity);

    // Keeps record r, whose line starts at byte offset `at`.
    bool add(const record& r, std::int64_t at, std::string& err);
    // Writes out what is gathered; `end` is the end of the file.
    bool finish(std::int64_t end, std::string& err);

private:
    bool flush(std::string& err);

    spill_file& file_;
    std::vector<spill_bucket>& buckets_;
    std::unordered_map<std::int64_t, std::uint32_t> by_day_;
    std::uint32_t cur_ = 0;                    // bucket of the last record
    bool any_ = false;                         // a record was kept
    std::int64_t mark_;                        // where the bytes of cur_ began
    std::size_t capacity_;                     // records gathered before they are written
    std::vector<char> data_;                   // gathered, in line order
    std::vector<char> sorted_;                 // the same bucket by bucket
    std::vector<std::uint32_t> bucket_of_;     // per record gathered
    std::vector<std::uint32_t> count_, place_; // per bucket
    std::vector<std::uint32_t> touched_;       // buckets with records gathered
};

} // namespace lemi424

#endif
