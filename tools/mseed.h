// miniSEED records through libmseed. Every call into libmseed is in one
// source file (mseed_libmseed.cpp); a build without libmseed compiles
// mseed_absent.cpp instead, whose packer and reader only fail.
#ifndef QUILLON_TOOLS_MSEED_H
#define QUILLON_TOOLS_MSEED_H

#include <cstdint>
#include <string>
#include <vector>

namespace bt {

// True when this bvxtool was built with libmseed.
bool miniseed_built();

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

// One record as read back (for checks and tests).
struct mseed_record {
    std::string network, station, location, channel;
    char quality = 0;
    int sequence = 0;
    std::int64_t start_us = 0; // microseconds since 1970, blockette 1001 applied
    double rate = 0;           // samples per second
    int encoding = -1;
    int byte_order = -1;
    int length = 0;
    bool has_1001 = false;
    std::vector<double> samples; // decoded, exactly (integers and floats fit a double)
};

// Reads every record of a miniSEED file; false with reason on failure.
bool read_miniseed(const std::string& path, std::vector<mseed_record>& out, std::string& reason);

// A stretch of one channel without a gap, as libmseed itself joins the
// records of a file (for checks and tests).
struct mseed_segment {
    std::string network, station, location, channel;
    std::int64_t start_us = 0; // microseconds since 1970
    double rate = 0;           // samples per second
    std::vector<double> samples;
};

// Reads a miniSEED file into its segments, in the order libmseed keeps
// them; false with reason on failure.
bool read_miniseed_segments(const std::string& path, std::vector<mseed_segment>& out,
                            std::string& reason);

} // namespace bt

#endif
