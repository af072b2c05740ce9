#include "tools/bvxtool.h"

#include <cstdio>

int cmd_import_lemi424(const bvxtool_args&)
{
    std::fputs("bvxtool import-lemi424: not available yet\n", stderr);
    return 1;
}
