#include "records/SummaryRecord.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "util/Text.h"

namespace tarquel::records {

std::string SelectionHash(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) {
    joined += name;
    joined += '\0';
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(util::Fnv1a64(joined)));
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
  nlohmann::ordered_json line;
  line["summary"] = std::move(fields);
  return line.dump() + "\n";
}

std::optional<SummaryRecord> ParseSummaryLine(std::string_view line, bool& isSummary,
                                              std::string& error) {
  isSummary = false;
  const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("summary")) {
    return std::nullopt;
  }
  isSummary = true;
  const nlohmann::json& fields = parsed["summary"];
  SummaryRecord summary;
  const auto number = [&](const char* key, uint64_t& value) {
    if (!fields.is_object() || !fields.contains(key) || !fields[key].is_number_unsigned()) {
      error = std::string("the summary has no whole number \"") + key + "\"";
      return false;
    }
    value = fields[key].get<uint64_t>();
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
  if (!number("shard", summary.shard) || !number("of", summary.of) ||
      !number("inputs", summary.inputs) || !number("analysed", summary.analysed) ||
      !number("errors", summary.errors) || !text("analysis_version", summary.analysisVersion) ||
      !text("selection", summary.selection)) {
    return std::nullopt;
  }
  if (summary.shard < 1 || summary.shard > summary.of) {
    error = "the summary's shard " + std::to_string(summary.shard) + " of " +
            std::to_string(summary.of) + " is not a share";
    return std::nullopt;
  }
  return summary;
}

}  // namespace tarquel::records
