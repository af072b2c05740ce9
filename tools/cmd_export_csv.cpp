// bvxtool export --format csv: one row per sample index some data set
// stores, the time in ISO 8601, then one cell per chosen channel.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/cmd_channels.h"
#include "tools/cmd_dataset.h"
#include "tools/cmd_escape.h"
#include "tools/cmd_export.h"
#include "tools/cmd_number.h"
#include "tools/cmd_output.h"
#include "tools/cmd_time.h"

namespace {

// Time of day for consecutive samples, with the date part rebuilt only when
// the day changes.
class row_clock {
public:
    explicit row_clock(int digits) : digits_(digits) {}
    int format(char* p, std::int64_t us)
    {
        std::int64_t day = us / bt::us_per_day;
        if (us % bt::us_per_day < 0) --day;
        if (day != day_) {
            day_ = day;
            char buf[40];
            const int n = bt::format_time(buf, day * bt::us_per_day, 'T', 0);
            prefix_.assign(buf, static_cast<std::size_t>(n - 8)); // "YYYY-MM-DDT"
        }
        std::memcpy(p, prefix_.data(), prefix_.size());
        char* q = p + prefix_.size();
        const std::int64_t tod = us - day * bt::us_per_day;
        const int s = static_cast<int>(tod / 1000000);
        const int f = static_cast<int>(tod % 1000000);
        auto two = [&](int v) {
            *q++ = static_cast<char>('0' + v / 10);
            *q++ = static_cast<char>('0' + v % 10);
        };
        two(s / 3600);
        *q++ = ':';
        two(s / 60 % 60);
        *q++ = ':';
        two(s % 60);
        if (digits_ > 0) {
            *q++ = '.';
            int v = digits_ >= 6 ? f : f / 1000;
            const int n = digits_ >= 6 ? 6 : 3;
            for (int i = n - 1; i >= 0; --i) {
                q[i] = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            q += n;
        }
        *q++ = 'Z';
        return static_cast<int>(q - p);
    }

private:
    int digits_;
    std::int64_t day_ = -1;
    std::string prefix_;
};

} // namespace

int bt::export_csv(bt::export_source& in, const bt::parsed_args& a)
{
    bvx_series& s = in.series;
    std::string path = "-";
    if (const std::string* o = a.get("--out")) {
        path = *o;
        if (bt::is_directory(path)) path = bt::path_join(path, in.name + ".csv");
    }
    // Rows only for the sample indices the data files hold, each time a date.
    const std::vector<bvx_series::run> runs = s.runs();
    if (const std::string bad = s.times_problem(); !bad.empty()) return bt::fail("export", bad);
    std::string err;
    std::vector<std::size_t> chans;
    for (std::size_t k = 0; k < s.channels().size(); ++k) chans.push_back(k);
    if (const std::string* list = a.get("--channels"))
        if (!bt::pick_channels(s, *list, chans, err)) return bt::fail("export", in.subject, err);
    bt::output out;
    if (!out.open(path, err)) return bt::fail("export", path, err);

    // Exact texts where every data set stores a channel alike, else the
    // shortest text of the value.
    out.put("time");
    std::vector<std::optional<bt::encoder>> enc;
    for (const std::size_t k : chans) {
        const bvx_series::channel& c = s.channels()[k];
        out.put(',');
        out.put(bt::csv_field(c.label));
        enc.push_back(c.format != nullptr ? std::optional<bt::encoder>(*c.format) : std::nullopt);
    }
    out.put('\n');

    const int rows = bt::block_rows(chans.size());
    bt::series_block rd(s, std::vector<int>(chans.begin(), chans.end()), rows);
    row_clock clock(bt::fraction_digits(s.origin_us(), s.sampling_us()));
    // A row is written in pieces (time, then cell by cell), as a row of many
    // channels can be longer than the output's buffer.
    for (std::size_t r = 0; r < runs.size() && !out.failed(); ++r) {
        for (std::int64_t i = runs[r].first; i < runs[r].end && !out.failed(); i += rows) {
            const int n = static_cast<int>(std::min<std::int64_t>(rows, runs[r].end - i));
            if (!rd.load(i, n)) {
                out.discard();
                return bt::fail("export", s.error());
            }
            for (int j = 0; j < n; ++j) {
                char* p = out.reserve(40);
                out.commit(static_cast<std::size_t>(clock.format(p, s.time_of(i + j))));
                for (std::size_t k = 0; k < enc.size(); ++k) {
                    char* q = out.reserve(40);
                    *q = ',';
                    const double v = rd.value(k, j);
                    const int w = std::isnan(v) ? 0
                                  : enc[k]      ? enc[k]->format(q + 1, v)
                                                : bt::format_double(q + 1, v);
                    out.commit(1 + static_cast<std::size_t>(w));
                }
                out.put('\n');
            }
        }
    }
    // A failed write ends the export at once; close reports it.
    if (!out.close(err)) return bt::fail("export", out.name(), err);
    return 0;
}
