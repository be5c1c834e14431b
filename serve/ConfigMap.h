#pragma once
// The reading of one mapping of the service's configuration file, for the code that owns a
// section (ServeSettings.cpp) and for the loader (ConfigFile.h): the errors found, each with its
// line, and the keys of a mapping read one by one, checked for type and range.

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarquel::serve {

struct ConfigError {
  int line = 0;  // 1-based; 0 when no line applies (the file cannot be read)
  std::string message;
};

// The errors found while reading one file, in the order found.
class ConfigErrors {
 public:
  // An error at node's line.
  void Add(const YAML::Node& at, std::string message);
  void AddAtLine(int line, std::string message);

  bool empty() const { return errors_.empty(); }
  const std::vector<ConfigError>& all() const { return errors_; }

 private:
  std::vector<ConfigError> errors_;
};

// The keys of one mapping, read by their owner: each getter reads one key (absent: nullopt,
// no error), checks its type and range and reports a wrong value with its line; Finish reports
// every key that no getter asked for and every key given twice. path names the mapping in
// messages ("server").
class ConfigMap {
 public:
  ConfigMap(const YAML::Node& node, std::string path, ConfigErrors& errors);

  // A non-empty string.
  std::optional<std::string> Text(std::string_view key);
  // One of choices.
  std::optional<std::string> Choice(std::string_view key, const std::vector<std::string>& choices);
  // A whole number from low to high.
  std::optional<uint64_t> Count(std::string_view key, uint64_t low, uint64_t high);
  // A size of bytes ("32M", "8K", "1048576"; util::ParseByteSize); with zeroAllowed, also "0".
  std::optional<uint64_t> Size(std::string_view key, bool zeroAllowed = false);
  // true or false.
  std::optional<bool> Flag(std::string_view key);
  // A number of seconds above 0 (fractions allowed), at most high.
  std::optional<double> Seconds(std::string_view key, double high);

  void Finish();

 private:
  // The scalar text of key, after checking it is a scalar with a value.
  std::optional<std::string> Scalar(std::string_view key);
  void Wrong(std::string_view key, const std::string& what);

  YAML::Node node_;
  std::string path_;
  ConfigErrors& errors_;
  std::vector<std::string> asked_;
  bool isMap_ = false;
};

// Calls visit(key node, value node) for each entry of map, reporting keys that are not plain
// scalars and keys given twice (YAML forbids them; yaml-cpp would keep one silently). path
// names the mapping in messages ("server"; empty for the file's top level).
void ForEachEntry(const YAML::Node& map, const std::string& path, ConfigErrors& errors,
                  const std::function<void(const YAML::Node& key, const YAML::Node& value)>& visit);

}  // namespace tarquel::serve
