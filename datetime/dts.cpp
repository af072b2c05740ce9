#include "datetime/dts.h"
