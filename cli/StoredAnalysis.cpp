/*
 * Converts a picture's figures to JSON text for the store and back. The two functions at the top
 * define the mapping, and the library calls them from the json constructor and from get, so their
 * keys must stay the same on both sides.
 */
#include "cli/StoredAnalysis.h"

#include <nlohmann/json.hpp>

namespace tarquel {

// Found by nlohmann-json through argument-dependent lookup, so they live beside FireAnalysis.
void to_json(nlohmann::json& object, const FireAnalysis& analysis) {
  object = nlohmann::json{{"width", analysis.width},
                          {"height", analysis.height},
                          {"color_measure", analysis.colorMeasure},
                          {"color", analysis.color},
                          {"shape", analysis.shape},
                          {"fire", analysis.fire},
                          {"edge_pixels", analysis.edgePixels}};
}

void from_json(const nlohmann::json& object, FireAnalysis& analysis) {
  // at throws when the key is missing and get_to when the type does not fit; ParseStoredAnalysis
  // turns both into an empty result.
  object.at("width").get_to(analysis.width);
  object.at("height").get_to(analysis.height);
  object.at("color_measure").get_to(analysis.colorMeasure);
  object.at("color").get_to(analysis.color);
  object.at("shape").get_to(analysis.shape);
  object.at("fire").get_to(analysis.fire);
  object.at("edge_pixels").get_to(analysis.edgePixels);
}

}  // namespace tarquel

namespace tarquel::scan {

std::string StoredAnalysisText(const FireAnalysis& analysis) {
  return nlohmann::json(analysis).dump();
}

std::optional<FireAnalysis> ParseStoredAnalysis(std::string_view text) {
  // With exceptions turned off by the last argument, malformed text gives a discarded value, which
  // is not an object and so fails the next test.
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) {
    return std::nullopt;
  }
  try {
    return object.get<FireAnalysis>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tarquel::scan
