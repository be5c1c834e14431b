#pragma once
// The settings of the HTTP service itself, and the sections of the configuration file that
// hold them: server, analysis and log.

#include <cstdint>
#include <string>

namespace YAML {
class Node;
}

namespace tarquel::serve {

class ConfigErrors;

inline constexpr uint64_t kMebibytes = uint64_t{1} << 20;

struct ServerSettings {
  std::string listen = "127.0.0.1:8325";  // ADDRESS:PORT; port 0 takes a free one
  std::string apiKeyFile;                 // empty: no key asked for
  unsigned ioThreads = 2;                 // threads that read and write the connections
  unsigned maxConnections = 512;          // open at once; more are answered 503 and closed
  uint64_t maxBody = 32 * kMebibytes;     // a larger request body is answered 413
  uint64_t maxHeader = 8 * 1024;          // a larger request head is answered 431
  double headerTimeout = 10;  // seconds for a request's head to arrive (also the idle wait)
  double bodyTimeout = 60;    // seconds for its body to arrive
  double writeTimeout = 30;   // seconds for the answer to be taken
  double drainTimeout = 25;   // seconds SIGTERM waits for the requests in work
};

// The longest analysis.picture_timeout: an hour, far beyond what any picture within the
// decoder's limits takes.
inline constexpr double kLongestPictureTimeoutSeconds = 3600;

struct AnalysisSettings {
  unsigned jobs = 0;          // analyses at once; 0: the CPUs the process may use
  unsigned queue = 16;        // requests admitted beyond those in analysis; more get 503
  uint64_t maxMemory = 0;     // bytes the pictures in work may take; 0: the default budget
  bool sandbox = true;        // decode in the engine's locked-down worker processes
  double pictureTimeout = 5;  // seconds one picture's decoding and analysis may take
};

enum class LogFormat { kAuto, kJson, kText };

struct LogSettings {
  LogFormat format = LogFormat::kAuto;  // auto: text on a terminal, JSON lines otherwise
};

// The section parsers, called by the loader with the section's node.
void ReadServerSection(const YAML::Node& node, ServerSettings& settings, ConfigErrors& errors);
void ReadAnalysisSection(const YAML::Node& node, AnalysisSettings& settings, ConfigErrors& errors);
void ReadLogSection(const YAML::Node& node, LogSettings& settings, ConfigErrors& errors);

// "HOST:PORT" or "[V6]:PORT" split; false when it is neither or the port is not 0 to 65535.
bool SplitListenAddress(const std::string& listen, std::string& host, uint16_t& port);

}  // namespace tarquel::serve
