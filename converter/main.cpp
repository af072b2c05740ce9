// quillon INPUT_DIR OUTPUT_DIR STATION: converts every LEMI-424 day file of
// INPUT_DIR into a BVX data set in OUTPUT_DIR.
#include <cstdio>
#include <exception>
#include <new>

#include "converter/quillon.h"
#include "datafile/bvx_place.h"

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM remove the work folder before the program ends.
    bvx_cleanup_on_signals();
    // Running out of memory (a huge day file) ends the run with one line and
    // status 1, never an abort; the run's objects are closed on the way out.
    try {
        return quillon::run(argc, argv, stdout, stderr);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("quillon: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "quillon: %s\n", e.what());
    }
    return 1;
}
