#pragma once
// The one way a program of Tarquel writes a message for a person: "<program>: <text>" and a
// line feed, on the stream it was given (standard error, as a rule). The program is named once,
// where the front end starts ("tarquel-scan", "tarquel-scan merge", "tarquel-serve"), and every
// message of that run carries it.

#include <cstdio>
#include <string>
#include <string_view>

namespace tarquel::util {

// "<program>: <text>\n".
std::string ProgramMessage(std::string_view program, std::string_view text);

class Messages {
 public:
  Messages(std::FILE* stream, std::string program)
      : stream_(stream), program_(std::move(program)) {}

  // Writes "<program>: <text>\n" and flushes.
  void Say(std::string_view text) const;
  // The usage error form: the message, then "Run with --help for more information.".
  void SayUsage(std::string_view text) const;

  std::FILE* stream() const { return stream_; }
  const std::string& program() const { return program_; }

 private:
  std::FILE* stream_;
  std::string program_;
};

}  // namespace tarquel::util
