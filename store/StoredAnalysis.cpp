#include "store/StoredAnalysis.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace tarquel {

namespace {

nlohmann::json OptionalColumn(const std::optional<int32_t>& column) {
  return column ? nlohmann::json(*column) : nlohmann::json(nullptr);
}

std::optional<int32_t> ColumnFrom(const nlohmann::json& value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  return value.get<int32_t>();
}

}  // namespace

// Found by nlohmann-json through argument-dependent lookup, so they live beside FireAnalysis.
// The shape evidence is kept as what the scans found; its checks are judged again on reading,
// by the one rule that judged them when the picture was analysed, so a cached record is the
// fresh one.
void to_json(nlohmann::json& object, const FireAnalysis& analysis) {
  const ShapeEvidence& shape = analysis.shapeEvidence;
  object = nlohmann::json{{"width", analysis.width},
                          {"height", analysis.height},
                          {"color_measure", analysis.colorMeasure},
                          {"color", analysis.color},
                          {"shape", analysis.shape},
                          {"fire", analysis.fire},
                          {"edge_pixels", analysis.edgePixels},
                          {"rule_pixels", analysis.colorEvidence.rulePixels},
                          {"dilated_pixels", analysis.colorEvidence.dilatedPixels},
                          {"shape_scan",
                           {{"width", shape.width},
                            {"height", shape.height},
                            {"too_short", shape.tooShort},
                            {"top_sum", shape.topSum},
                            {"bottom_sum", shape.bottomSum},
                            {"upper_row", shape.upper.row},
                            {"upper_first", OptionalColumn(shape.upper.first)},
                            {"upper_last", OptionalColumn(shape.upper.last)},
                            {"lower_row", shape.lower.row},
                            {"lower_first", OptionalColumn(shape.lower.first)},
                            {"lower_last", OptionalColumn(shape.lower.last)}}}};
}

// Throws nlohmann::json::exception when a field is missing or of the wrong type, and when the
// stored verdicts are not those of the stored evidence.
void from_json(const nlohmann::json& object, FireAnalysis& analysis) {
  object.at("width").get_to(analysis.width);
  object.at("height").get_to(analysis.height);
  object.at("color_measure").get_to(analysis.colorMeasure);
  object.at("color").get_to(analysis.color);
  object.at("shape").get_to(analysis.shape);
  object.at("fire").get_to(analysis.fire);
  object.at("edge_pixels").get_to(analysis.edgePixels);
  object.at("rule_pixels").get_to(analysis.colorEvidence.rulePixels);
  object.at("dilated_pixels").get_to(analysis.colorEvidence.dilatedPixels);
  analysis.colorEvidence.measure = analysis.colorMeasure;

  const nlohmann::json& scan = object.at("shape_scan");
  const int32_t width = scan.at("width").get<int32_t>();
  const int32_t height = scan.at("height").get<int32_t>();
  if (scan.at("too_short").get<bool>()) {
    analysis.shapeEvidence = TooShortShapeEvidence(width, height);
  } else {
    const EdgeRowScan upper{scan.at("upper_row").get<int32_t>(), ColumnFrom(scan.at("upper_first")),
                            ColumnFrom(scan.at("upper_last"))};
    const EdgeRowScan lower{scan.at("lower_row").get<int32_t>(), ColumnFrom(scan.at("lower_first")),
                            ColumnFrom(scan.at("lower_last"))};
    analysis.shapeEvidence = JudgeFlameShape(width, height, scan.at("top_sum").get<int32_t>(),
                                             scan.at("bottom_sum").get<int32_t>(), upper, lower);
  }
  if (analysis.shapeEvidence.Verdict() != analysis.shape ||
      analysis.colorEvidence.Verdict() != analysis.color ||
      (analysis.color != 0 && analysis.shape != 0 ? 1 : 0) != analysis.fire) {
    throw nlohmann::json::other_error::create(501, "stored verdicts differ from the evidence",
                                              &object);
  }
}

}  // namespace tarquel

namespace tarquel::store {

std::string StoredAnalysisText(const FireAnalysis& analysis) {
  return nlohmann::json(analysis).dump();
}

std::optional<FireAnalysis> ParseStoredAnalysis(std::string_view text) {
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

}  // namespace tarquel::store
