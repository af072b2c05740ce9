// miniSEED records through libmseed. Every call of bvxtool into libmseed is
// in one source file (mseed_libmseed.cpp); a build without libmseed compiles
// mseed_absent.cpp instead, whose packer only fails. The tests read files
// back with testsupport/mseed_readback.h.
#ifndef QUILLON_TOOLS_MSEED_H
#define QUILLON_TOOLS_MSEED_H

#include <cstdint>
#include <string>

namespace bt {

// True when this bvxtool was built with libmseed.
bool miniseed_built();

// Built with libmseed only: routes libmseed's log of the calling thread and
// gives back where it keeps the last error line (without its line end);
// other lines are dropped. A caller empties it before a call into libmseed
// and adds it to the reason of one that fails. The tests' reader of
// miniSEED files routes the log through it too.
std::string& mseed_log();

struct mseed_ids {
    std::string network, station, location, channel;
};

// Packs record series into big-endian records of one length, quality 'D',
// with blockette 1000, and blockette 1001 when a record's start time has a
// part below 100 microseconds. A record holds at most 65535 samples (its
// header counts them in 16 bits), however many more would fit. Sequence numbers run on over all
// series (1 after 999999). Each finished record goes to sink(record, length, ctx).
class mseed_packer {
public:
    using sink_fn = void (*)(const char* record, int length, void* ctx);
    mseed_packer(int record_length, sink_fn sink, void* ctx);
    ~mseed_packer();
    mseed_packer(const mseed_packer&) = delete;
    mseed_packer& operator=(const mseed_packer&) = delete;

    // Starts a series of samples at a regular period from start_us
    // (microseconds since 1970-01-01, UTC). type: 'i' 32-bit integers, 'f'
    // 32-bit floats, 'd' 64-bit floats; encoding: 3 (integers), 4 (floats),
    // 5 (doubles) or 11 (Steim-2, integers). A series still open is finished.
    bool start(const mseed_ids& ids, char type, int encoding, std::int64_t start_us,
               std::int64_t period_us);
    // Adds n samples of the series' type; full records are written at once.
    bool add(const void* samples, int n);
    // Writes the rest of the series (a last, shorter record).
    bool finish();
    // What went wrong, in words, after a false return.
    const std::string& error() const;

private:
    struct impl;
    impl* p_;
};

} // namespace bt

#endif
