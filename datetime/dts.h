// DT: microsecond time stamps and durations, proleptic Gregorian calendar
// arithmetic, and the text forms of both.
//
// A DT::date counts microseconds since 1 March of year 0, 00:00:00 (no time
// zone, no leap seconds); a negative value means "unset" and a failed parse
// leaves -1. A DT::time is a duration in microseconds, 0 after a failed parse.
// The calendar conversions work on a "broken-down date": seven ints holding
// day, month, year, hour, minute, second and microsecond, in that order.
//
// Nothing here throws (except std::bad_alloc from strings) or prints.
#ifndef QUILLON_DATETIME_DTS_H
#define QUILLON_DATETIME_DTS_H

#include <cstdint>
#include <string>

namespace DT {

// Month names, index 0 = January; the parser compares three letters of them
// without regard to case.
extern const char* const mon[12];
// pwd[k-1] reduces a microsecond count to its first k digits (k = 1..6).
extern const int pwd[6];
// rnd[k] is half a unit of the k-th fraction digit in microseconds (k = 0..5).
extern const int rnd[6];

// Day number (days since 1 March of year 0) of f[0] day, f[1] month, f[2] year.
int absDay(const int* f);
// The same from separate day, month and year.
int absDay(int day, int month, int year);
// Writes f[0] day, f[1] month, f[2] year of day number n (n >= 0).
void dmyDate(int* f, int n);
// Day of the year (1 = 1 January).
int relDay(int day, int month, int year);
// Day and month of the n-th day of the year (n wraps around within the year).
void dmDate(int n, int year, int& day, int& month);
// Number of days in a month (1..12) of a year.
int lMonth(int month, int year);

// Reads the run of decimal digits at text[pos] (after white space when skip is
// true) and leaves pos after it. -1 when there is no digit there, and also
// when the digits do not fit in a 32-bit int (pos still moves past them).
int ird(int& pos, const char* text, bool skip);
// pos stands on a decimal point: reads the digits after it and returns the
// fraction in microseconds, to the nearest microsecond (at most 1000000).
int frd(int& pos, const char* text);
// Parses a whole date-time text into the broken-down date f.
bool setDate(int* f, const char* text);
// Formats a broken-down date as DD.MM.YYYY hh:mm:ss with n (0..6) fraction
// digits, truncated.
std::string getDate(const int* f, int n);

class date {
public:
    std::int64_t us = -1;

    // Parses a date-time text; false (and us = -1) when it does not parse,
    // false as well when the value is negative or beyond the 32-bit minute
    // count (after 24 March 4083 02:07:59.999999).
    bool set(const std::string& text);
    // Sets the value from a broken-down date without any check.
    void setnc(const int* f);
    // Splits the value into a broken-down date without testing for unset.
    void getnc(int* f) const;
    // Formatters with n fraction digits: get/getstr truncate, rget/rgetstr
    // round the last digit (halves up). get/rget return false and leave out
    // alone for an unset date; getstr/rgetstr return "" for it.
    bool get(std::string& out, int n) const;
    std::string getstr(int n) const;
    bool rget(std::string& out, int n) const;
    std::string rgetstr(int n) const;
};

class time {
public:
    std::int64_t us = 0;

    // Parses a duration such as "1s", "1d 2h 3m 4.5s"; false (and us = 0) when
    // it does not parse or does not fit in 64-bit microseconds.
    bool set(const std::string& text);
    // The unit form ("1d 2h 3m 4.5s", "0s"), which set reads back.
    std::string get() const;
    // The clock form "days h:m:s.fraction" with n fraction digits, rounded.
    std::string rgetstr(int n) const;
};

} // namespace DT

#endif
