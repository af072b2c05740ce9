// Which channels fill the four element columns of an IAGA-2002 file.
//
// Elements are chosen by channel name, never by position (see
// bt::field_element): the columns are the first of the sets XYZ, HDZ, HEZ
// and DHZ whose three channels are all present, then F or G when present;
// otherwise the fourth column is not recorded (88888.00). --elements chooses
// explicitly, as letters ("XYZF") or as ELEMENT=CHANNEL pairs
// ("X=Bx,Y=By,Z=Bz"). Values are written in nT, D in minutes of arc: a
// channel whose unit says otherwise (uT, pT; deg, rad) is converted.
#ifndef QUILLON_TOOLS_CMD_IAGA_ELEMENTS_H
#define QUILLON_TOOLS_CMD_IAGA_ELEMENTS_H

#include <string>
#include <vector>

#include "datafile/bvx_series.h"

namespace bt {

struct iaga_elements {
    std::vector<int> cols;          // four series channels; -1 for a column not recorded
    std::string letters;            // the four element letters, e.g. "XYZF"
    std::vector<double> factors;    // per column: physical value x factor is written
    std::vector<std::string> names; // the four column names of the data header
};

// Chooses the element columns among candidates (channels of series s: those
// with samples, or those --channels named); choice is the --elements value or
// nullptr. Returns 0 on success, 1 when the series cannot give the elements
// (reason says why), 2 when choice itself is malformed (reason says why).
int choose_iaga_elements(const bvx_series& s, const std::vector<std::size_t>& candidates,
                         const std::string* choice, iaga_elements& out, std::string& reason);

// The columns a data set's carried IAGA-2002 data header names, in their
// order and under their names (code: the IAGA code they begin with): a
// column whose element (the name without the code) is the name of a
// candidate channel, exactly or else in another case, is that channel; NUL,
// or an element no candidate carries, is not recorded (88888.00). Returns 1
// (reason says why) when there are not four columns or none is recorded.
int carried_iaga_elements(const bvx_series& s, const std::vector<std::size_t>& candidates,
                          const std::vector<std::string>& columns, const std::string& code,
                          iaga_elements& out, std::string& reason);

} // namespace bt

#endif
