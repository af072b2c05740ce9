// Number texts that give back the stored sample exactly: the writing rule of
// a channel, and the shortest text that it turns back into the same sample.
#ifndef QUILLON_TOOLS_CMD_NUMBER_H
#define QUILLON_TOOLS_CMD_NUMBER_H

#include <cstdint>
#include <string>
#include "datafile/bvx.h"

namespace bt {

// The stored sample a physical value becomes in a channel (the writing rule):
// the stored number of an integer type, the bits of an "f4" sample.
struct encoder {
    int code = 3;
    double k = 1.0;
    double base = 0.0;
    explicit encoder(const chan& c) : code(c.code), k(c.scale * c.sensitivity), base(c.base) {}
    std::uint32_t stored(double x) const;
    // Shortest text (of 6..17 significant digits, or the shortest
    // single-precision form) that the writing rule turns back into the same
    // stored sample as x. Writes into buf (at least 32 bytes) and returns the
    // length.
    int format(char* buf, double x) const;
};
// Shortest text that reads back as the same double (finite x).
int format_double(char* buf, double x);
// The same as a JSON number; "null" for an infinity or NaN, which JSON lacks.
std::string json_number(double x);

} // namespace bt

#endif
