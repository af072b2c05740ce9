// quillon: converts the LEMI-424 day files of a directory into BVX data sets.
//
// The driver's utilities (slash, read_dir, read, spliter, str2double,
// to_dt_bvx), the record-time scanner and the per-file conversion live here as
// a small library, so that tests, benchmarks and fuzz targets call them
// directly; the program's main only hands its arguments to run().
#ifndef QUILLON_CONVERTER_QUILLON_H
#define QUILLON_CONVERTER_QUILLON_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datetime/dts.h"

class bvxstage;

namespace quillon {

// Program identity shown by the banner.
extern const char* const program_name;    // "quillon"
extern const char* const program_version; // the project's version, "1.0.0"
extern const char* const program_date;    // "2020-03-09"

// The path with one "/" appended unless it already ends with one ("" -> "/").
std::string slash(const std::string& path);

// Names of the entries of directory dir that are exactly 12 characters long
// and end in "DAT" or "dat", in the order the system lists them. Empty when
// the directory cannot be opened; the second form also tells why (errno, or 0
// when it could be listed).
std::vector<std::string> read_dir(const std::string& dir);
std::vector<std::string> read_dir(const std::string& dir, int& error);

// Loads a text file as its lines: split at "\n" (dropped), everything else
// kept (a "\r" stays); a final "\n" yields one more, empty, line and an empty
// file one empty line. A read error after opening ends the list where it got
// to. False (lines empty) when the file cannot be opened or is neither a
// regular file nor a folder (opened without blocking, never read).
bool read(const std::string& path, std::vector<std::string>& lines);

// The white-space separated tokens of a line (blank, \t, \n, \v, \f, \r).
std::vector<std::string> spliter(const std::string& line);

// A decimal number as formatted stream input reads it in the POSIX locale:
// leading white space skipped, optional sign, digits with at most one ".",
// an exponent only after a digit; the rest of the text is ignored. The
// nearest double; 0 when the leading part does not convert as a whole (no
// digit, or "e" without exponent digits), +-DBL_MAX beyond the double range.
double str2double(std::string_view text);
// The same without the quick path for short decimals: every number through
// std::from_chars. What str2double is held against in tests and fuzzing.
double str2double_reference(std::string_view text);

// "day.month.year hour:minute:second", the parts joined as given.
std::string to_dt_bvx(const std::string& year, const std::string& month, const std::string& day,
                      const std::string& hour, const std::string& minute,
                      const std::string& second);

// Record times of one day file: what DT::date::set gives for
// to_dt_bvx(year, month, day, hour, minute, second), without building and
// parsing the text for the usual token shapes.
class day_clock {
public:
    // year, month and day are the texts taken from the file name.
    void reset(std::string_view year, std::string_view month, std::string_view day);
    std::int64_t time(std::string_view hour, std::string_view minute, std::string_view second)
    {
        if (quick_ && hour.size() == 2 && minute.size() == 2 && second.size() == 2) {
            // The usual spelling, two digits each, decided here at once.
            const unsigned h1 = static_cast<unsigned char>(hour[0]) - 48u;
            const unsigned h2 = static_cast<unsigned char>(hour[1]) - 48u;
            const unsigned m1 = static_cast<unsigned char>(minute[0]) - 48u;
            const unsigned m2 = static_cast<unsigned char>(minute[1]) - 48u;
            const unsigned s1 = static_cast<unsigned char>(second[0]) - 48u;
            const unsigned s2 = static_cast<unsigned char>(second[1]) - 48u;
            const unsigned h = h1 * 10 + h2, m = m1 * 10 + m2, s = s1 * 10 + s2;
            if (((h1 > 9) | (h2 > 9) | (m1 > 9) | (m2 > 9) | (s1 > 9) | (s2 > 9)) == 0 && h <= 23 &&
                m <= 59 && s <= 59)
                return base_ + ((h * 60 + m) * 60 + s) * std::int64_t{1000000};
        }
        return any_time(hour, minute, second);
    }

