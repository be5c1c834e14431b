/*
 * Hands out a literal, so the returned view never dangles.
 */
#include "cli/AnalysisVersion.h"

namespace tarquel::scan {

std::string_view AnalysisVersion() {
  return "1";
}

}  // namespace tarquel::scan
