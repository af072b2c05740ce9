/*
 * Turns the callbacks of an import into one terminal line that is redrawn in place. The callbacks
 * add to running counts of bytes, files and days, and two phase flags decide which byte count a
 * read adds to and which wording line() picks. line() changes nothing, show() holds the drawing to
 * the chosen interval, and end() wipes the line. begin() has to bring the totals first, since zero
 * bytes of work draw as a full bar.
 */
#include "tools/cmd_progress.h"

#include <algorithm>
#include <cinttypes>

namespace bt {

// last_ starts at t0_, so an import shorter than one interval draws nothing unless forced.
import_progress::import_progress(std::FILE* to, bool on, std::chrono::milliseconds every)
    : to_(to), on_(on), every_(every), t0_(clock::now()), last_(t0_)
{
}

void import_progress::begin(std::size_t files, std::int64_t bytes)
{
    files_ = files;
    bytes_ = bytes;
}

void import_progress::indexing()
{
    indexing_ = true;
}

void import_progress::read(std::int64_t bytes)
{
    (writing_ ? done_again_ : done_bytes_) += bytes;
    show();
}

void import_progress::file_indexed()
{
    ++done_files_;
}

void import_progress::writing(std::size_t days, std::int64_t bytes)
{
    writing_ = true;
    done_days_ = 0; // from here on, the days written again
    days_ = days;
    again_ = bytes;
    show();
}

void import_progress::day_written()
{
    ++done_days_;
    show();
}

std::string import_progress::line(double seconds) const
{
    // The work is the bytes both readings read; until the second has
    // begun, it is taken to read the input once more where every day is
    // built in a second reading (a span), else not to come.
    const std::int64_t work = bytes_ + (writing_ ? again_ : indexing_ ? bytes_ : 0);
    // A span of 187 MB counts as 374 MB of work while indexing, so the bar stands at half when the
    // index is complete.
    const std::int64_t done = done_bytes_ + done_again_;
    const double frac =
        work > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(work)) : 1;
    // Rounded to the nearest of 20 cells: 45.2 of 187.0 MB is 0.24, thus 4.8, drawn as 5.
    const int bar = static_cast<int>(frac * 20 + 0.5);
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char left[40] = "";
    if (rate > 0 && done < work) {
        // Minutes are not folded into hours: 3700 seconds print as 61:40.
        const auto l = static_cast<std::int64_t>(static_cast<double>(work - done) / rate);
        std::snprintf(left, sizeof left, "  %" PRId64 ":%02d left", l / 60,
                      static_cast<int>(l % 60));
    }
    char what[96];
    if (writing_)
        std::snprintf(what, sizeof what, "writing days%s: %zu/%zu", indexing_ ? "" : " again",
                      done_days_, days_);
    else if (indexing_)
        std::snprintf(what, sizeof what, "indexing: %zu/%zu files, %.1f/%.1f MB", done_files_,
                      files_, static_cast<double>(done_bytes_) / 1e6,
                      static_cast<double>(bytes_) / 1e6);
    else
        std::snprintf(what, sizeof what, "reading: %zu/%zu files, %.1f/%.1f MB, %zu %s written",
                      done_files_, files_, static_cast<double>(done_bytes_) / 1e6,
                      static_cast<double>(bytes_) / 1e6, done_days_,
                      done_days_ == 1 ? "day" : "days");
    char text[256];
    // The precision cuts the 20 signs to the filled part and the width pads the rest with blanks.
    std::snprintf(text, sizeof text, "[%-20.*s] %s  %.1f MB/s%s", bar, "####################", what,
                  rate / 1e6, left);
    return text;
}

void import_progress::show(bool force)
{
    if (!on_) return;
    const auto now = clock::now();
    if (!force && now - last_ < every_) return;
    last_ = now;
    std::fprintf(to_, "\r%s\033[K", line(std::chrono::duration<double>(now - t0_).count()).c_str());
    std::fflush(to_);
    shown_ = true;
}

void import_progress::end()
{
    // With drawing off, shown_ stays false and no escape codes reach the stream.
    if (shown_) std::fputs("\r\033[K", to_);
    std::fflush(to_);
    shown_ = false;
}

} // namespace bt
