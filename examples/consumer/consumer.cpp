// Writes a tiny data set with the installed libraries and prints its start
// time: proof that the installed headers, libraries and package files work.
// The headers can be named either way; QUILLON_PREFIXED_INCLUDES picks the
// spelling with the package's own folder.
#include <cstdio>
#include <string>

#ifdef QUILLON_PREFIXED_INCLUDES
#include <quillon/datafile/bvx.h>
#include <quillon/datetime/dts.h>
#else
#include "datafile/bvx.h"
#include "datetime/dts.h"
#endif

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : "consumer";
    bvx set;
    if (!set.create(path)) {
        std::fprintf(stderr, "consumer: cannot create %s.bvx\n", path.c_str());
        return 1;
    }
    set.date.set("9.3.2020 12:00:00");
    set.site = "consumer";
    chan* c = set.add(1, 3, 0);
    c->name = "X";
    c->unit = "nT";
    const double v[3] = {1.5, 2.5, 3.5};
    if (set.write(1, 3, v) != 0 || !set.close(0)) {
        std::fprintf(stderr, "consumer: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s.bvx starting %s\n", path.c_str(), set.date.getstr(0).c_str());
    return 0;
}
