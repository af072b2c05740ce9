#include "datafile/bvx.h"
