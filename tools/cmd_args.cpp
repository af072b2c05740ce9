#include "tools/cmd_args.h"

#include <cstdio>

namespace bt {

const std::string* parsed_args::get(std::string_view name) const
{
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
            err = "unknown option " + name;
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
            out.options.emplace_back(name, args[++i]);
        } else {
            err = "option " + name + " needs a value";
            return false;
        }
    }
    return true;
}

int usage_error(const char* sub, const std::string& msg, const char* usage)
{
    std::fprintf(stderr, "bvxtool %s: %s\n%s", sub, msg.c_str(), usage);
    return 2;
}

int print_help(const char* usage)
{
    std::fputs(usage, stdout);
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
