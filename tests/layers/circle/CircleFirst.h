#pragma once
// A fixture of the include-circle scan (cmake/NoIncludeCircles.cmake), never compiled: this
// module uses CircleSecond, whose source file uses this one.
#include "tests/layers/circle/CircleSecond.h"
