// Importing the LEMI-424 logger's own text files into data sets.
//
// The files. The logger writes one record a line (see lemi424_parse.h for
// the fields: 16 of them, or 24 from a logger with GPS) and names each file
// after its first record's time, YYYYMMDDhhmm.TXT, starting a new file at
// least once a day and whenever it restarts. Folders given as input are
// read for files so named; files given by name are read whatever their
// name. Lines that hold no record are counted by reason and skipped.
//
// Order. A record is placed by the time on its own line, never by the name
// or order of its file. Files are ranked by their first record's time, then
// by path. When two records fall on one second, an identical one is merged
// and a different one is a conflict that the file of higher rank wins;
// within one file the later line wins.
//
// Days. Records are assembled one UTC day at a time, a slot per second, so
// memory holds a few days whatever the span. The head of every file, up to
// its first record, gives the file's rank. For data sets of a day each, the
// files are then read once each, in rank order, and every day is written as
// soon as the reading has passed it (the days before both the record being
// read and the next file's first record): where each file's lines are in
// time order and each file begins where the ones before it left off, every
// byte is read once and every day written once. A record for a day already
// written (a clock that stepped back, files that overlap), or let go
// because more days were in hand than four, marks that day to be built
// again, from its runs in all files, once everything is read ("writing days
// again"), and its data set is replaced. For that, the reading notes the
// runs of consecutive lines whose records fall on one day (byte range and
// first line number). A file that changes day more often than a few
// thousand times (lines that go back and forth between days) keeps its
// records from there on aside instead: they are written out day by day into
// a file without a name in a work folder of the output folder
// (lemi424_spill.h), so the index stays small whatever the input, and every
// day they fall on is built again from them. So every
// byte of the input is read at most twice whatever the order of the lines:
// once in rank order, and again from its file or as its record kept aside
// for a day built again.
// A span is judged before anything is written, so it is read twice: a first
// reading ("indexing") counts and checks the lines and notes the runs, the
// records kept aside, and the span's ends; then each day, earliest first, is
// assembled from its runs in rank order and line order ("writing days").
// With several jobs, files are read, and days assembled again, on that many
// threads at once while one thread assembles and writes the days in order;
// the data sets and figures are the same byte for byte whatever the number
// of jobs.
//
// Output. One data set per UTC day, named STATION_YYYYMMDD, or one for the
// whole span, STATION_YYYYMMDD[-YYYYMMDD], with the ten measured values as
// "f4" channels (X Y Z in nT, TE TH in degC, E1..E4 in mV, battery in V)
// and the seconds without a record as missing values. The data sets are
// made in a work folder inside the output folder and put in place whole
// (datafile/bvx_place.h), so a run that fails or is stopped leaves every
// data set as it was or complete.
//
// Position. From the records with a GPS fix (24-field lines with fix
// quality 1 or more) of a data set, the header takes the median latitude and
// longitude (6 decimals) and height (at least 1 decimal); the median is
// exact (the middle value, or the mean of the two middle ones).
#ifndef QUILLON_LEMI424_LEMI424_H
#define QUILLON_LEMI424_LEMI424_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lemi424/lemi424_parse.h"

namespace lemi424 {

constexpr std::int64_t day_seconds = 86400;

// Day number (days since 1970-01-01) of a time in seconds since 1970.
std::int64_t day_of(std::int64_t t);
// "2020-10-04 00:00:05"
std::string time_text(std::int64_t t);
// "20201004"
std::string day_stamp(std::int64_t day);

// A file named as the logger names them: YYYYMMDDhhmm.TXT, any case of TXT.
bool logger_name(const char* name);

// A count and where (file and line) it first happened.
struct tally {
    std::int64_t count = 0;
    std::string first;
    void add(const std::string& where)
    {
        if (count++ == 0) first = where;
    }
};

// What the import met in the input.
struct stats {
    std::int64_t lines = 0; // lines with anything on them
    tally skipped[5];       // lines that hold no record, by line_status
    tally too_long;         // lines longer than the read buffer (1 MiB)
    tally backwards;        // a record earlier than the one before it in its file
    std::int64_t merged = 0;
    std::int64_t conflicts = 0;
    std::vector<std::string> conflict_examples; // the first three
    std::int64_t skipped_total() const;
};

// A day of the output.
struct day_report {
    std::int64_t first = -1, last = -1; // times of the first and last record
    std::int64_t records = 0;
    std::int64_t missing = 0; // seconds without a record
    std::string dataset;      // the data set it went into
};

// Told how the import goes, for a progress display, one call at a time
// (from the reading threads and the writing one). begin() comes once, with
// the input's files and bytes; then, for a span only, indexing(), which
// says that the first reading only indexes the files and every day is
// built in a second one. In the first reading, read() counts the input's
// bytes as they are read, each byte once, file_indexed() comes for each
// file read through, and (a data set a day) day_written() for each day
// written as the reading passes it. writing() comes when a second reading
// begins, with the days it builds and the bytes it reads (records again,
// from their files or as the records kept aside, counted by the input
// bytes they stand for): for a span every day, for data sets of a day only
// the days that a file went back to. Then read() counts those bytes, and
// day_written() comes for each of those days. A display tells the
// readings apart by writing(), so that no byte counts twice against the
// input's size.
class observer {
public:
    virtual ~observer() = default;
    virtual void begin(std::size_t files, std::int64_t bytes) = 0; // the input's
    virtual void indexing() {}
    virtual void read(std::int64_t bytes) = 0;
    virtual void file_indexed() = 0;
    virtual void writing(std::size_t /*days*/, std::int64_t /*bytes*/) {}
    virtual void day_written() {}
};

constexpr std::int64_t default_max_span_days = 367;

struct import_options {
    std::vector<std::string> inputs; // files, or folders of YYYYMMDDhhmm.TXT files
    std::string out;                 // an existing folder
    std::string station;             // names the data sets; checked by the caller
    bool day_files = true;           // one data set a day, else one for the span
    // With day_files false: a span from the first to the last record longer
    // than this many days is refused before anything is written.
    std::int64_t max_span_days = default_max_span_days;
    int jobs = 1;                 // threads that read (1: all in the calling one)
    observer* progress = nullptr; // may be null
};

struct import_result {
    bool ok = false;
    // Why it failed: message lines in order (empty when ok).
    std::vector<std::string> errors;
    // Every file was read and none held a record (nothing written); st and
    // empty_files then tell what the input held.
    bool no_records = false;
    std::size_t files = 0;
    stats st;
    std::vector<std::string> empty_files; // paths of the files without a record
    std::map<std::int64_t, day_report> days;
    std::vector<std::string> written; // names of the data sets put in place
    std::int64_t span_samples = 0;    // samples of the span's data set
};

// Imports the input into data sets in options.out.
import_result import_files(const import_options& options);

} // namespace lemi424

#endif
