/*
 * Builds each message whole before one write and flush, so an error and its usage hint go out
 * together.
 */
#include "util/Messages.h"

#include "util/TextEscape.h"

namespace tarquel::util {

std::string ProgramMessage(std::string_view program, std::string_view text) {
  std::string line(program);
  line += ": ";
  // Only text is escaped; program and the closing newline go in as they are.
  line += EscapeControlCharacters(text);
  line += '\n';
  return line;
}

void Messages::Say(std::string_view text) const {
  Write(ProgramMessage(program_, text));
}

void Messages::SayUsage(std::string_view text) const {
  std::string lines = ProgramMessage(program_, text);
  lines += kUsageHint;
  Write(lines);
}

void Messages::Write(const std::string& lines) const {
  std::fwrite(lines.data(), 1, lines.size(), stream_);
  std::fflush(stream_);
}

}  // namespace tarquel::util
