// Escaping text for XML, JSON and CSV output.
#ifndef QUILLON_TOOLS_CMD_ESCAPE_H
#define QUILLON_TOOLS_CMD_ESCAPE_H

#include <string>
#include <string_view>

namespace bt {

std::string xml_escape(std::string_view s);  // also drops bytes XML cannot hold
std::string json_escape(std::string_view s); // without the quotes
std::string csv_field(std::string_view s);   // quoted when needed

} // namespace bt

#endif
