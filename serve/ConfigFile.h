#pragma once
// The service's configuration file: YAML, one top-level key per section, each section read by
// the code that owns it. The loader knows only the table of sections (ConfigFile.cpp); a new
// section is its owner's settings struct, a member of ServiceConfig, its parse function and
// one line of that table. Every error names the line it is on; a key nobody owns is an error.

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/ServeSettings.h"

namespace tarquel::serve {

// Everything a configuration file can say, each section with its defaults.
struct ServiceConfig {
  ServerSettings server;
  AnalysisSettings analysis;
  LogSettings log;
};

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

// The configuration in text (named fileName in messages), read into config over its defaults;
// errors receive every problem found, each with its line. config is complete only when errors
// stays empty.
void ReadConfigText(const std::string& text, ServiceConfig& config, ConfigErrors& errors);

// The same for the file at path; a file that cannot be read is an error of line 0.
void ReadConfigFile(const std::string& path, ServiceConfig& config, ConfigErrors& errors);

// "path:line: message" per error, one a line.
std::string FormatConfigErrors(const std::string& path, const ConfigErrors& errors);

}  // namespace tarquel::serve
