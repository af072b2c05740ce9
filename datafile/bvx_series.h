// A station's archive as one time series: any time range across data sets.
//
// Writers make one data set per day file or per UTC day; users work in weeks,
// months and years. This unit reads any number of data sets as one series,
// and every reader of samples goes through it, for a single data set too.
//
// Sources. A source is a data set (NAME or NAME.bvx) or a folder, which
// stands for the data sets directly in it (NAME.bvx files, in byte order of
// their names) and, when recursive, for those of its subfolders too. Hidden
// entries are never data sets: the work folders, recovery folders and lock
// files of the writers' replace (datafile/bvx_place.h) among them. A data set
// named twice (by itself and through its folder) counts once. Interrupted
// replaces among the sources (a recovery folder beside a data set given, or
// in a folder listed) are listed apart: a reader should not read a folder
// that holds one.
//
// Series. A series is the data sets of one site and one sampling (a folder
// may also hold other sites, or products of other samplings). Its time line
// is a grid: index i stands at origin + i x sampling. A data set joins it
// when its header's date lies a whole number of samplings from the origin;
// one that does not is refused, naming it and a data set it conflicts with.
// The channels are matched by name (a channel without a name by its label
// "channel N"; a name that a data set holds twice matches by its order
// among those): the series has every name any of its data sets has, in the
// header order of the earliest data set, then in order of appearance. A
// name in two units is refused, naming both data sets.
//
// Choosing a range. Given a half-open time range [from, to), the series
// takes the data sets whose stored samples (the runs [offset, offset +
// length) of their channels with samples, judged from the headers alone)
// touch it. Its index range is that of [from, to) on the grid, or, for an
// open end, the end of the data sets' samples.
//
// Values. Reading gives the physical values of a channel as doubles, exactly
// as chan::read does (scale, sensitivity and base applied), NaN for a
// missing sample. Samples that no data set stores, and the time of a data
// set without the channel, are missing. Where two data sets hold the same
// sample, equal values and a value beside a missing one are fine (the value
// stands); different values are refused, naming both data sets and the time
// of the first sample at which they differ: there is no silent precedence.
//
// Bounds. Reading streams: memory holds what the caller reads at a time,
// plus a block per data set being merged, whatever the range. Data files
// are opened as they are needed and at most a few are kept open at once
// (a quarter of the process's limit on open files, 4 to 256), so a data set
// of many channels is read under a low limit too. Each header is read once;
// the data files read are always the ones it named (ibvx::open), so a data
// set replaced while it is read fails with BVX_REPLACED instead of mixing.
//
// Not thread-safe: one reader at a time per object.
#ifndef QUILLON_DATAFILE_BVX_SERIES_H
#define QUILLON_DATAFILE_BVX_SERIES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datafile/bvx_place.h"

class ibvx;
class chan;

// What a list of sources stands for.
struct bvx_listing {
    std::vector<std::string> datasets;         // paths without ".bvx", in source order
    std::vector<bvx_interruption> interrupted; // interrupted replaces, by recovery folder
};

// Lists the data sets of sources (see above). False with error ("PATH:
// reason", one line) when a source is neither a data set nor a folder, or a
// folder cannot be listed; err_no, when given, receives the errno value
// behind the reason. A folder without data sets is no error here.
bool bvx_list_sources(const std::vector<std::string>& sources, bool recursive, bvx_listing& out,
                      std::string& error, int* err_no = nullptr);

// When path names no data set (PATH.bvx is not there) but is a data file of
// one: a regular file whose path without its last ".N" is a data set whose
// header reads and names this very file as a channel's data file. That data
// set's path (path without ".N"), else "". For the message that points a
// user who gave a data file to its data set.
std::string bvx_data_file_owner(const std::string& path);

// The headers of data sets, read once, and the series they hold.
class bvx_catalog {
public:
    bvx_catalog();
    ~bvx_catalog();
    bvx_catalog(const bvx_catalog&) = delete;
    bvx_catalog& operator=(const bvx_catalog&) = delete;

    // Reads the header of the data set at path (NAME or NAME.bvx). False with
    // error() ("PATH.bvx: reason") and status() when it cannot be read.
    bool add(const std::string& path);
    // add() for every data set of a listing; stops at the first failure.
    bool add(const bvx_listing& l);

    std::size_t size() const;
    const ibvx& header(std::size_t i) const;

    // One site at one sampling.
    struct key {
        std::string site;
        std::int64_t sampling_us = 0;
        bool operator==(const key&) const = default;
    };
    // The series the data sets hold, sorted by site (bytes), then sampling.
    std::vector<key> keys() const;

