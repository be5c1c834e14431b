/*
 * Reads the server, analysis and log sections of the configuration into settings structs that
 * already hold their defaults. Each reader asks a ConfigMap for its keys one by one and, through
 * Set, writes only the values it got, so an absent key leaves what was there. Problems are added
 * to the shared ConfigErrors and reading goes on, so the caller must look there before it uses the
 * settings.
 */
#include "serve/ServeSettings.h"

#include <charconv>

#include "serve/ConfigMap.h"

namespace tarquel::serve {

namespace {

// A day: no timeout of the service is meant to be longer.
constexpr double kLongestSeconds = 86400;
constexpr uint64_t kLargestBody = uint64_t{1} << 40;

// The cast narrows without a check, so the limits given to Count must fit the target.
template <typename Target, typename Value>
void Set(Target& target, const std::optional<Value>& value) {
  if (value) {
    target = static_cast<Target>(*value);
  }
}

}  // namespace

bool SplitListenAddress(const std::string& listen, std::string& host, uint16_t& port) {
  // The last colon splits, as an IPv6 address holds colons of its own: in "[::1]:8325" it is at 5,
  // giving "::1" and 8325, while "::1:8325" is refused. host and port are written only on success.
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) {
    return false;
  }
  std::string address = listen.substr(0, colon);
  if (address.front() == '[') {
    if (address.size() < 3 || address.back() != ']') {
      return false;
    }
    address = address.substr(1, address.size() - 2);
  } else if (address.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  unsigned value = 0;
  const char* begin = listen.data() + colon + 1;
  const char* end = listen.data() + listen.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  // An unsigned from_chars takes no minus sign, and a number too large for it is reported in
  // error; stop != end catches "80x".
  if (error != std::errc() || stop != end || value > 65535) {
    return false;
  }
  host = address;
  port = static_cast<uint16_t>(value);
  return true;
}

void ReadServerSection(const YAML::Node& node, ServerSettings& settings, ConfigErrors& errors) {
  ConfigMap map(node, "server", errors);
  if (const std::optional<std::string> listen = map.Text("listen")) {
    std::string host;
    uint16_t port = 0;
    if (SplitListenAddress(*listen, host, port)) {
      settings.listen = *listen;
    } else {
      errors.Add(node["listen"], "server.listen: '" + *listen +
                                     "' is not ADDRESS:PORT (127.0.0.1:8325, [::1]:8325)");
    }
  }
  Set(settings.apiKeyFile, map.Text("api_key_file"));
  Set(settings.ioThreads, map.Count("io_threads", 1, 64));
  Set(settings.maxConnections, map.Count("max_connections", 1, 100000));
  Set(settings.maxBody, map.Size("max_body"));
  Set(settings.maxHeader, map.Size("max_header"));
  Set(settings.headerTimeout, map.Seconds("header_timeout", kLongestSeconds));
  Set(settings.bodyTimeout, map.Seconds("body_timeout", kLongestSeconds));
  Set(settings.writeTimeout, map.Seconds("write_timeout", kLongestSeconds));
  Set(settings.drainTimeout, map.Seconds("drain_timeout", kLongestSeconds));
  // Tests the value now in settings, so it must come after the Set for max_body.
  if (settings.maxBody > kLargestBody) {
    errors.Add(node["max_body"], "server.max_body: at most 1T");
  }
  map.Finish();
}

void ReadAnalysisSection(const YAML::Node& node, AnalysisSettings& settings, ConfigErrors& errors) {
  ConfigMap map(node, "analysis", errors);
  Set(settings.jobs, map.Count("jobs", 0, 1024));
  Set(settings.queue, map.Count("queue", 0, 100000));
  Set(settings.maxMemory, map.Size("max_memory", true));
  Set(settings.sandbox, map.Flag("sandbox"));
  Set(settings.pictureTimeout, map.Seconds("picture_timeout", kLongestPictureTimeoutSeconds));
  map.Finish();
}

void ReadLogSection(const YAML::Node& node, LogSettings& settings, ConfigErrors& errors) {
  ConfigMap map(node, "log", errors);
  if (const std::optional<std::string> format = map.Choice("format", {"auto", "json", "text"})) {
    // Whatever is neither json nor text becomes kAuto.
    settings.format = *format == "json"   ? LogFormat::kJson
                      : *format == "text" ? LogFormat::kText
                                          : LogFormat::kAuto;
  }
  map.Finish();
}

}  // namespace tarquel::serve
