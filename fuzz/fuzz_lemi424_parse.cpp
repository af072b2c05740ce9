// Fuzzes the LEMI-424 line parser: any bytes, split at line feeds as the
// importer splits them. A line either is refused or yields a record whose
// fields are in range, the one-pass parser agrees with the two-pass
// reference, check_line answers what parse_line answers, the fixed-column
// fast path takes only lines the reference takes and reads them alike, and
// the number scanners agree with std::from_chars.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lemi424/lemi424_parse.h"
#include "testsupport/lemi424_same_record.h"

namespace {

void check_scanners(const char* b, const char* e)
{
    const char* from = (b < e && *b == '+') ? b + 1 : b;
    bool plain = from == b || (from < e && *from != '-');
    for (const char* p = b; p < e; ++p)
        if (!std::strchr("+-.0123456789eE", *p) || *p == 0) plain = false;
    float f = 0, g = 0;
    double d = 0, h = 0;
    auto rf = std::from_chars(from, e, g);
    auto rd = std::from_chars(from, e, h);
    bool okf = lemi424::scan_float(b, e, f);
    bool okd = lemi424::scan_double(b, e, d);
    if (okf != (plain && rf.ec == std::errc() && rf.ptr == e)) std::abort();
    if (okd != (plain && rd.ec == std::errc() && rd.ptr == e)) std::abort();
    if (okf && std::memcmp(&f, &g, sizeof f) != 0) std::abort();
    if (okd && std::memcmp(&d, &h, sizeof d) != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    if (size < 40) check_scanners(p, end);
    while (p <= end) {
        const char* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* le = nl ? nl : end;
        lemi424::record r, q;
        auto st = lemi424::parse_line(p, le, r);
        // The one-pass parser answers as the two-pass reference does.
        if (st != lemi424::parse_line_reference(p, le, q)) std::abort();
        if (st == lemi424::line_status::ok && !same_record(r, q)) std::abort();
        std::int64_t t = -1;
        if (lemi424::check_line(p, le, t) != st) std::abort();
        if (t != (st == lemi424::line_status::ok ? q.time : -1)) std::abort();
        lemi424::record f;
        if (lemi424::parse_fixed_columns(p, le, f) &&
            (st != lemi424::line_status::ok || !same_record(f, q)))
            std::abort();
        if (st == lemi424::line_status::ok) {
            std::int64_t days = r.time >= 0 ? r.time / 86400 : -((-r.time + 86399) / 86400);
            int y, m, d;
            lemi424::civil_from_days(days, y, m, d);
            if (y < 1 || y > 4000 || m < 1 || m > 12 || d < 1 || d > 31) std::abort();
            if (lemi424::days_from_civil(y, m, d) != days) std::abort();
            if (r.valid_fix() &&
                (!(std::fabs(r.latitude) <= 90) || !(std::fabs(r.longitude) <= 180)))
                std::abort();
        }
        if (!nl) break;
        p = nl + 1;
    }
    return 0;
}
