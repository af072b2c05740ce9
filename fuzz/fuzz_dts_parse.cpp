// Feeds arbitrary bytes to the date-time and duration parsers. Whatever they
// accept must format back to a text that parses to the same value, and a
// successful broken-down parse must hold fields in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "datetime/dts.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    int f[7] = {};
    if (DT::setDate(f, text.c_str())) {
        check(f[0] >= 1 && f[0] <= 31 && f[1] >= 1 && f[1] <= 12 && f[2] >= 0);
        check(f[3] >= 0 && f[3] <= 23 && f[4] >= 0 && f[4] <= 59 && f[5] >= 0 && f[5] <= 59);
        check(f[6] >= 0 && f[6] <= 1000000);
        DT::date nc;
        nc.setnc(f); // unchecked: any fields, wrapped or not, must stay defined
    }

    DT::date d;
    if (d.set(text)) {
        check(d.us >= 0);
        const std::int64_t unit[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
        for (int n = 0; n <= 6; ++n) {
            // Truncated texts parse back to at most one unit below; rounded
            // ones to within half a unit (unless they step past the last
            // usable instant and are refused).
            DT::date back;
            check(back.set(d.getstr(n)));
            check(back.us <= d.us && d.us - back.us < unit[n]);
            if (back.set(d.rgetstr(n))) {
                check(back.us - d.us <= unit[n] / 2 && d.us - back.us < unit[n] / 2 + 1);
            }
        }
        DT::date back;
        check(back.set(d.getstr(6)) && back.us == d.us);
        int g[7];
        d.getnc(g);
        DT::date again;
        again.setnc(g);
        check(again.us == d.us);
    } else {
        check(d.us < 0);
    }

    DT::time t;
    if (t.set(text)) {
        check(t.us >= 0);
        DT::time back;
        check(back.set(t.get()) && back.us == t.us);
        (void)t.rgetstr(3);
    } else {
        check(t.us == 0);
    }
    return 0;
}
