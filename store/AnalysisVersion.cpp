/*
 * Keeps results of the two orientation settings apart by suffixing the version text.
 */
#include "store/AnalysisVersion.h"

#include "imaging/Rules.h"

namespace tarquel::store {

std::string AnalysisVersion(bool keepOrientation) {
  std::string version(kAnalysisVersion);
  return keepOrientation ? version + "-stored-layout" : version;
}

}  // namespace tarquel::store
