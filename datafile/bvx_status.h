// Status values of the data-file library, by name, and their words.
//
// Every object of the library reports through its int `status`: 0 sound, 1
// closed, a positive value a failure that stays, a negative value a remark
// after which the object stays usable. A data set (ibvx, bvx) passes its
// channels' values up, so one table serves both. The numbers are those the
// library has always used; callers may rely on them.
#ifndef QUILLON_DATAFILE_BVX_STATUS_H
#define QUILLON_DATAFILE_BVX_STATUS_H

#include <string>

class ibvx;
class chan;

enum bvx_status_value : int {
    BVX_OK = 0,                  // sound
    BVX_CLOSED = 1,              // closed: no data set, no channels
    BVX_NO_CHANNEL = 2,          // no channel with that number (write, rewrite)
    BVX_HEADER_UNREADABLE = 3,   // the header file cannot be opened for reading
    BVX_HEADER_SHORT = 4,        // the header file is shorter than the 8-byte type id
    BVX_HEADER_BZ2 = 5,          // header type #bvxBZ20, which is not handled
    BVX_HEADER_UNKNOWN_TYPE = 6, // no known type id
    BVX_HEADER_BZ2_UPDATE = 7,   // #bvxBZ20 met when opening for update
    BVX_DATA_UNREADABLE = 9,     // the data file cannot be opened (missing, not a regular file)
    BVX_ALREADY_OPEN = 10,       // chan::open asked when the channel was not fresh
    BVX_NO_SAMPLES = 11,         // the sample type has no binary width ("txt")
    BVX_DATA_IO = 14,            // placing, writing or reading in the data file failed
    BVX_RESET = 15,              // defaults set, nothing read or written yet
    BVX_CREATE_FAILED = 16,      // the header file (or the data set) cannot be created
    BVX_HEADER_WRITE = 17,       // the header file cannot be written
    BVX_MALFORMED = 18,          // malformed header text
    BVX_FILE_MISMATCH = 19,      // the header's file entry does not name its own file
    BVX_ZERO_SAMPLING = 20,      // sampling interval zero
    BVX_CHANNEL_MALFORMED = 21,  // a malformed [channel] section
    BVX_CHANNEL_CODE = 22,       // a channel's code is none of chan::cod
    BVX_READ_ONLY = 25,          // chan::errase on a read-only channel
    BVX_REPLACED = 26,           // the data set was replaced or changed while it was open
    BVX_FRESH = -8,              // set up, data file not opened yet
    BVX_DROPPED = -13,           // values before the data file's first sample were dropped
    BVX_DUPLICATE_CHANNEL = -23, // a channel of that number is already there
    BVX_NO_SUCH_CHANNEL = -24,   // remove: no channel of that number
};

// The words for a status value, a short English phrase for a message
// ("malformed header text", "data file cannot be opened", ...), or nullptr
// for a value the library never sets.
const char* bvx_status_text(int status);

// Why a header failed to open, for a one-line message about its file
// (h.file + ".bvx"): for BVX_HEADER_UNREADABLE the file itself is looked at
// (the system's reason such as "No such file or directory", "is a directory",
// "not a regular file"), else bvx_status_text. err_no, when given, receives
// the errno value behind the reason (0 when none).
std::string bvx_header_failure(const ibvx& h, int* err_no = nullptr);

// Why reading a channel failed, for a one-line message about its data file
// (c.file): for BVX_DATA_UNREADABLE and BVX_DATA_IO the file is looked at as
// above ("is a directory, not a data file" for a folder), else
// bvx_status_text. err_no as above.
std::string bvx_channel_failure(const chan& c, int* err_no = nullptr);

#endif
