/*
 * Reads typed values out of one YAML mapping and gathers the problems instead of stopping at the
 * first. The typed readers get their text from Scalar, which notes the key in asked_, and then
 * check and convert it. An empty result means absent or wrong, and only the error list tells
 * which, so a caller can keep its default in both cases. Finish must follow the last read, because
 * it reports every key not yet asked for as unknown.
 */
#include "serve/ConfigMap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "util/Numbers.h"

namespace tarquel::serve {

namespace {

int LineOf(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  return mark.is_null() ? 0 : mark.line + 1;
}

}  // namespace

void ForEachEntry(
    const YAML::Node& map, const std::string& path, ConfigErrors& errors,
    const std::function<void(const YAML::Node& key, const YAML::Node& value)>& visit) {
  std::vector<std::pair<std::string, int>> seen;
  for (auto entry = map.begin(); entry != map.end(); ++entry) {
    const YAML::Node key = entry->first;
    if (!key.IsScalar()) {
      errors.Add(key, (path.empty() ? "" : path + ": ") + "a key must be a plain word");
      continue;
    }
    const std::string name = key.Scalar();
    const auto earlier =
        std::find_if(seen.begin(), seen.end(), [&name](const auto& s) { return s.first == name; });
    if (earlier != seen.end()) {
      errors.Add(key, "'" + (path.empty() ? name : path + "." + name) +
                          "' is given twice (first on line " + std::to_string(earlier->second) +
                          ")");
      continue;
    }
    seen.emplace_back(name, LineOf(key));
    visit(key, entry->second);
  }
}

void ConfigErrors::Add(const YAML::Node& at, std::string message) {
  errors_.push_back({LineOf(at), std::move(message)});
}

void ConfigErrors::AddAtLine(int line, std::string message) {
  errors_.push_back({line, std::move(message)});
}

ConfigMap::ConfigMap(const YAML::Node& node, std::string path, ConfigErrors& errors)
    : node_(node), path_(std::move(path)), errors_(errors) {
  isMap_ = node.IsMap();
  // A section with nothing under it is null, which is allowed: isMap_ stays false, every read
  // gives nothing and the defaults stand.
  if (!isMap_ && !node.IsNull()) {
    errors_.Add(node, "'" + path_ + "' must be a mapping of keys to values");
  }
}

void ConfigMap::Wrong(std::string_view key, const std::string& what) {
  const YAML::Node& map = node_;
  // The key must be present, since the line comes from its value's node and yaml-cpp throws when
  // asked for the mark of a missing one.
  errors_.Add(map[std::string(key)], path_ + "." + std::string(key) + ": " + what);
}

std::optional<std::string> ConfigMap::Scalar(std::string_view key) {
  // Noted before any check, so that keys absent from the file are still in the list of known keys
  // that Finish prints.
  asked_.emplace_back(key);
  if (!isMap_) {
    return std::nullopt;
  }
  // The const reference selects the lookup that leaves the mapping as it is; the non-const
  // operator[] may create an entry for a missing key.
  const YAML::Node& map = node_;
  const YAML::Node value = map[std::string(key)];
  if (!value.IsDefined()) {
    return std::nullopt;
  }
  // A key with nothing after its colon is present but null, so it is an error and not a silent
  // default.
  if (value.IsNull()) {
    Wrong(key, "needs a value");
    return std::nullopt;
  }
  if (!value.IsScalar()) {
    Wrong(key, "must be a single value, not a list or mapping");
    return std::nullopt;
  }
  return value.Scalar();
}

std::optional<std::string> ConfigMap::Text(std::string_view key) {
  std::optional<std::string> text = Scalar(key);
  // A quoted empty string is a scalar and passes Scalar, so it is refused here.
  if (text && text->empty()) {
    Wrong(key, "needs a value");
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> ConfigMap::Choice(std::string_view key,
                                             const std::vector<std::string>& choices) {
  std::optional<std::string> text = Scalar(key);
  if (!text) {
    return std::nullopt;
  }
  // The match is exact, letter case included.
  if (std::find(choices.begin(), choices.end(), *text) == choices.end()) {
    std::string listed;
    for (const std::string& choice : choices) {
      listed += (listed.empty() ? "" : ", ") + choice;
    }
    Wrong(key, "'" + *text + "' is none of " + listed);
    return std::nullopt;
  }
  return text;
}

std::optional<uint64_t> ConfigMap::Count(std::string_view key, uint64_t low, uint64_t high) {
  const std::optional<std::string> text = Scalar(key);
  if (!text) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // from_chars takes no sign for an unsigned type and reports overflow as an error, and stop !=
  // end catches trailing text. With bounds 1 and 64, "64" passes while "65", "-1" and "12x" are
  // refused.
  if (error != std::errc() || stop != end || value < low || value > high) {
    Wrong(key, "'" + *text + "' is not a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high));
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> ConfigMap::Size(std::string_view key, bool zeroAllowed) {
  const std::optional<std::string> text = Scalar(key);
  if (!text) {
    return std::nullopt;
  }
  // Only the exact text "0" is taken here; other spellings, and "0" when zeroAllowed is false, are
  // left to ParseByteSize.
  if (zeroAllowed && *text == "0") {
    return 0;
  }
  const std::optional<uint64_t> size = util::ParseByteSize(*text);
  if (!size) {
    Wrong(key, "'" + *text + "' is not a size such as 32M, 512K or 1048576");
  }
  return size;
}

std::optional<bool> ConfigMap::Flag(std::string_view key) {
  const std::optional<std::string> text = Scalar(key);
  if (!text) {
    return std::nullopt;
  }
  // Compares the text itself, so other YAML spellings such as yes, on or True are refused.
  if (*text != "true" && *text != "false") {
    Wrong(key, "'" + *text + "' is neither true nor false");
    return std::nullopt;
  }
  return *text == "true";
}

std::optional<double> ConfigMap::Seconds(std::string_view key, double high) {
  const std::optional<std::string> text = Scalar(key);
  if (!text) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // from_chars also accepts "inf" and "nan". A NaN would pass both range comparisons, as each is
  // false for it, so isfinite has to catch it.
  if (error != std::errc() || stop != end || !std::isfinite(value) || value <= 0 || value > high) {
    char bound[32];
    // %g writes a bound of 60 as "60", where std::to_string would give "60.000000".
    std::snprintf(bound, sizeof bound, "%g", high);
    Wrong(key, "'" + *text + "' is not a number of seconds above 0 and at most " + bound);
    return std::nullopt;
  }
  return value;
}

void ConfigMap::Finish() {
  if (!isMap_) {
    return;
  }
  // Walking the section through ForEachEntry also reports its repeated keys and keys that are not
  // plain words, which the lookups by name do not notice.
  ForEachEntry(node_, path_, errors_, [&](const YAML::Node& key, const YAML::Node&) {
    if (std::find(asked_.begin(), asked_.end(), key.Scalar()) == asked_.end()) {
      std::string known;
      for (const std::string& name : asked_) {
        known += (known.empty() ? "" : ", ") + name;
      }
      errors_.Add(key, "unknown key '" + path_ + "." + key.Scalar() + "' (" + path_ + " knows " +
                           known + ")");
    }
  });
}

}  // namespace tarquel::serve
