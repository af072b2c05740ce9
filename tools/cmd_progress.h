// The import's progress bar on a terminal: its phase (reading the files and
// writing the days as it passes them, then writing again the days that a
// file went back to; for a span, indexing the files, then writing the
// days), what of that phase is done, the reading rate and the time left.
// Every byte of the input counts once against its size.
#ifndef QUILLON_TOOLS_CMD_PROGRESS_H
#define QUILLON_TOOLS_CMD_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lemi424/lemi424.h"

namespace bt {

class import_progress : public lemi424::observer {
public:
    // Draws on `to` when `on` (a terminal), at most once every `every`.
    import_progress(std::FILE* to, bool on,
                    std::chrono::milliseconds every = std::chrono::milliseconds(200));
    void begin(std::size_t files, std::int64_t bytes) override;
    void indexing() override;
    void read(std::int64_t bytes) override;
    void file_indexed() override;
    void writing(std::size_t days, std::int64_t bytes) override;
    void day_written() override;
    // Draws the line now (force) or when the interval has passed.
    void show(bool force = false);
    // Clears the line drawn, if any.
    void end();
    // The line as drawn now, without the carriage return and the clearing
    // of the rest of the line, for `seconds` since the start:
    //   [#####               ] reading: 3/15 files, 45.2/187.0 MB, 2 days written  30.1 MB/s  0:05
    //   left
    //   [###################  ] writing days again: 1/2  30.1 MB/s  0:01 left
    // and for a span
    //   [#####               ] indexing: 3/15 files, 45.2/187.0 MB  30.1 MB/s  0:12 left
    //   [###########         ] writing days: 7/15  30.1 MB/s  0:05 left
    std::string line(double seconds) const;

private:
    using clock = std::chrono::steady_clock;
    std::FILE* to_;
    bool on_;
    std::chrono::milliseconds every_;
    bool indexing_ = false; // the first reading only indexes (a span)
    bool writing_ = false;  // the second reading has begun
    std::size_t files_ = 0, done_files_ = 0, days_ = 0, done_days_ = 0;
    std::int64_t bytes_ = 0, done_bytes_ = 0; // the input, first pass
    std::int64_t again_ = 0, done_again_ = 0; // the second pass
    clock::time_point t0_, last_;
    bool shown_ = false;
};

} // namespace bt

#endif
