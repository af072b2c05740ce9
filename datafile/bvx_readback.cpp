/*
 * Checks names, texts and dates for a header, and words the status of a failed open. Both name
 * checks split a path at its separators and hand the pieces to bvx_text_problem, which returns the
 * first fault it meets, or nullptr. No state is kept between calls.
 */
#include "datafile/bvx_readback.h"

#include <string>

#include "datafile/bvx_status.h"

namespace {

// bvx_name_problem recognises this reason by its address, so bvx_text_problem must return this
// very pointer. Thus "AB /CD" passes, while "AB/ CD" fails on its second part.
const char* const ends_with_blank = "it ends with a blank";

} // namespace

const char* bvx_name_problem(std::string_view name)
{
    // Each part after a "/" or "\" may begin a base name; the last one is
    // followed by more ("_YYYYMMDD"), so a blank may end a part.
    for (;;) {
        const std::size_t cut = name.find_first_of("/\\");
        const char* why = bvx_text_problem(name.substr(0, cut));
        if (why != nullptr && why != ends_with_blank) return why;
        if (cut == std::string_view::npos) return nullptr;
        // After a final separator an empty part remains, which passes and ends the loop.
        name.remove_prefix(cut + 1);
    }
}

const char* bvx_text_problem(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case ' ':
            if (i == 0) return "it begins with a blank";
            if (text[i - 1] == ' ') return "it holds two blanks in a row";
            break;
        case '\t':
            return "it holds a tab";
        case '\n':
        case '\r':
            return "it holds a line break";
        case '\v':
        case '\f':
            return "it holds a vertical tab or form feed";
        default:
            break;
        }
    }
    // A lone blank is already reported above as a leading one, so bvx_name_problem refuses it too.
    if (!text.empty() && text.back() == ' ') return ends_with_blank;
    return nullptr;
}

const char* bvx_dataset_name_problem(std::string_view path)
{
    const std::size_t cut = path.find_last_of("/\\");
    const std::string_view base = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return "it names no data set";
    return bvx_text_problem(base);
}

bool bvx_date_readable(const DT::date& d)
{
    if (d.us < 0) return false;
    // The header holds getstr(6), and the reader parses it with set.
    DT::date back;
    // A text that parses to a different time is refused like one that does not parse.
    return back.set(d.getstr(6)) && back.us == d.us;
}

const char* bvx_header_problem(int status)
{
    switch (status) {
    case BVX_HEADER_SHORT:
    case BVX_HEADER_BZ2:
    case BVX_HEADER_UNKNOWN_TYPE:
    case BVX_MALFORMED:
    case BVX_FILE_MISMATCH:
    case BVX_ZERO_SAMPLING:
    case BVX_REPLACED:
        return bvx_status_text(status);
    default:
        return nullptr;
    }
}
