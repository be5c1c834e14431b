#include "imaging/FireMeasures.h"
