#pragma once
// The one way a program of Tarquel writes a message for a person: "<program>: <text>" and a
// line feed, on the stream it was given (standard error, as a rule). The program is named once,
// where the front end starts ("tarquel-scan", "tarquel-scan merge", "tarquel-serve"), and every
// message of that run carries it. The text goes through the one escaper of util/TextEscape.h,
// so that no name a message quotes (a file's, a folder's, an argument's) can drive the terminal
// or forge a line: callers pass names as they are.

#include <cstdio>
#include <string>
#include <string_view>

namespace tarquel::util {

// "<program>: <text>\n", the text escaped (util::EscapeControlCharacters).
std::string ProgramMessage(std::string_view program, std::string_view text);

// The line after a usage error.
inline constexpr std::string_view kUsageHint = "Run with --help for more information.\n";

class Messages {
 public:
  Messages(std::FILE* stream, std::string program)
      : stream_(stream), program_(std::move(program)) {}

  // Writes ProgramMessage(program, text) and flushes.
  void Say(std::string_view text) const;
  // The usage error form: the message, then kUsageHint.
  void SayUsage(std::string_view text) const;

  std::FILE* stream() const { return stream_; }
  const std::string& program() const { return program_; }

 private:
  void Write(const std::string& lines) const;

  std::FILE* stream_;
  std::string program_;
};

}  // namespace tarquel::util
