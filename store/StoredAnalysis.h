#pragma once
// The form in which the store keeps one picture's figures: a JSON object, so that a field
// added to FireAnalysis is added in one place (the to_json/from_json pair in the .cpp).

#include <optional>
#include <string>
#include <string_view>

#include "analysis/FireAnalysis.h"

namespace tarquel::store {

// {"width":..,"height":..,"color_measure":..,"color":..,"shape":..,"fire":..,"edge_pixels":..,
//  "rule_pixels":..,"dilated_pixels":..,"shape_scan":{what the shape test's scans found},
//  "orientation":.. only for a tag of 2 to 8}
std::string StoredAnalysisText(const FireAnalysis& analysis);

// The figures of a text StoredAnalysisText wrote; nothing when the text is not such an object
// (a field missing or of the wrong type, or verdicts that are not the evidence's; rows written
// before the evidence was kept lack its fields), so that such a row is analysed afresh.
std::optional<FireAnalysis> ParseStoredAnalysis(std::string_view text);

}  // namespace tarquel::store
