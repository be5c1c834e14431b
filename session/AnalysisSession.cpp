#include "session/AnalysisSession.h"
