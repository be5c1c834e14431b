#pragma once
// The JSON side of the records, shared by the writers and readers inside records/ (and only
// there): the figures of a record as the JSON form writes them, and JSON read from outside (a
// shard's records and summary) without the parser's leniency.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "analysis/FireAnalysis.h"

namespace tarquel::records {

// The figures of an analysed record as FormatJsonLine writes them, in order: "width",
// "height", "orientation" (only for a tag of 2 to 8), "color_measure", "color", "shape",
// "fire", "edge_pixels" and "explain".
nlohmann::ordered_json FigureFields(const FireAnalysis& analysis);

// text parsed as one JSON value; a discarded value when it is no JSON or an object in it holds
// a key twice (nlohmann's parser would keep the last, another reader the first), with problem
// set ("malformed JSON", or the key: "the key \"file\" appears twice
// in one object").
nlohmann::ordered_json ParseStrictJson(std::string_view text, std::string& problem);

}  // namespace tarquel::records
