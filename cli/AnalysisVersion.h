#pragma once
// The version of the analysis whose results the store keeps.

#include <string_view>

namespace tarquel::scan {

// Names the analysis that produced a stored result: a stored result made under another
// version is never answered from the store. Changes whenever any figure could change.
std::string_view AnalysisVersion();

}  // namespace tarquel::scan
