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
// False with a message in err for an unknown option (with the nearest known
// one when it is close, see unknown_option) or a missing value.
bool parse_args(const bvxtool_args& args, const std::vector<option_spec>& known, parsed_args& out,
                std::string& err);

// The name among names nearest to word, for a "did you mean" hint, or ""
// when none is near enough to be a likely slip of the keyboard. A word of 3
// or more letters (not counting an option's leading dashes) that begins a
// longer name gets that name, or "" when it begins several. Otherwise near
// is by the optimal-string-alignment distance (insertions, deletions,
// substitutions and swaps of two neighbours, each 1), letters in any case,
// less than the word's letters and at most 1 for a word of up to 4 letters,
// 2 up to 8, 3 beyond. Among names equally near, the first.
std::string nearest_name(std::string_view word, const std::vector<std::string>& names);
// "unknown option NAME", and "; did you mean 'OPTION'?" for the nearest of
// known (and --help) to NAME up to a '=' when one is near.
std::string unknown_option(const std::string& name, const std::vector<option_spec>& known);

// Prints "bvxtool SUB: msg" and "see 'bvxtool SUB --help'" on standard
// error, two lines whatever the message; returns 2. The usage text is not
// printed (it would scroll the message away); the argument stays for the
// callers that hand it.
int usage_error(const char* sub, const std::string& msg, const char* usage = nullptr);
// Prints the usage text on standard output; returns 0 (or 1 when it cannot).
int print_help(const char* usage);
// Prints "bvxtool SUB: what: reason" on standard error; returns 1.
int fail(const char* sub, const std::string& what, const std::string& reason);
// Prints "bvxtool SUB: line" (a library's one-line message) on standard
// error; returns 1.
int fail(const char* sub, const std::string& line);

} // namespace bt

#endif
