/*
 * Opens one data set's header and derives facts from it: its path, the span of its sample indices
 * and the time of an index.
 */
#include "tools/cmd_dataset.h"

#include "datafile/bvx_series.h"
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

std::string data_file_instead(const std::string& name)
{
    const std::string set = bvx_data_file_owner(name);
    if (set.empty()) return "";
    return name + " is a data file of the data set " + set + "; give " + set + " or " + set +
           ibvx::ext;
}

span dataset_span(const ibvx& h)
{
    // first starts at 0, so only a negative offset moves it: length 100 with offsets 5 and -20
    // gives -20 to 100.
    span s;
    s.end = h.length;
    for (const chan* c : h.chans)
        if (c != nullptr && c->length > 0 && c->offset < s.first) s.first = c->offset;
    // A length below first gives an empty span, not a negative size.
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

} // namespace bt
