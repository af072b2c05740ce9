// What the pictures (plot, coverage) share: the SVG's opening, and the UTC
// time axis with ticks at round times that suit the span (seconds and below,
// minutes, hours, days, months, years) and their labels.
#ifndef QUILLON_TOOLS_CMD_TIMEAXIS_H
#define QUILLON_TOOLS_CMD_TIMEAXIS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bt {

// The XML declaration, the <svg> element of width x height pixels with the
// pictures' font, and a white background.
std::string svg_begin(int width, int height);

struct time_ticks {
    std::vector<std::int64_t> at;    // DT microseconds, ascending
    std::vector<std::string> labels; // one per tick
    // The ticks are less than a day apart: the axis also names the date
    // under the first tick and under every midnight.
    bool dates_below = false;
};

// At most about ten steps over [t0, t1]: steps of 1, 2 or 5 units from a
// millisecond to ten days (labels hh:mm:ss.fff, hh:mm:ss, hh:mm or
// YYYY-MM-DD), then of 1, 2, 3 or 6 months on the first of a month
// (YYYY-MM), then of 1, 2, 5, 10 ... years on the first of January (YYYY).
time_ticks choose_ticks(std::int64_t t0, std::int64_t t1);

// The axis under a picture: tick marks and labels at y = axis, the dates
// below them where dates_below, and "time (UTC)" centred at centre_x; x(t)
// is a tick's position.
std::string time_axis_svg(const time_ticks& t, const std::function<double(std::int64_t)>& x,
                          int axis, int centre_x);

} // namespace bt

#endif
