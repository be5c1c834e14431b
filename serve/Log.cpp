#include "serve/Log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "records/OutputFormats.h"
#include "util/TextEscape.h"

namespace tarquel::serve {

namespace {

std::atomic<bool> gJson{true};
std::mutex gWriting;

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

// Now in UTC with milliseconds: 2026-11-01T09:30:12.345Z.
std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string Dump(const nlohmann::ordered_json& value) {
  // Bytes that are not UTF-8 (a file name from a client) become U+FFFD instead of throwing;
  // the terminal controls JSON lets through raw (DEL, C1, bidi) are written as \uXXXX, as in
  // the records, so that a log shown on a terminal cannot drive it.
  return records::EscapeJsonControls(
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

void Log::Configure(LogFormat format) {
  gJson = format == LogFormat::kJson || (format == LogFormat::kAuto && ::isatty(2) != 1);
}

bool Log::IsJson() {
  return gJson;
}

std::string Log::Format(bool json, LogLevel level, const std::string& time,
                        const std::string& message, const nlohmann::ordered_json& fields) {
  if (json) {
    nlohmann::ordered_json line;
    line["time"] = time;
    line["level"] = LevelName(level);
    line["msg"] = message;
    for (const auto& [key, value] : fields.items()) {
      line[key] = value;
    }
    return Dump(line);
  }
  std::string line = time + " " + LevelName(level) + " " + util::EscapeControlCharacters(message);
  for (const auto& [key, value] : fields.items()) {
    line +=
        " " + key + "=" +
        util::EscapeControlCharacters(value.is_string() ? value.get<std::string>() : Dump(value));
  }
  return line;
}

void Log::Write(LogLevel level, const std::string& message, const nlohmann::ordered_json& fields) {
  const std::string line = Format(gJson, level, Now(), message, fields) + "\n";
  const std::lock_guard lock(gWriting);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(2, line.data() + written, line.size() - written);
    if (n <= 0) {
      return;  // a log that cannot be written is no reason to stop serving
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace tarquel::serve
