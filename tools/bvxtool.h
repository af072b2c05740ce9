// bvxtool's subcommands. Each takes the arguments after the subcommand's name
// and returns the process exit status (0 success, 1 failure, 2 wrong usage).
#ifndef QUILLON_TOOLS_BVXTOOL_H
#define QUILLON_TOOLS_BVXTOOL_H

#include <string>
#include <vector>

using bvxtool_args = std::vector<std::string>;

int cmd_info(const bvxtool_args& args);
int cmd_check(const bvxtool_args& args);
int cmd_export(const bvxtool_args& args);
int cmd_plot(const bvxtool_args& args);
int cmd_coverage(const bvxtool_args& args);
int cmd_import_lemi424(const bvxtool_args& args);
int cmd_import_iaga2002(const bvxtool_args& args);
int cmd_filter(const bvxtool_args& args);

#endif
