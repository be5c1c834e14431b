#include "imaging/EdgeDetector.h"
