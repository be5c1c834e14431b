#include "session/Recognition.h"