    const std::string& error() const;
    int status() const; // the header's status after a failed add()
    int err_no() const; // errno behind error(), 0 when none

private:
    friend class bvx_series;
    struct impl;
    std::unique_ptr<impl> p_;
};

// The values of the series' channels on its grid.
class bvx_series {
public:
    bvx_series();
    ~bvx_series();
    bvx_series(const bvx_series&) = delete;
    bvx_series& operator=(const bvx_series&) = delete;

    // Times are DT microseconds (0 is 1 March of year 0). An unset end:
    static constexpr std::int64_t open_end = INT64_MIN;

    // The series of `site` at `sampling_us` in catalog `cat` over [from_us,
    // to_us) (open_end for either end: up to the data sets' first or last
    // sample). A range given at both ends that no data set touches is a
    // series without data sets or channels but of the range's length, on the
    // grid of the series' data sets. False with error() for the refusals described above (a grid
    // that does not line up, a name in two units). The catalog must outlive
    // the series; its data sets' channels are read through.
    bool open(bvx_catalog& cat, const bvx_catalog::key& which, std::int64_t from_us,
              std::int64_t to_us);
    // The series of the catalog's data set i alone, for a reader of one data
    // set: index i is the data set's own sample index i (the origin is its
    // date) and the channels are its own, one for one in header order, also
    // when it stores no samples at all. The index range is that of its
    // stored samples. Never refuses.
    void open(bvx_catalog& cat, std::size_t i);

    std::int64_t sampling_us() const;
    std::int64_t origin_us() const; // the time of index 0: the earliest data set's date
    // The index range: [first(), end()).
    std::int64_t first() const;
    std::int64_t end() const;
    // Time of index i: origin + i x sampling, wrapping in 64 bits for absurd
    // headers (check with times_problem() before writing times).
    std::int64_t time_of(std::int64_t i) const;
    // "" when every sample its data sets store falls at a time a date can
    // hold (0000-03-01 to 4083-03-24 02:07:59), else the reason, naming the
    // data set and the sample's index in it: "PATH.bvx: sample index N falls
    // outside the dates a data set can hold (...)".
    std::string times_problem() const;

    // The data sets chosen, earliest first (by their first stored sample).
    std::size_t set_count() const;
    const ibvx& set(std::size_t j) const;
    // The indices [set_first(j), set_end(j)) from the first to one past the
    // last sample data set j stores (the hull of its channels' runs).
    std::int64_t set_first(std::size_t j) const;
    std::int64_t set_end(std::size_t j) const;

    struct channel {
        std::string label;    // the name, or "channel N" when the name is empty
        std::string name;     // as the earliest data set holding it writes it
        std::string unit;     // the unit all data sets share
        int number = -1;      // the header's channel number in that data set
        bool samples = false; // of a binary sample type in some data set (not only "txt")
        bool stored = false;  // some data set stores samples of it (binary, length above 0)
        // The channel whose sample type and mapping (code, scale, sensitivity,
        // base) every data set shares, for writing exact numbers; nullptr when
        // they differ or none holds samples.
        const chan* format = nullptr;
    };
    const std::vector<channel>& channels() const;
    // Index of a channel by label, or by its number when no label matches
    // and `text` is a number; -1 when none.
    int find(const std::string& text) const;

    // The sorted, merged runs of indices in [first(), end()) at which some
    // data set stores samples of some channel.
    struct run {
        std::int64_t first = 0, end = 0;
    };
    std::vector<run> runs() const;

    // Physical values of channel k at the indices [start, start + count)
    // into out: NaN where missing, not stored, or not covered. False with
    // error() and status() on a failure (a data file that cannot be read, or
    // that belongs to a data set replaced since its header was read; two data
    // sets that hold different values of one sample; a channel without
    // binary samples in any data set, BVX_NO_SAMPLES); then out is undefined.
    bool read(std::size_t k, std::int64_t start, std::int64_t count, double* out);
    // The stored numbers instead (the values with scale and sensitivity 1
    // and base 0: an integer sample's number less the type's middle, an "f4"
    // sample as it is), for writers that store numbers; only for a channel
    // with a format.
    bool read_stored(std::size_t k, std::int64_t start, std::int64_t count, double* out);

    const std::string& error() const;
    int status() const; // a bvx status (bvx_status.h), or 0 for a refusal of two data sets
    int err_no() const; // errno behind error(), 0 when none

    // Test and tuning hook: the most data files kept open at once (at least 1).
    void set_open_files(std::size_t n);
    // Data files open now.
    std::size_t open_files() const;

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

#endif
