// What a data-set header can give back as it was written.
//
// The header reader folds white space in most entries (runs of white space
// become one blank, leading and trailing white space is dropped) and reads
// dates through the date library. A data set whose name or date does not
// survive that round trip is written without complaint but cannot be opened
// again: its header's "file" entry no longer names its own file, or its date
// entry is empty or refused. Programs that make data-set names from a user's
// text, or dates from outside input, ask here first.
#ifndef QUILLON_DATAFILE_BVX_READBACK_H
#define QUILLON_DATAFILE_BVX_READBACK_H

#include <string_view>

#include "datetime/dts.h"

// Why a data-set name made from `name` (a station name, or any part of a
// data-set path that ends up in its base name) would not read back from its
// header: a short English reason ("it begins with a blank", "it holds two
// blanks in a row", "it holds a tab", "it holds a line break", "it holds a
// vertical tab or form feed"), or nullptr when it reads back. A blank inside
// or at the end, "/", "\", bytes beyond ASCII and the empty name are fine; a
// blank at the start of what follows a "/" or "\" counts as a leading blank,
// since that part begins the base name.
const char* bvx_name_problem(std::string_view name);

// Whether the header's text of date d reads back as the same date: false for
// an unset or negative date (before 1 March of year 0) and for one beyond the
// date library's range.
bool bvx_date_readable(const DT::date& d);

// What a failed ibvx::open's status says about the header, as a short English
// reason for a message ("malformed header text", ...), or nullptr for a status
// that needs a look at the file itself (3: it cannot be opened) or that open
// never gives.
const char* bvx_header_problem(int status);

#endif
