#pragma once
// The service's log on standard error: one JSON object a line ({"time", "level", "msg", then
// the fields in order}), or, on a terminal, a plain line "TIME LEVEL msg key=value ...".
// Text from outside (names, paths, reasons) is escaped either way, so one event is always one
// line. Secrets are never passed in. Thread-safe.

#include <nlohmann/json.hpp>
#include <string>

#include "serve/ServeSettings.h"

namespace tarquel::serve {

enum class LogLevel { kInfo, kWarning, kError };

class Log {
 public:
  // Chooses the layout: kAuto takes text when standard error is a terminal, JSON otherwise.
  static void Configure(LogFormat format);
  static bool IsJson();

  static void Write(LogLevel level, const std::string& message,
                    const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());
  static void Info(const std::string& message,
                   const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
    Write(LogLevel::kInfo, message, fields);
  }
  static void Warning(const std::string& message,
                      const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
    Write(LogLevel::kWarning, message, fields);
  }
  static void Error(const std::string& message,
                    const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
    Write(LogLevel::kError, message, fields);
  }

  // One event as it would be written, without its line feed (for the tests).
  static std::string Format(bool json, LogLevel level, const std::string& time,
                            const std::string& message, const nlohmann::ordered_json& fields);
};

}  // namespace tarquel::serve
