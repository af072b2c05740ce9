// What a subcommand is doing and on which file, and the last resort that
// reports it. An exception nothing expects (a fault of bvxtool) must not show
// its own text, which tells a user nothing ("basic_string::substr: ..."):
// the subcommand ends with one line naming what it was doing on which file.
#ifndef QUILLON_TOOLS_CMD_DOING_H
#define QUILLON_TOOLS_CMD_DOING_H

#include <string>

#include "tools/bvxtool.h"

namespace bt {

// Notes what the running subcommand does now ("reading", "writing") and on
// which file; set as the work moves on, file by file (not sample by sample).
void doing(const char* operation, const std::string& file);

// Runs a subcommand and returns its status. An exception that escapes it
// ends it with status 1 and one line on standard error (standard output is
// flushed first): "bvxtool NAME: out of memory" when memory ran out, else
// "bvxtool NAME: unexpected internal error while OPERATION FILE".
int run_guarded(const char* name, int (*run)(const bvxtool_args&), const bvxtool_args& args);

} // namespace bt

#endif
