/*
 * Writes and reads the one-line JSON summary of a shard, and hashes a selection of names to a
 * fixed-length text. ParseSummaryLine expects the keys that FormatSummaryLine writes and then
 * checks the counts against one another. When it returns nothing, isSummary tells a line of
 * another kind (false, error untouched) from a bad summary (true, error set).
 */
#include "records/SummaryRecord.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "records/RecordJson.h"
#include "util/Text.h"

namespace tarquel::records {

std::string SelectionHash(std::vector<std::string> names) {
  // The hash depends on the order of the Add calls, so sorting makes the same names give the same
  // text in whatever order they come. Names added to a SelectionHasher directly must be sorted
  // likewise to match.
  std::sort(names.begin(), names.end());
  SelectionHasher hasher;
  for (const std::string& name : names) {
    hasher.Add(name);
  }
  return hasher.Text();
}

void SelectionHasher::Add(std::string_view name) {
  // The zero byte ends each name, so "ab", "c" and "a", "bc" hash different bytes. Its length is
  // given because a view made from "\0" alone would be empty.
  hash_ = util::Fnv1a64(std::string_view("\0", 1), util::Fnv1a64(name, hash_));
}

std::string SelectionHasher::Text() const {
  // Sixteen digits and the closing zero; leading zeros are kept.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash_));
  return hex;
}

std::string FormatSummaryLine(const SummaryRecord& summary) {
  nlohmann::ordered_json fields;
  fields["shard"] = summary.shard;
  fields["of"] = summary.of;
  fields["inputs"] = summary.inputs;
  fields["analysed"] = summary.analysed;
  fields["errors"] = summary.errors;
  fields["analysis_version"] = summary.analysisVersion;
  fields["selection"] = summary.selection;
  fields["selection_inputs"] = summary.selectionInputs;
  nlohmann::ordered_json line;
  line["summary"] = std::move(fields);
  return line.dump() + "\n";
}

std::optional<SummaryRecord> ParseSummaryLine(std::string_view line, bool& isSummary,
                                              std::string& error) {
  isSummary = false;
  std::string problem;
  const nlohmann::ordered_json parsed = ParseStrictJson(line, problem);
  // A discarded value has no keys left to ask, so the line's first bytes decide, spelled without
  // blanks as dump writes them.
  if (parsed.is_discarded() && problem != "malformed JSON" && line.starts_with("{\"summary\"")) {
    isSummary = true;  // JSON, but a key twice: which of them would another reader take?
    error = "malformed summary record: " + problem;
    return std::nullopt;
  }
  if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("summary")) {
    return std::nullopt;
  }
  isSummary = true;
  const nlohmann::ordered_json& fields = parsed["summary"];
  SummaryRecord summary;
  const auto number = [&](const char* key, uint64_t& value) {
    if (!fields.is_object() || !fields.contains(key) || !fields[key].is_number_unsigned()) {
      error = std::string("the summary has no whole number \"") + key + "\"";
      if (std::string_view(key) == "selection_inputs" && fields.is_object() &&
          !fields.contains(key)) {
        error +=
            " (written by a tarquel-scan before shards stated their selection's inputs: "
            "run the shard again)";
      }
      return false;
    }
    value = fields[key].get<uint64_t>();
    if (value > kMaxSummaryCount) {
      error = std::string("the summary's \"") + key + "\" " + std::to_string(value) +
              " is beyond any count of inputs (at most " + std::to_string(kMaxSummaryCount) + ")";
      return false;
    }
    return true;
  };
  const auto text = [&](const char* key, std::string& value) {
    if (!fields.is_object() || !fields.contains(key) || !fields[key].is_string()) {
      error = std::string("the summary has no text \"") + key + "\"";
      return false;
    }
    value = fields[key].get<std::string>();
    return true;
  };
  if (!number("shard", summary.shard) || !number("of", summary.of)) {
    return std::nullopt;
  }
  // Shards count from 1: 0 of 4 and 5 of 4 are refused, and so is any shard of 0.
  if (summary.shard < 1 || summary.shard > summary.of) {
    error = "the summary's shard " + std::to_string(summary.shard) + " of " +
            std::to_string(summary.of) + " is not a share";
    return std::nullopt;
  }
  if (!number("inputs", summary.inputs) || !number("analysed", summary.analysed) ||
      !number("errors", summary.errors) || !text("analysis_version", summary.analysisVersion) ||
      !text("selection", summary.selection) ||
      !number("selection_inputs", summary.selectionInputs)) {
    return std::nullopt;
  }
  // The two counts are not added up, because a record can be analysed and still hold an error when
  // a file was not saved: 10 inputs with 10 analysed and 2 errors pass.
  if (summary.analysed > summary.inputs || summary.errors > summary.inputs) {
    error = "the summary counts more analysed or failed records than its " +
            std::to_string(summary.inputs) + " inputs";
    return std::nullopt;
  }
  if (summary.inputs > summary.selectionInputs) {
    error = "the summary's " + std::to_string(summary.inputs) + " inputs exceed its selection's " +
            std::to_string(summary.selectionInputs);
    return std::nullopt;
  }
  return summary;
}

}  // namespace tarquel::records
