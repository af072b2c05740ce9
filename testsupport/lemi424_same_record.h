// Whether two parsed logger records are the same to the bit (every float and
// double compared by its bits, so -0 and +0 differ): for the tests and the
// fuzz target that hold the parser's forms against each other.
#ifndef QUILLON_TESTSUPPORT_LEMI424_SAME_RECORD_H
#define QUILLON_TESTSUPPORT_LEMI424_SAME_RECORD_H

#include <cstring>

#include "lemi424/lemi424_parse.h"

inline bool same_record(const lemi424::record& a, const lemi424::record& b)
{
    auto eq = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return a.time == b.time && std::memcmp(a.value, b.value, sizeof a.value) == 0 &&
           a.has_gps == b.has_gps && a.satellites == b.satellites && a.fix == b.fix &&
           eq(a.height, b.height) && eq(a.latitude, b.latitude) && eq(a.longitude, b.longitude) &&
           eq(a.time_difference, b.time_difference);
}

#endif
