// Reading miniSEED back through libmseed (2.x API), for the tests.
#include "testsupport/mseed_readback.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <libmseed.h>

#include "tools/mseed.h"

namespace mseed_readback {

namespace {

// Decoded samples as doubles (integers and floats fit one exactly); 0 for
// a type without numbers.
std::vector<double> decoded(const void* data, char type, int64_t n)
{
    std::vector<double> v(static_cast<std::size_t>(std::max<int64_t>(n, 0)), 0.0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (type == 'i')
            v[i] = static_cast<const int32_t*>(data)[i];
        else if (type == 'f')
            v[i] = static_cast<const float*>(data)[i];
        else if (type == 'd')
            v[i] = static_cast<const double*>(data)[i];
    }
    return v;
}

} // namespace

bool read_records(const std::string& path, std::vector<record>& out, std::string& reason)
{
    std::string& last_log = bt::mseed_log(); // the reason of a failing read
    last_log.clear();
    out.clear();
    MSFileParam* fp = nullptr;
    MSRecord* msr = nullptr;
    int rc;
    while ((rc = ms_readmsr_r(&fp, &msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0)) ==
           MS_NOERROR) {
        record r;
        r.network = msr->network;
        r.station = msr->station;
        r.location = msr->location;
        r.channel = msr->channel;
        r.quality = msr->dataquality;
        r.sequence = msr->sequence_number;
        r.start_us = msr->starttime;
        r.rate = msr->samprate;
        r.encoding = msr->encoding;
        r.byte_order = msr->byteorder;
        r.length = msr->reclen;
        r.has_1001 = msr->Blkt1001 != nullptr;
        r.samples = decoded(msr->datasamples, msr->sampletype, msr->numsamples);
        out.push_back(std::move(r));
    }
    ms_readmsr_r(&fp, &msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    if (rc != MS_ENDOFFILE) {
        reason = std::string(ms_errorstr(rc)) + (last_log.empty() ? "" : ": " + last_log);
        return false;
    }
    return true;
}

bool read_segments(const std::string& path, std::vector<segment>& out, std::string& reason)
{
    std::string& last_log = bt::mseed_log(); // the reason of a failing read
    last_log.clear();
    out.clear();
    MSTraceGroup* group = nullptr;
    // Tolerances -1: libmseed's own (half a sample for the time); records of
    // one channel that follow each other join, whatever their quality.
    const int rc = ms_readtraces(&group, path.c_str(), 0, -1.0, -1.0, 0, 1, 1, 0);
    if (rc != MS_NOERROR) {
        reason = std::string(ms_errorstr(rc)) + (last_log.empty() ? "" : ": " + last_log);
        mst_freegroup(&group);
        return false;
    }
    for (const MSTrace* t = group != nullptr ? group->traces : nullptr; t != nullptr; t = t->next) {
        segment g;
        g.network = t->network;
        g.station = t->station;
        g.location = t->location;
        g.channel = t->channel;
        g.start_us = t->starttime;
        g.rate = t->samprate;
        g.samples = decoded(t->datasamples, t->sampletype, t->numsamples);
        out.push_back(std::move(g));
    }
    mst_freegroup(&group);
    return true;
}

} // namespace mseed_readback
