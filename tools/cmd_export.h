// bvxtool export: what the CSV, IAGA-2002 and miniSEED writers share: the
// source they write, and the chosen channels of a series read block by block.
#ifndef QUILLON_TOOLS_CMD_EXPORT_H
#define QUILLON_TOOLS_CMD_EXPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/bvx_series.h"
#include "tools/cmd_args.h"

namespace bt {

// What an export reads, and what its messages and default names come from.
struct export_source {
    bvx_series& series;  // opened over the range
    std::string subject; // what messages name: the data set's header, or the series
    std::string name;    // the data set's name for default file names; "" for several
    std::string site;
};

constexpr int export_block = 8192;

// Rows per block for a number of channels: 8192, fewer with many channels, so
// that the buffers (a double per channel and row) stay within 4 MiB however
// many channel sections a header holds.
inline int block_rows(std::size_t channels)
{
    return static_cast<int>(std::clamp<std::size_t>((std::size_t{4} << 20) / sizeof(double) /
                                                        std::max<std::size_t>(channels, 1),
                                                    1, export_block));
}

// The chosen channels of a series (-1: none, all missing) read block by
// block: physical values, NaN where missing, and for a channel without
// binary samples.
class series_block {
public:
    series_block(bvx_series& s, std::vector<int> chans, int rows)
        : s_(s), chans_(std::move(chans)), rows_(static_cast<std::size_t>(rows)),
          buf_(chans_.size() * rows_)
    {
    }
    // Reads n (at most rows) values of each channel from series index i;
    // false on a failure (the series' error() says what).
    bool load(std::int64_t i, int n)
    {
        for (std::size_t k = 0; k < chans_.size(); ++k) {
            double* b = buf_.data() + k * rows_;
            const int c = chans_[k];
            if (c < 0 || !s_.channels()[static_cast<std::size_t>(c)].samples)
                std::fill(b, b + n, std::nan(""));
            else if (!s_.read(static_cast<std::size_t>(c), i, n, b))
                return false;
        }
        return true;
    }
    double value(std::size_t k, int j) const
    {
        return buf_[k * rows_ + static_cast<std::size_t>(j)];
    }

private:
    bvx_series& s_;
    std::vector<int> chans_;
    std::size_t rows_;
    std::vector<double> buf_;
};

// The options only --format iaga2002 takes besides --iaga-code and
// --data-type (nullptr-terminated).
extern const char* const iaga_options[];

// Three letters or digits, upper-cased; "" when text is no such code.
std::string iaga_code_of(const std::string& text);

// Writes the CSV file; the exit status.
int export_csv(export_source& in, const parsed_args& a);

// Writes the IAGA-2002 files; the exit status (usage: the help text a
// malformed --elements is a usage error against).
int export_iaga(export_source& in, const parsed_args& a, const char* usage);

} // namespace bt

#endif
