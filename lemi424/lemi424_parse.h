// Line parser for the LEMI-424 logger's own text files.
//
// One record a line, blank-separated: year month day hour minute second,
// Bx By Bz (nT), TE TH (degC), E1..E4 (mV), battery (V) -- 16 fields -- and,
// from loggers with GPS, elevation (m), latitude ddmm.mmmmm N|S, longitude
// dddmm.mmmmm E|W, satellites, fix quality, time difference -- 24 fields.
#ifndef QUILLON_LEMI424_LEMI424_PARSE_H
#define QUILLON_LEMI424_LEMI424_PARSE_H

#include <cstdint>

namespace lemi424 {

// Measured values of a record, in channel order.
enum { bx, by, bz, te, th, e1, e2, e3, e4, battery, n_values };

struct record {
    std::int64_t time = 0;   // seconds since 1970-01-01 00:00:00 UTC
    float value[n_values]{}; // each the text correctly rounded to single precision
    bool has_gps = false;    // the line has the 24-field form
    int satellites = 0;      // meaningful with has_gps only, as the rest below
    int fix = 0;             // fix quality: 0 no fix, 1 and above a fix
    double height = 0;       // elevation in metres
    double latitude = 0;     // decimal degrees, north positive
    double longitude = 0;    // decimal degrees, east positive
    double time_difference = 0;

    // A GPS position that can be used: the 24-field form with a fix.
    bool valid_fix() const { return has_gps && fix >= 1; }
};

// Why a line was not taken.
enum class line_status {
    ok,
    blank,  // nothing but white space
    width,  // neither 16 nor 24 fields
    number, // a field that is not the number or letter it must be
    date,   // a date or time of day that does not exist
};

// Parses one line (without its line feed; a trailing carriage return is white
// space). r holds the record when the result is ok, and is unspecified
// otherwise.
//
// Lines in the logger's own fixed column layout take a fast path: the logger
// pads every field to a fixed width and ends each line with a blank, so a
// 24-field line is 151 characters (the columns below; each width counts the
// blank in front of the field) and a 16-field line is its first 109 followed
// by the blank, 110 characters; either may end in a carriage return.
//
//   col  0 year(4) 5 month(2) 8 day(2) 11 hour(2) 14 minute(2) 17 second(2)
//       19 Bx %10.3f  29 By %10.3f  39 Bz %10.3f  49 TE %7.2f  56 TH %7.2f
//       63 E1 %10.3f  73 E2 %10.3f  83 E3 %10.3f  93 E4 %10.3f  103 battery %6.2f
//      109 elevation %7.1f  116 latitude %11.5f  127 blank  128 N|S
//      129 longitude %12.5f  141 blank  142 E|W  143 satellites %3d  146 fix %2d
//      148 time difference %2d  150 blank
//
// Every byte is checked against that padded template -- each column starts
// with a blank; a number is right-aligned: blanks, '-' right before its
// digits (not in the angles), at least one digit, the point where the format
// puts it, all the decimals; the letters in either case -- and the digits are
// read at their offsets. Anything else (another width, a tab, an exponent, a
// longer time difference, ...) and every line the general parser would
// refuse go to the general parser, which answers for them. The answer is the
// same either way, to the bit.
line_status parse_line(const char* begin, const char* end, record& r);

// The status and, when it is ok, the time that parse_line gives for the line,
// for a first pass that only counts and sorts lines: the measured values are
// not converted where the line proves them valid numbers (a line in the fixed
// column layout does), so this costs less than parse_line. time is unchanged
// unless the result is ok.
line_status check_line(const char* begin, const char* end, std::int64_t& time);

// The fast path of parse_line alone: true with the record (as parse_line
// gives it) when the line is in the fixed column layout and parse_line would
// take it; false for anything else, r then unspecified -- including lines the
// general parser still accepts, and lines in the layout with an impossible
// date, which the general parser refuses with the reason. For tests and
// benchmarks.
bool parse_fixed_columns(const char* begin, const char* end, record& r);

// The same in two plain passes (split into fields, then read each): what
// parse_line answers whenever its one-pass form meets anything unusual, and
// what tests and the fuzzer hold it against.
line_status parse_line_reference(const char* begin, const char* end, record& r);

// Short English text for a status, as used in the importer's summary.
const char* status_text(line_status s);

// Decimal number scanners used by parse_line. They accept an optional sign
// ('-' or '+'), digits with an optional decimal point, and an optional
// exponent, and nothing else ("nan", "inf" are refused); the whole token must
// be consumed. The result is the text correctly rounded to the target type.
bool scan_float(const char* begin, const char* end, float& out);
bool scan_double(const char* begin, const char* end, double& out);

// Days since 1970-01-01 of a proleptic Gregorian date, and back, through the
// date library (DT::absDay, DT::dmyDate): for the dates a line can hold.
std::int64_t days_from_civil(int year, int month, int day);
void civil_from_days(std::int64_t days, int& year, int& month, int& day);

} // namespace lemi424

#endif
