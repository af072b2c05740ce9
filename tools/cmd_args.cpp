/*
 * Splits a subcommand's arguments into positional ones and options checked against a table, and
 * words the messages that go with them. parse_args fills a parsed_args, which get then searches.
 * For an option missing from the table, unknown_option builds the error text and asks nearest_name
 * for a hint, which ranks the known names by slip_distance. The printing functions return an exit
 * status, so a subcommand can return their result directly.
 */
#include "tools/cmd_args.h"

#include <algorithm>
#include <cstdio>

namespace bt {

const std::string* parsed_args::get(std::string_view name) const
{
    // The search runs to the end so that a later match replaces an earlier one: after --a=1 --a=2
    // the result points at "2". The pointer leads into options and holds only until that vector
    // changes.
    const std::string* v = nullptr;
    for (const auto& o : options)
        if (o.first == name) v = &o.second;
    return v;
}

bool parse_args(const bvxtool_args& args, const std::vector<option_spec>& known, parsed_args& out,
                std::string& err)
{
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is too short for an option and stays positional.
        if (options_end || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            out.help = true;
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const option_spec* s = nullptr;
        for (const auto& o : known)
            if (name == o.name) s = &o;
        if (s == nullptr || name.size() < 3 || name[1] != '-') {
            err = unknown_option(name, known);
            return false;
        }
        if (!s->has_value) {
            if (eq != std::string::npos) {
                err = "option " + name + " takes no value";
                return false;
            }
            out.options.emplace_back(name, std::string());
        } else if (eq != std::string::npos) {
            out.options.emplace_back(name, a.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even with leading dashes; ++i
            // keeps the loop from reading it a second time.
            out.options.emplace_back(name, args[++i]);
        } else {
            err = "option " + name + " needs a value";
            return false;
        }
    }
    return true;
}

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Optimal-string-alignment distance of a and b (letters in any case); stops
// counting past limit (returns limit + 1 then).
std::size_t slip_distance(std::string_view a, std::string_view b, std::size_t limit)
{
    const std::size_t n = a.size(), m = b.size();
    // Each letter of difference in length costs at least one insertion or deletion, so the table
    // need not be filled.
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    // Three rows of the table: two back (for a swap), one back, this one.
    std::vector<std::size_t> back2(m + 1), back(m + 1), row(m + 1);
    for (std::size_t j = 0; j <= m; ++j) back[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = i;
        std::size_t least = row[0];
        for (std::size_t j = 1; j <= m; ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            std::size_t d = std::min({back[j] + 1, row[j - 1] + 1, back[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                d = std::min(d, back2[j - 2] + 1);
            row[j] = d;
            least = std::min(least, d);
        }
        // No later row can come back within the limit. A swap does reach two rows back, but from a
        // value d there the row between already holds at most d + 1.
        if (least > limit) return limit + 1;
        // Afterwards back2 holds the previous row, back the one just filled, and row the oldest,
        // free to be overwritten. That is why the result is read from back.
        std::swap(back2, back);
        std::swap(back, row);
    }
    return std::min(back[m], limit + 1);
}

} // namespace

std::string nearest_name(std::string_view word, const std::vector<std::string>& names)
{
    // An option's dashes are no letters of its name.
    const std::size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
    // The beginning of a longer name ("import") means that name, or none
    // when it begins several: it is no slip for a name just as near.
    if (letters >= 3) {
        std::string only;
        int begun = 0;
        for (const std::string& n : names)
            if (n.size() > word.size() && n.starts_with(word) && begun++ == 0) only = n;
        // Several candidates give no hint at all, rather than falling through to the distance
        // search.
        if (begun > 0) return begun == 1 ? only : "";
    }
    const std::size_t limit = letters <= 4 ? 1 : letters <= 8 ? 2 : 3;
    std::string best;
    std::size_t best_d = limit + 1;
    for (const std::string& n : names) {
        const std::size_t d = slip_distance(word, n, limit);
        // The strict comparison with best_d keeps the first of equals. The one with letters
        // rejects a word changed throughout: "x" against "y" has distance 1, which is not below 1.
        if (d < best_d && d < letters) {
            best_d = d;
            best = n;
        }
    }
    return best;
}

std::string unknown_option(const std::string& name, const std::vector<option_spec>& known)
{
    std::vector<std::string> names;
    for (const option_spec& o : known) names.emplace_back(o.name);
    names.emplace_back("--help");
    const std::string near = nearest_name(std::string_view(name).substr(0, name.find('=')), names);
    return "unknown option " + name + (near.empty() ? "" : "; did you mean '" + near + "'?");
}

int usage_error(const char* sub, const std::string& msg, const char* /*usage*/)
{
    // Flushed first so that output already printed comes before the message when both streams
    // share a terminal or file.
    std::fflush(stdout);
    std::fprintf(stderr, "bvxtool %s: %s\nsee 'bvxtool %s --help'\n", sub, msg.c_str(), sub);
    return 2;
}

int print_help(const char* usage)
{
    std::fputs(usage, stdout);
    // Buffered text may meet a write error only when flushed, so the status is settled after that.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int fail(const char* sub, const std::string& what, const std::string& reason)
{
    std::fflush(stdout);
    std::fprintf(stderr, "bvxtool %s: %s: %s\n", sub, what.c_str(), reason.c_str());
    return 1;
}

int fail(const char* sub, const std::string& line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "bvxtool %s: %s\n", sub, line.c_str());
    return 1;
}

} // namespace bt
