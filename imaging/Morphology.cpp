#include "imaging/Morphology.h"
