#include "tools/cmd_doing.h"

#include <cstdio>
#include <exception>
#include <new>

namespace bt {

namespace {

// Only the main thread runs a subcommand's steps; the import's reading
// threads hand their exceptions to it.
const char* operation = "";
std::string file;

} // namespace

void doing(const char* what, const std::string& path)
{
    file = path; // first: when the copy fails, the note stays as it was
    operation = what;
}

int run_guarded(const char* name, int (*run)(const bvxtool_args&), const bvxtool_args& args)
{
    doing("reading the arguments", "");
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "bvxtool %s: out of memory\n", name);
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "bvxtool %s: unexpected internal error while %s%s%s\n", name,
                     operation, file.empty() ? "" : " ", file.c_str());
    }
    return 1;
}

} // namespace bt
