// Escaping text for XML, JSON and CSV output.
#ifndef QUILLON_TOOLS_CMD_ESCAPE_H
#define QUILLON_TOOLS_CMD_ESCAPE_H

#include <string>
#include <string_view>

namespace bt {

std::string xml_escape(std::string_view s);  // also drops bytes XML cannot hold
std::string json_escape(std::string_view s); // without the quotes
std::string csv_field(std::string_view s);   // quoted when needed
// At most max bytes (max >= 4) of s, cut at a character's start and ended
// with "..." when cut: for labels whose length a header decides.
std::string clip_text(std::string_view s, std::size_t max);

} // namespace bt

#endif
