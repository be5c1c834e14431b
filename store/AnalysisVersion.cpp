#include "cli/AnalysisVersion.h"

#include "imaging/Rules.h"

namespace tarquel::scan {

std::string_view AnalysisVersion() {
  return kAnalysisVersion;
}

}  // namespace tarquel::scan
