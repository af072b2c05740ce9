// Reading an IAGA-2002 file: its header records, its four columns, and its
// rows placed on a regular time grid by their own time stamps.
//
// Every line is 70 characters (header lines may hold UTF-8 text: counted in
// characters) followed by a line end ("\r\n" is taken too); empty lines at
// the very end are ignored. Header records (label in columns 2-24, value from
// column 25) and comment records (" #") may be few or none, with labels in
// any capitalisation; the data-header record starts with DATE and names four
// columns, each the IAGA code and the element (BOUH, LLONUL, BOUMVH). Data
// rows are "YYYY-MM-DD hh:mm:ss.sss DOY" and four values of ten columns.
//
// Values are kept to the hundredth as the file wrote them. A value whose
// whole part is 99999 or 88888 (either sign, whatever its decimals) is
// missing (NaN). A column named NUL (after the code), or holding 88888 in
// every row, holds nothing.
//
// The grid. Rows must come in strictly increasing time, whole seconds apart.
// The interval is the longest of a day, an hour, a minute and a second that
// divides every step between rows; a row off the grid of the interval the
// file's name gives (*.sec, *.min, *.hor, *.day, any case) is refused. A file
// of one row takes the interval from its name or from its Data Interval Type.
// Monthly values (a name *.mon, or a Data Interval Type that says month) are
// refused: they have no regular grid. The grid runs from the first row to the
// last: a row absent from the file is a missing sample. Its length is bounded
// by what the file holds: at most twice the rows plus a day's worth of
// samples (at least 366), so that a stamp far after the others cannot make
// the reader's work grow beyond the input's size (real files, whole or
// partial days, have a row for each sample and stay far inside).
#ifndef QUILLON_TOOLS_CMD_IAGA_READ_H
#define QUILLON_TOOLS_CMD_IAGA_READ_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cmd_iaga_header.h"

namespace bt {

struct iaga_file {
    iaga_header header; // every header and comment record, and the column names
    std::string code;   // the IAGA code, upper case
    int data_header_line = 0;
    // Per column (four): the element (H, E, NUL, MVH), whether it holds
    // values (not NUL, not 88888 throughout), and its values on the grid as
    // the file wrote them (nT; D and I in minutes of arc), NaN where missing.
    std::vector<std::string> elements;
    std::vector<bool> holds;
    std::vector<std::vector<double>> values;
    std::int64_t start_us = 0;    // DT microseconds of the first row
    std::int64_t sampling_us = 0; // 1 s, 1 min, 1 h or 1 day
    std::int64_t length = 0;      // samples on the grid
    std::int64_t rows = 0;        // data rows in the file
    // "sec", "min", "hor" or "day".
    const char* interval() const;
};

// The interval a file's name gives (its extension: sec, min, hor, day in
// any case) in microseconds; 0 when it gives none, -1 for *.mon.
std::int64_t iaga_name_interval(std::string_view name);
// Whether a folder entry of this name is read as an IAGA-2002 file.
bool iaga_file_name(std::string_view name);

// Parses the bytes of a file; name is the file's name (for its interval).
// False on bad input, with the 1-based line in line (0 when the fault
// belongs to no line) and what is wrong in err.
bool iaga_parse(std::string_view text, std::string_view name, iaga_file& out, int& line,
                std::string& err);

// Reads the regular file at path (anything else, a FIFO or a device, is
// refused without waiting on it) and parses it. False with one message
// "PATH:LINE: what" (or "PATH: what") in err.
bool iaga_read(const std::string& path, iaga_file& out, std::string& err);

} // namespace bt

#endif
