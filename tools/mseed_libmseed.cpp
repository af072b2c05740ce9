// miniSEED through libmseed (2.x API). This is the only file of bvxtool that
// calls libmseed: a move to another version of the library is this file's
// change (and, for the tests' reader, testsupport/mseed_readback_libmseed.cpp).
#include "tools/mseed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <libmseed.h>

namespace bt {

namespace {

// libmseed reports problems through its log; the last error line is kept
// (mseed_log()) and becomes the reason of the failing call.
thread_local std::string last_log;

void keep_log(char* message)
{
    last_log = message != nullptr ? message : "";
    while (!last_log.empty() && (last_log.back() == '\n' || last_log.back() == ' '))
        last_log.pop_back();
}

void quiet_log(char*) {}

unsigned be16(const char* p)
{
    return static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8 |
           static_cast<unsigned char>(p[1]);
}

void copy_code(char* dest, const std::string& src)
{
    std::strncpy(dest, src.c_str(), 10);
    dest[10] = 0;
}

} // namespace

std::string& mseed_log()
{
    ms_loginit(quiet_log, nullptr, keep_log, nullptr);
    return last_log;
}

bool miniseed_built()
{
    return true;
}

struct mseed_packer::impl {
    // The most samples a record can count (its fixed header's field is 16
    // bits).
    static constexpr std::int64_t most = 65535;

    int reclen;
    sink_fn sink;
    void* ctx;
    std::string error;
    int sequence = 1;
    MSTrace* trace = nullptr;
    MSRecord* tmpl = nullptr;
    char type = 'i';
    int encoding = 11;

    // Hands a finished record on. Samples of a fixed width leave the end of
    // the record unused; it is zeroed so that no stale memory reaches the file.
    static void handler(char* record, int length, void* self)
    {
        impl* p = static_cast<impl*>(self);
        if (p->encoding == DE_INT32 || p->encoding == DE_FLOAT32 || p->encoding == DE_FLOAT64) {
            const unsigned width = p->encoding == DE_FLOAT64 ? 8 : 4;
            const unsigned used = be16(record + 44) + be16(record + 30) * width;
            if (used < static_cast<unsigned>(length))
                std::memset(record + used, 0, static_cast<std::size_t>(length) - used);
        }
        p->sink(record, length, p->ctx);
    }

    bool fail(const char* what)
    {
        error = std::string(what) + (last_log.empty() ? "" : ": " + last_log);
        return false;
    }

    bool pack(bool flush)
    {
        if (trace == nullptr || trace->numsamples == 0) return true;
        last_log.clear();
        int64_t packed = 0;
        const int n = mst_pack(trace, handler, this, reclen, static_cast<flag>(encoding), 1,
                               &packed, flush ? 1 : 0, 0, tmpl);
        if (n < 0) return fail("libmseed cannot pack the samples");
        sequence = tmpl->sequence_number;
        return true;
    }

    void drop()
    {
        if (tmpl != nullptr) {
            tmpl->datasamples = nullptr; // the trace's, never the template's
            msr_free(&tmpl);
        }
        if (trace != nullptr) mst_free(&trace);
    }
};

mseed_packer::mseed_packer(int record_length, sink_fn sink, void* ctx) : p_(new impl)
{
    p_->reclen = record_length;
    p_->sink = sink;
    p_->ctx = ctx;
    mseed_log();
}

mseed_packer::~mseed_packer()
{
    p_->drop();
    delete p_;
}

bool mseed_packer::start(const mseed_ids& ids, char type, int encoding, std::int64_t start_us,
                         std::int64_t period_us)
{
    if (!finish()) return false;
    impl& p = *p_;
    p.type = type;
    p.encoding = encoding;
    p.trace = mst_init(nullptr);
    p.tmpl = msr_init(nullptr);
    if (p.trace == nullptr || p.tmpl == nullptr) return p.fail("out of memory");
    for (char* d : {p.trace->network, p.tmpl->network}) copy_code(d, ids.network);
    for (char* d : {p.trace->station, p.tmpl->station}) copy_code(d, ids.station);
    for (char* d : {p.trace->location, p.tmpl->location}) copy_code(d, ids.location);
    for (char* d : {p.trace->channel, p.tmpl->channel}) copy_code(d, ids.channel);
    p.trace->dataquality = p.tmpl->dataquality = 'D';
    p.trace->starttime = start_us;
    p.trace->samprate = 1e6 / static_cast<double>(period_us);
    p.trace->sampletype = type;
    p.tmpl->sequence_number = p.sequence;
    // Blockette 1000 first; 1001 when a record may start off the 100 us grid
    // (its microseconds are set per record by libmseed).
    blkt_1000_s b1000{};
    if (msr_addblockette(p.tmpl, reinterpret_cast<char*>(&b1000), sizeof b1000, 1000, 0) == nullptr)
        return p.fail("cannot add blockette 1000");
    if (start_us % 100 != 0 || period_us % 100 != 0) {
        blkt_1001_s b1001{};
        if (msr_addblockette(p.tmpl, reinterpret_cast<char*>(&b1001), sizeof b1001, 1001, 0) ==
            nullptr)
            return p.fail("cannot add blockette 1001");
    }
    return true;
}

bool mseed_packer::add(const void* samples, int n)
{
    impl& p = *p_;
    if (p.trace == nullptr) return p.fail("no series started");
    if (n <= 0) return true;
    // A record's fixed header counts its samples in 16 bits, but a record
    // takes as many Steim-2 samples as fit (over 100000 of a constant series
    // in 64 KiB). The trace is therefore never given more than 65535 samples
    // that one record could take: a full record leaves fewer, and when all of
    // them fit, they go out as one record of 65535 at once.
    char* next = static_cast<char*>(const_cast<void*>(samples));
    const int width = p.type == 'd' ? 8 : 4;
    while (n > 0) {
        const int k = static_cast<int>(std::min<std::int64_t>(n, impl::most - p.trace->numsamples));
        last_log.clear();
        if (mst_addspan(p.trace, p.trace->starttime, p.trace->endtime, next, k, p.type, 1) != 0)
            return p.fail("libmseed cannot take the samples");
        if (!p.pack(false)) return false;
        if (p.trace->numsamples >= impl::most && !p.pack(true)) return false;
        next += static_cast<std::ptrdiff_t>(k) * width;
        n -= k;
    }
    return true;
}

bool mseed_packer::finish()
{
    impl& p = *p_;
    const bool ok = p.pack(true);
    p.drop();
    return ok;
}

const std::string& mseed_packer::error() const
{
    return p_->error;
}

} // namespace bt
