// quillon INPUT_DIR OUTPUT_DIR STATION: converts every LEMI-424 day file of
// INPUT_DIR into a BVX data set in OUTPUT_DIR.
#include <cstdio>

#include "converter/quillon.h"

int main(int argc, char** argv)
{
    return quillon::run(argc, argv, stdout, stderr);
}
