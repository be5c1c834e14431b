/*
 * Parses JSON through a callback that tracks the keys of the objects still open, so that a
 * repeated key turns the whole result into a discarded value.
 */
#include "records/RecordJson.h"

#include <set>
#include <vector>

namespace tarquel::records {

nlohmann::ordered_json ParseStrictJson(std::string_view text, std::string& problem) {
  using Event = nlohmann::ordered_json::parse_event_t;
  std::vector<std::set<std::string>> keys;  // of every object open, innermost last
  std::string twice;
  const auto seen = [&](int, Event event, nlohmann::ordered_json& parsed) {
    if (event == Event::object_start) {
      keys.emplace_back();
    } else if (event == Event::object_end && !keys.empty()) {
      keys.pop_back();
    } else if (event == Event::key && !keys.empty() &&
               !keys.back().insert(parsed.get<std::string>()).second && twice.empty()) {
      twice = parsed.get<std::string>();
    }
    return true;
  };
  // The false turns exceptions off: bad syntax comes back as a discarded value. That is tested
  // first, so a repeated key is reported only for text that parses to its end.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, seen, false);
  if (value.is_discarded()) {
    problem = "malformed JSON";
  } else if (!twice.empty()) {
    problem = "the key " + nlohmann::ordered_json(twice).dump() + " appears twice in one object";
    value = nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  }
  return value;
}

}  // namespace tarquel::records
