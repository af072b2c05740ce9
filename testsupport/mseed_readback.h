// Reading miniSEED files back through libmseed, for the tests of the export:
// every record as it is stored, and the stretches that libmseed itself joins
// from them. A build without libmseed compiles mseed_readback_absent.cpp,
// whose readers only fail.
#ifndef QUILLON_TESTSUPPORT_MSEED_READBACK_H
#define QUILLON_TESTSUPPORT_MSEED_READBACK_H

#include <cstdint>
#include <string>
#include <vector>

namespace mseed_readback {

// One record as read back.
struct record {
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
bool read_records(const std::string& path, std::vector<record>& out, std::string& reason);

// A stretch of one channel without a gap, as libmseed itself joins the
// records of a file.
struct segment {
    std::string network, station, location, channel;
    std::int64_t start_us = 0; // microseconds since 1970
    double rate = 0;           // samples per second
    std::vector<double> samples;
};

// Reads a miniSEED file into its segments, in the order libmseed keeps
// them; false with reason on failure.
bool read_segments(const std::string& path, std::vector<segment>& out, std::string& reason);

} // namespace mseed_readback

#endif
