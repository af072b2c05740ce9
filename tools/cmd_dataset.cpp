#include "tools/cmd_dataset.h"

#include "datafile/bvx_status.h"
#include "tools/cmd_doing.h"
#include "tools/cmd_time.h"
#include <algorithm>

namespace bt {

std::string header_path(const ibvx& h)
{
    return h.file + ibvx::ext;
}

bool open_dataset(ibvx& h, const std::string& name, std::string& reason)
{
    doing("reading", name);
    if (h.open(name)) return true;
    reason = bvx_header_failure(h);
    return false;
}

std::string chan_problem(const chan& c)
{
    return bvx_channel_failure(c);
}

std::string chan_label(const chan& c)
{
    return c.name.empty() ? "channel " + std::to_string(c.channel) : c.name;
}

span dataset_span(const ibvx& h)
{
    span s;
    s.end = h.length;
    for (const chan* c : h.chans)
        if (c != nullptr && c->length > 0 && c->offset < s.first) s.first = c->offset;
    if (s.end < s.first) s.end = s.first;
    return s;
}

std::int64_t sample_time(const ibvx& h, std::int64_t i)
{
    // Wraps instead of overflowing for absurd headers; real ones stay far
    // below the 64-bit range.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(h.date.us) +
                                     static_cast<std::uint64_t>(i) *
                                         static_cast<std::uint64_t>(h.sampling.us));
}

std::vector<span> stored_runs(const ibvx& h)
{
    std::vector<span> runs;
    for (const chan* c : h.chans)
        if (c != nullptr && c->code >= 0 && c->code <= 3 && c->length > 0)
            runs.push_back({c->offset, std::int64_t{c->offset} + c->length});
    std::sort(runs.begin(), runs.end(),
              [](const span& a, const span& b) { return a.first < b.first; });
    std::size_t n = 0;
    for (const span& r : runs) {
        if (n > 0 && r.first <= runs[n - 1].end)
            runs[n - 1].end = std::max(runs[n - 1].end, r.end);
        else
            runs[n++] = r;
    }
    runs.resize(n);
    return runs;
}

bool sample_time_in_range(const ibvx& h, std::int64_t i, std::int64_t& t)
{
    std::int64_t d;
    return !__builtin_mul_overflow(i, h.sampling.us, &d) &&
           !__builtin_add_overflow(h.date.us, d, &t) && t >= 0 && t <= max_time_us;
}

std::string times_out_of_range(const ibvx& h, const std::vector<span>& runs)
{
    // Time grows or falls steadily with the index: the ends of the runs decide.
    for (const span& r : runs)
        for (const std::int64_t i : {r.first, r.end - 1}) {
            std::int64_t t;
            if (!sample_time_in_range(h, i, t))
                return "sample index " + std::to_string(i) +
                       " falls outside the dates a data set can hold (" + iso_time(0, 0) + " to " +
                       iso_time(max_time_us, 0) + ")";
        }
    return "";
}

} // namespace bt
