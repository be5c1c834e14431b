#pragma once
// The version of the analysis a record was made by: a stored result made under another
// version is never answered from the store, and shards merged into one result must all carry
// the same one. It changes whenever a verdict or a figure could change.

#include <string>

namespace tarquel::store {

// Names the analysis that produced a stored result: a stored result made under another
// version is never answered from the store. Changes whenever any figure could change. A run
// that keeps the stored layout of pictures with an orientation tag analyses other pixels:
// kAnalysisVersion followed by "-stored-layout".
std::string AnalysisVersion(bool keepOrientation = false);

}  // namespace tarquel::store