    // The same for a time spelt "hh mm ss" at text, its digits already read.
    [[gnu::always_inline]] std::int64_t time(unsigned hour, unsigned minute, unsigned second,
                                             const char* text)
    {
        if (quick_ && hour <= 23 && minute <= 59 && second <= 59)
            return base_ + ((hour * 60 + minute) * 60 + second) * std::int64_t{1000000};
        return any_time(std::string_view(text, 2), std::string_view(text + 3, 2),
                        std::string_view(text + 6, 2));
    }

private:
    std::int64_t any_time(std::string_view hour, std::string_view minute, std::string_view second);

    std::string year_, month_, day_;
    std::string text_;       // scratch for the general path
    std::int64_t base_ = -1; // the day's midnight when the quick path applies
    bool quick_ = false;
    bool dead_ = false; // the date part itself is refused: every time is -1
};

// One record of a day file as the conversion reads it.
struct record_line {
    std::uint64_t line;   // 1-based, in the file
    std::int64_t time;    // as day_clock gives it (-1 when it does not parse)
    double value[3];      // X, Y, Z; a value that is not a number is the missing-value code
    unsigned not_numbers; // values of the record that are not numbers
};

// The records of a day file's text (its first line is never one), for the
// date parts year, month, day of its name, in file order: as the conversion
// reads them, or with reference by the plain way alone (every line cut into
// tokens, every number by str2double_reference), which the usual reading
// must match to the bit. For tests and fuzzing.
std::vector<record_line> read_records(std::string_view text, std::string_view year,
                                      std::string_view month, std::string_view day,
                                      bool reference = false);

// Converts the files of one run, one after another; holds the run
// parameters and the buffers that are reused from one file to the next.
class converter {
public:
    // in_dir and out_dir as given (slash is applied here); progress goes to
    // out, times and errors to err.
    converter(const std::string& in_dir, const std::string& out_dir, const std::string& station,
              std::FILE* out, std::FILE* err);
    ~converter();
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;

    // Converts in_dir + name into out_dir + station + "_" + stem. 0 when the
    // data set was written; otherwise the messages are out and the value is
    // the exit status the run ends with.
    int convert(const std::string& name);
    // Removes the work folder. The destructor does it too, but a failure
    // there (running out of memory) could only end the program.
    void close();

    const std::string& input_dir() const { return in_dir_; }

private:
    // Values that are not numbers in placed records, records left out, and
    // the 1-based line of the first case of each.
    struct tally {
        std::uint64_t not_numbers = 0, not_number_line = 0, left_out = 0, left_out_line = 0;
    };
    void report_left_out(const tally& t);
    bool put_stage_failure(const bvxstage& stage, int e);

    struct buffers;
    std::string in_dir_, out_dir_, station_;
    std::FILE* out_;
    std::FILE* err_;
    std::unique_ptr<buffers> buf_;
};

// The station-name check of the program: 0 when a data set named after
// station reads back from its header; else one line naming the reason on err
// and the exit status 2.
int check_station(const std::string& station, std::FILE* err);

// The whole program: --help and --version, argument check, directory scan,
// every file in turn in byte order of the names.
// Returns the exit status.
int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// Notes what the run does now ("listing", "reading", "writing") and on which
// folder or file, for the line of an unexpected failure (run_guarded).
void doing(const char* operation, const std::string& file);

// The program's main: body (run) behind a last resort. An exception that
// escapes it ends the run with status 1 and one line on err (out is flushed
// first): "quillon: out of memory" when memory ran out (a huge day file),
// else "quillon: unexpected internal error while OPERATION FILE" as doing()
// noted last; never the exception's own text, which tells a user nothing.
using program = int (*)(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
int run_guarded(program body, int argc, const char* const* argv, std::FILE* out, std::FILE* err);

} // namespace quillon

#endif
