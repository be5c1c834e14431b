#include "store/StoredAnalysis.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarquel {

namespace {

nlohmann::json OptionalColumn(const std::optional<int32_t>& column) {
  return column ? nlohmann::json(*column) : nlohmann::json(nullptr);
}

// value as a whole number of type Number: a JSON integer within Number's range. Anything else
// (a fraction, a number too large for 64 bits, which the parser keeps as a double, a value
// out of range) throws, as a field of the wrong type does: converting such a double to an
// integer would be undefined.
template <typename Number>
Number Whole(const nlohmann::json& value) {
  if (!value.is_number_integer()) {
    throw nlohmann::json::other_error::create(502, "a stored figure is not a whole number", &value);
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<Number>::max())) {
      throw nlohmann::json::other_error::create(503, "a stored figure is out of range", &value);
    }
    return static_cast<Number>(number);
  }
  const auto number = value.get<int64_t>();
  if (number < std::numeric_limits<Number>::min() || number > std::numeric_limits<Number>::max()) {
    throw nlohmann::json::other_error::create(503, "a stored figure is out of range", &value);
  }
  return static_cast<Number>(number);
}

template <typename Number>
void WholeTo(const nlohmann::json& value, Number& into) {
  into = Whole<Number>(value);
}

std::optional<int32_t> ColumnFrom(const nlohmann::json& value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  return Whole<int32_t>(value);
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
  if (analysis.orientation != 0) {
    object["orientation"] = analysis.orientation;
  }
}

// Throws nlohmann::json::exception when a field is missing or of the wrong type, and when the
// stored verdicts are not those of the stored evidence.
void from_json(const nlohmann::json& object, FireAnalysis& analysis) {
  WholeTo(object.at("width"), analysis.width);
  WholeTo(object.at("height"), analysis.height);
  WholeTo(object.at("color_measure"), analysis.colorMeasure);
  WholeTo(object.at("color"), analysis.color);
  WholeTo(object.at("shape"), analysis.shape);
  WholeTo(object.at("fire"), analysis.fire);
  WholeTo(object.at("edge_pixels"), analysis.edgePixels);
  WholeTo(object.at("rule_pixels"), analysis.colorEvidence.rulePixels);
  WholeTo(object.at("dilated_pixels"), analysis.colorEvidence.dilatedPixels);
  analysis.colorEvidence.measure = analysis.colorMeasure;
  analysis.orientation = 0;
  if (const auto found = object.find("orientation"); found != object.end()) {
    WholeTo(*found, analysis.orientation);
    if (analysis.orientation < 2 || analysis.orientation > 8) {
      throw nlohmann::json::other_error::create(504, "a stored orientation is not 2 to 8", &object);
    }
  }

  const nlohmann::json& scan = object.at("shape_scan");
  const auto width = Whole<int32_t>(scan.at("width"));
  const auto height = Whole<int32_t>(scan.at("height"));
  if (scan.at("too_short").get<bool>()) {
    analysis.shapeEvidence = TooShortShapeEvidence(width, height);
  } else {
    const EdgeRowScan upper{Whole<int32_t>(scan.at("upper_row")),
                            ColumnFrom(scan.at("upper_first")), ColumnFrom(scan.at("upper_last"))};
    const EdgeRowScan lower{Whole<int32_t>(scan.at("lower_row")),
                            ColumnFrom(scan.at("lower_first")), ColumnFrom(scan.at("lower_last"))};
    // Columns outside the map would be judged with an overflowing span.
    if (!IsScanOfMap(width, height, upper, lower)) {
      throw nlohmann::json::other_error::create(504, "a stored scan is not one of its map", &scan);
    }
    analysis.shapeEvidence = JudgeFlameShape(width, height, Whole<int32_t>(scan.at("top_sum")),
                                             Whole<int32_t>(scan.at("bottom_sum")), upper, lower);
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
