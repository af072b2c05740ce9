// Reading miniSEED back without libmseed: nothing can be read.
#include "testsupport/mseed_readback.h"

namespace mseed_readback {

bool read_records(const std::string&, std::vector<record>&, std::string& reason)
{
    reason = "built without libmseed";
    return false;
}

bool read_segments(const std::string&, std::vector<segment>&, std::string& reason)
{
    reason = "built without libmseed";
    return false;
}

} // namespace mseed_readback
