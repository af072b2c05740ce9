// Command-line arguments of bvxtool's subcommands and their messages: options
// before or after positional arguments, usage errors, help and failures.
#ifndef QUILLON_TOOLS_CMD_ARGS_H
#define QUILLON_TOOLS_CMD_ARGS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "tools/bvxtool.h"

namespace bt {

struct option_spec {
    const char* name; // "--format"
    bool has_value;   // takes the next argument (or "--name=value")
};

struct parsed_args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options; // in order given
    bool help = false;

    // The last value given for an option, or nullptr.
    const std::string* get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name) != nullptr; }
};

// Options may stand before or after positional arguments; "--" ends them.
// False with a message in err for an unknown option or a missing value.
bool parse_args(const bvxtool_args& args, const std::vector<option_spec>& known, parsed_args& out,
                std::string& err);

// Prints "bvxtool SUB: msg" and the usage text on standard error; returns 2.
int usage_error(const char* sub, const std::string& msg, const char* usage);
// Prints the usage text on standard output; returns 0 (or 1 when it cannot).
int print_help(const char* usage);
// Prints "bvxtool SUB: what: reason" on standard error; returns 1.
int fail(const char* sub, const std::string& what, const std::string& reason);
// Prints "bvxtool SUB: line" (a library's one-line message) on standard
// error; returns 1.
int fail(const char* sub, const std::string& line);

} // namespace bt

#endif
