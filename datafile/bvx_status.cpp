/*
 * Turns the status left in a header or channel object after a failure into a one-line reason for a
 * message. Most statuses map straight to a fixed text. For those that mean a file could not be
 * opened or read, the file system is asked first, since its answer is more specific. That look
 * happens when the message is built, not when the failure occurred, so it describes the path as it
 * is by then.
 */
#include "datafile/bvx_status.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "datafile/bvx.h"

// Gives nullptr for a status without a text, so a caller must test the result before making a
// string of it. Some statuses share a text, so the text does not identify the status.
const char* bvx_status_text(int status)
{
    switch (status) {
    case BVX_OK:
        return "no failure";
    case BVX_CLOSED:
        return "closed";
    case BVX_NO_CHANNEL:
        return "no channel of that number";
    case BVX_HEADER_UNREADABLE:
        return "cannot be opened for reading";
    case BVX_HEADER_SHORT:
        return "too short for a header (fewer than 8 bytes)";
    case BVX_HEADER_BZ2:
    case BVX_HEADER_BZ2_UPDATE:
        return "header type #bvxBZ20 is not supported";
    case BVX_HEADER_UNKNOWN_TYPE:
        return "not a BVX header (unknown type id)";
    case BVX_DATA_UNREADABLE:
        return "data file cannot be opened";
    case BVX_ALREADY_OPEN:
        return "the channel's data file was opened before";
    case BVX_NO_SAMPLES:
        return "channel has no binary samples (type txt)";
    case BVX_DATA_IO:
        return "data file is shorter than its header says, or cannot be read";
    case BVX_RESET:
        return "not set up";
    case BVX_CREATE_FAILED:
        return "cannot be created";
    case BVX_HEADER_WRITE:
        return "header file cannot be written";
    case BVX_MALFORMED:
        return "malformed header text";
    case BVX_FILE_MISMATCH:
        return "the header's file entry does not match its own name";
    case BVX_ZERO_SAMPLING:
        return "sampling interval is zero";
    case BVX_CHANNEL_MALFORMED:
        return "malformed channel section";
    case BVX_CHANNEL_CODE:
        return "a channel's sample type is none of u2, u3, u4, f4, txt";
    case BVX_READ_ONLY:
        return "the channel is open read-only";
    case BVX_REPLACED:
        return "the data set was replaced or changed while it was open; open it again";
    case BVX_FRESH:
        return "data file not opened yet";
    case BVX_DROPPED:
        return "values before the channel's first sample were dropped";
    case BVX_DUPLICATE_CHANNEL:
        return "a channel of that number is there already";
    case BVX_NO_SUCH_CHANNEL:
        return "no channel of that number";
    default:
        return nullptr;
    }
}

namespace {

// What the file system says of path: the errno text when it cannot be
// looked at, `folder` for a folder, "not a regular file" for anything else
// but a regular file, "" for a regular file.
std::string file_problem(const std::string& path, const char* folder, int* err_no)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, because later library calls may overwrite errno.
        const int e = errno;
        if (err_no != nullptr) *err_no = e;
        return std::strerror(e);
    }
    if (S_ISDIR(st.st_mode)) {
        if (err_no != nullptr) *err_no = EISDIR;
        return folder;
    }
    if (!S_ISREG(st.st_mode)) {
        // stat succeeded here, so there is no errno to pass on; ENODEV is set in its place.
        if (err_no != nullptr) *err_no = ENODEV;
        return "not a regular file";
    }
    return "";
}

// Never comes back empty: a status without a text yields `what` with the number, as in "header
// cannot be read (status N)".
std::string words(int status, const char* what)
{
    if (const char* t = bvx_status_text(status)) return t;
    return std::string(what) + " (status " + std::to_string(status) + ")";
}

} // namespace

std::string bvx_header_failure(const ibvx& h, int* err_no)
{
    // Cleared first, so a reason that does not come from the file system leaves 0 and not a stale
    // value.
    if (err_no != nullptr) *err_no = 0;
    if (h.status == BVX_HEADER_UNREADABLE) {
        std::string why = file_problem(h.file + ibvx::ext, "is a directory", err_no);
        // Empty means a regular file is there but did not open, for instance for lack of read
        // permission, which stat does not need. The general text is used then, and err_no stays 0.
        return why.empty() ? bvx_status_text(h.status) : why;
    }
    return words(h.status, "header cannot be read");
}

std::string bvx_channel_failure(const chan& c, int* err_no)
{
    if (err_no != nullptr) *err_no = 0;
    // A data file that is merely too short is still a regular file, so it passes the look below
    // and gets the status text.
    if (c.status == BVX_DATA_UNREADABLE || c.status == BVX_DATA_IO) {
        std::string why = file_problem(c.file, "is a directory, not a data file", err_no);
        if (!why.empty()) return why;
    }
    return words(c.status, "cannot be read");
}
