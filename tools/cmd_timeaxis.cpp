// Ticks and labels of the pictures' time axis (see cmd_timeaxis.h).
#include "tools/cmd_timeaxis.h"

#include <cstdio>

#include "datetime/dts.h"
#include "tools/cmd_time.h"

namespace bt {

namespace {

// All lengths are in microseconds, the unit of the time stamps, so they can divide and be added to
// them directly.
constexpr std::int64_t ms = 1000, s = 1000000, minute = 60 * s, hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;

// Fixed steps, each with the characters of "YYYY-MM-DD hh:mm:ss.fff" its
// labels take: [first, first + count).
struct fixed_step {
    std::int64_t us;
    // For example 11 and 8 cut "hh:mm:ss" out of the full text, and 0 and 10 the date.
    int first, count;
};
// Must stay in ascending order, since choose_ticks() takes the first step that fits. The steps
// below a day divide a day evenly, so midnight falls on a tick and can carry its date.
constexpr fixed_step fixed_steps[] = {
    {ms, 11, 12},         {2 * ms, 11, 12},    {5 * ms, 11, 12},     {10 * ms, 11, 12},
    {20 * ms, 11, 12},    {50 * ms, 11, 12},   {100 * ms, 11, 12},   {200 * ms, 11, 12},
    {500 * ms, 11, 12},   {s, 11, 8},          {2 * s, 11, 8},       {5 * s, 11, 8},
    {10 * s, 11, 8},      {15 * s, 11, 8},     {30 * s, 11, 8},      {minute, 11, 5},
    {2 * minute, 11, 5},  {5 * minute, 11, 5}, {10 * minute, 11, 5}, {15 * minute, 11, 5},
    {30 * minute, 11, 5}, {hour, 11, 5},       {2 * hour, 11, 5},    {3 * hour, 11, 5},
    {6 * hour, 11, 5},    {12 * hour, 11, 5},  {day, 0, 10},         {2 * day, 0, 10},
    {5 * day, 0, 10},     {10 * day, 0, 10},
};
// Each divides 12, so the same months are marked in every year.
constexpr int month_steps[] = {1, 2, 3, 6};
constexpr int year_steps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
// Average lengths, only to choose a step.
constexpr double month_us = 30.436875 * day, year_us = 365.2425 * day;
// A backstop: the steps are chosen to give about ten ticks.
constexpr std::size_t max_ticks = 200;

// The offsets count on a four-digit year and on three fraction digits being written, even where
// the label leaves them out.
std::string label(std::int64_t us, int first, int count)
{
    char buf[40];
    format_time(buf, us, ' ', 3);
    return std::string(buf + first, static_cast<std::size_t>(count));
}

// The first of month m (1..12) of year y as DT microseconds.
std::int64_t month_start(int y, int m)
{
    return static_cast<std::int64_t>(DT::absDay(1, m, y)) * day;
}

} // namespace

// The svg element is left open; the caller appends the drawing and closes it.
std::string svg_begin(int width, int height)
{
    char line[512];
    std::snprintf(line, sizeof line,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Arial, Helvetica, "
                  "sans-serif\" font-size=\"12\">\n"
                  "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
                  width, height, width, height);
    return line;
}

// Takes the finest step that covers the span in about ten parts, trying fixed steps, then months,
// then years. Months and years need the calendar because their lengths differ.
time_ticks choose_ticks(std::int64_t t0, std::int64_t t1)
{
    time_ticks t;
    // An empty or reversed range counts as 1 us, which avoids a span of zero or less; a reversed
    // one ends up without ticks.
    const std::int64_t span = t1 > t0 ? t1 - t0 : 1;
    for (const fixed_step& f : fixed_steps) {
        // For one hour, 5 minutes give 12 parts and are passed over, 10 minutes give 6 and are
        // taken.
        if (span / f.us > 10) continue;
        // Rounds up to a multiple of the step: from 10:07 in steps of 10 minutes, 10:00 lies
        // before t0 and the first tick is 10:10.
        std::int64_t v = t0 / f.us * f.us;
        if (v < t0) v += f.us;
        for (; v <= t1 && t.at.size() < max_ticks; v += f.us) {
            t.at.push_back(v);
            t.labels.push_back(label(v, f.first, f.count));
        }
        t.dates_below = f.us < day;
        return t;
    }
    // Months, then years, from the first of the month (January) at or after t0.
    const civil c = to_civil(t0);
    int y = c.year, m = c.month;
    // The month advances only when t0 lies after its first instant, so a range starting exactly on
    // the first keeps that tick.
    if (month_start(y, m) < t0 && ++m > 12) {
        m = 1;
        ++y;
    }
    for (const int step : month_steps) {
        if (static_cast<double>(span) / (step * month_us) > 10) continue;
        // Moves on to a month in line with January: with a step of 3, February goes to April, and
        // the ticks fall on January, April, July and October.
        while ((m - 1) % step != 0)
            if (++m > 12) {
                m = 1;
                ++y;
            }
        for (std::int64_t v; (v = month_start(y, m)) <= t1 && t.at.size() < max_ticks;) {
            t.at.push_back(v);
            t.labels.push_back(label(v, 0, 7));
            // Steps are at most 6, so one subtraction is enough: October plus 3 is 13, January of
            // the next year.
            if ((m += step) > 12) {
                m -= 12;
                ++y;
            }
        }
        return t;
    }
    // A start after January moves to the next one, as year ticks stand on 1 January.
    if (m != 1) ++y;
    int step = year_steps[std::size(year_steps) - 1];
    for (const int ys : year_steps)
        if (static_cast<double>(span) / (ys * year_us) <= 10) {
            step = ys;
            break;
        }
    // Rounds up to a multiple of the step: 2023 with a step of 5 becomes 2025.
    y = (y + step - 1) / step * step;
    // A date ends in 4083: no tick beyond it.
    for (std::int64_t v; y <= 4083 && (v = month_start(y, 1)) <= t1 && t.at.size() < max_ticks;
         y += step) {
        t.at.push_back(v);
        t.labels.push_back(label(v, 0, 4));
    }
    return t;
}

// x maps a time stamp to a horizontal pixel position, and axis is the height of the axis line.
// Marks, labels, dates and the caption are placed at fixed distances below it, down to 50 pixels,
// which the picture must leave free.
std::string time_axis_svg(const time_ticks& t, const std::function<double(std::int64_t)>& x,
                          int axis, int centre_x)
{
    std::string out = "<g fill=\"#333333\" text-anchor=\"middle\">\n";
    char line[256];
    for (std::size_t i = 0; i < t.at.size(); ++i) {
        const double px = x(t.at[i]);
        std::snprintf(line, sizeof line,
                      "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#888888\"/>\n",
                      px, axis, px, axis + 5);
        out += line;
        std::snprintf(line, sizeof line, "<text x=\"%.1f\" y=\"%d\">%s</text>\n", px, axis + 18,
                      t.labels[i].c_str());
        out += line;
        // Time labels do not show the day, so the date is written under the first tick and again
        // at each midnight tick.
        if (t.dates_below && (i == 0 || t.at[i] % day == 0)) {
            std::snprintf(line, sizeof line,
                          "<text x=\"%.1f\" y=\"%d\" fill=\"#555555\">%s</text>\n", px, axis + 33,
                          label(t.at[i], 0, 10).c_str());
            out += line;
        }
    }
    std::snprintf(line, sizeof line, "<text x=\"%d\" y=\"%d\" fill=\"#555555\">time (UTC)</text>\n",
                  centre_x, axis + 50);
    out += line;
    return out + "</g>\n";
}

} // namespace bt
