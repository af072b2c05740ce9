#include "datafile/bvx_readback.h"

#include <string>

const char* bvx_name_problem(std::string_view name)
{
    bool start = true; // at the start of the name or right after a separator
    char before = 0;
    for (char c : name) {
        switch (c) {
        case ' ':
            if (start) return "it begins with a blank";
            if (before == ' ') return "it holds two blanks in a row";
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
        start = c == '/' || c == '\\';
        before = c;
    }
    return nullptr;
}

bool bvx_date_readable(const DT::date& d)
{
    if (d.us < 0) return false;
    // The header holds getstr(6), and the reader parses it with set.
    DT::date back;
    return back.set(d.getstr(6)) && back.us == d.us;
}

const char* bvx_header_problem(int status)
{
    switch (status) {
    case 4:
        return "too short for a header (fewer than 8 bytes)";
    case 5:
        return "header type #bvxBZ20 is not supported";
    case 6:
        return "not a BVX header (unknown type id)";
    case 18:
        return "malformed header text";
    case 19:
        return "the header's file entry does not match its own name";
    case 20:
        return "sampling interval is zero";
    default:
        return nullptr;
    }
}
