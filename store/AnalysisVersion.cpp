#include "store/AnalysisVersion.h"

#include "imaging/Rules.h"

namespace tarquel::store {

std::string_view AnalysisVersion() {
  return kAnalysisVersion;
}

}  // namespace tarquel::store
