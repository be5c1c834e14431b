#pragma once
// The version of the analysis a record was made by. Shards merged into one result must all
// carry the same one; it changes whenever a verdict or a figure could change.

#include <string_view>

namespace tarquel::scan {

inline std::string_view AnalysisVersion() {
  return "1";
}

}  // namespace tarquel::scan
