// quillon INPUT_DIR OUTPUT_DIR STATION: converts every LEMI-424 day file of
// INPUT_DIR into a BVX data set in OUTPUT_DIR.
#include <cstdio>

#include "converter/quillon.h"
#include "datafile/bvx_place.h"

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM remove the work folder before the program ends.
    bvx_cleanup_on_signals();
    return quillon::run_guarded(quillon::run, argc, argv, stdout, stderr);
}
