#include <cstdio>
#include <cstring>
#include <string>

#include "tools/bvxtool.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: bvxtool SUBCOMMAND ...\n", stderr);
        return 2;
    }
    bvxtool_args args(argv + 2, argv + argc);
    if (std::strcmp(argv[1], "import-lemi424") == 0) return cmd_import_lemi424(args);
    std::fprintf(stderr, "bvxtool: unknown subcommand: %s\n", argv[1]);
    return 2;
}
