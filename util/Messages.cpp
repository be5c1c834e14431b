#include "util/Messages.h"

namespace tarquel::util {

std::string ProgramMessage(std::string_view program, std::string_view text) {
  std::string line(program);
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

void Messages::Say(std::string_view text) const {
  const std::string line = ProgramMessage(program_, text);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

void Messages::SayUsage(std::string_view text) const {
  Say(std::string(text) + "\nRun with --help for more information.");
}

}  // namespace tarquel::util
