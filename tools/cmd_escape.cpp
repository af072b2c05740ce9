/*
 * Makes arbitrary bytes fit for XML, JSON and CSV, and shortens labels. The XML and JSON escapers
 * share one loop that checks UTF-8 and passes only ASCII characters to a format's own rules. CSV
 * quoting and clipping do not check the encoding.
 */
#include "tools/cmd_escape.h"

namespace bt {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_length(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
    const unsigned c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned min;
    // C0, C1 and F5 upwards cannot start a valid sequence. min is the smallest code point that
    // needs n bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    // Strips the length bits from the lead byte: for C3 A9 the mask is 1F, leaving 3, and the loop
    // then gives 3 << 6 | 29 = E9 (hex).
    unsigned cp = c & (0x7F >> n);
    for (std::size_t j = 1; j < n; ++j) {
        if ((b(i + j) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + j) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below 800 hex), surrogates and values past
    // Unicode's end.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // XML does not allow these two code points; JSON output loses them as well, since the check is
    // shared.
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

// Copies s keeping its valid UTF-8 sequences of two bytes or more; a byte
// that is not valid UTF-8 becomes `bad`, and single ASCII bytes go through
// `ascii`, which appends their escaped form.
template <class Ascii> std::string escape_utf8(std::string_view s, const char* bad, Ascii ascii)
{
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_length(s, i);
        if (n == 0) {
            r += bad;
            // Skips a single byte, so a valid character right after a broken one is still found.
            ++i;
        } else if (n > 1) {
            r.append(s.substr(i, n));
            i += n;
        } else {
            ascii(s[i++], r);
        }
    }
    return r;
}

} // namespace

std::string xml_escape(std::string_view s)
{
    return escape_utf8(s, "?", [](char c, std::string& r) {
        switch (c) {
        case '&':
            r += "&amp;";
            break;
        case '<':
            r += "&lt;";
            break;
        case '>':
            r += "&gt;";
            break;
        case '"':
            r += "&quot;";
            break;
        case '\'':
            r += "&apos;";
            break;
        default:
            // XML 1.0 has no way to write the other control characters, not even as references.
            r += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?'
                                                                                             : c;
        }
    });
}

std::string json_escape(std::string_view s)
{
    // The replacement is the six-character JSON escape, so it adds no raw bytes above ASCII.
    return escape_utf8(s, "\\ufffd", [](char c, std::string& r) {
        switch (c) {
        case '"':
            r += "\\\"";
            break;
        case '\\':
            r += "\\\\";
            break;
        case '\n':
            r += "\\n";
            break;
        case '\r':
            r += "\\r";
            break;
        case '\t':
            r += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
                r += buf;
            } else {
                r += c;
            }
        }
    });
}

std::string csv_field(std::string_view s)
{
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string r = "\"";
    for (const char c : s) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

std::string clip_text(std::string_view s, std::size_t max)
{
    if (s.size() <= max) return std::string(s);
    // Leaves room for the dots: with max 28 at most 25 bytes of text remain, fewer when the cut
    // would split a character.
    std::size_t n = max - 3;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n)) + "...";
}

} // namespace bt
