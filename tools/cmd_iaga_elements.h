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

#include "datafile/bvx.h"

namespace bt {

struct iaga_elements {
    std::vector<chan*> cols;     // four; nullptr for a column not recorded
    std::string letters;         // the four element letters, e.g. "XYZF"
    std::vector<double> factors; // per column: physical value x factor is written
};

// Chooses the element columns among candidates (the data set's channels, or
// those --channels named); choice is the --elements value or nullptr. Returns
// 0 on success, 1 when the data set cannot give the elements (reason says
// why), 2 when choice itself is malformed (reason says why).
int choose_iaga_elements(const ibvx& h, const std::vector<chan*>& candidates,
                         const std::string* choice, iaga_elements& out, std::string& reason);

} // namespace bt

#endif
