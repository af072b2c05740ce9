#include "converter/quillon.h"
