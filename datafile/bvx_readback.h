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

// Why a text that the header reader folds (a site, a channel's name or unit,
// a whole data set's base name) would not read back as written: the reasons
// above, and "it ends with a blank"; nullptr when it reads back. The reader
// turns every run of white space into one blank and drops it at either end.
const char* bvx_text_problem(std::string_view text);

// Why the data set at `path` (a path without ".bvx", or its base name) could
// not be opened again once written: its base name (what follows the last "/"
// or "\") is empty, "." or "..", or bvx_text_problem gives a reason for it.
// nullptr when it reads back. A station name that only begins a base name is
// asked of bvx_name_problem instead: there a blank at the end is fine.
const char* bvx_dataset_name_problem(std::string_view path);

// Whether the header's text of date d reads back as the same date: false for
// an unset or negative date (before 1 March of year 0) and for one beyond the
// date library's range.
bool bvx_date_readable(const DT::date& d);

// What a failed ibvx::open's status says about the header, as a short English
// reason for a message ("malformed header text", ...), or nullptr for a status
// that needs a look at the file itself (3: it cannot be opened) or that open
// never gives. Kept for callers of earlier versions: the words of every
// status are bvx_status_text, and bvx_header_failure looks at the file too
// (datafile/bvx_status.h).
const char* bvx_header_problem(int status);

#endif
