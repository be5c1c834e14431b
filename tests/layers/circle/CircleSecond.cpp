// A fixture of the include-circle scan, never compiled (CircleFirst.h).
#include "tests/layers/circle/CircleFirst.h"
