// The small helpers every layer shares: escaping, number parsing, suffixes, the pread loop and
// the messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "util/TextEscape.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::util;

TEST(TextEscape, ControlCharactersAndBackslashAreWrittenOut) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"plain/name.jpg", "plain/name.jpg"},
      {"two\nlines.jpg", "two\\nlines.jpg"},
      {"tab\there\r", "tab\\there\\r"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xC2\x9B csi", "c1 \\xc2\\x9b csi"},
      {"caf\xC3\xA9 \xE7\x81\xAB", "caf\xC3\xA9 \xE7\x81\xAB"},  // UTF-8 stays
      {"\xff\xfe.png", "\xff\xfe.png"},                          // so do stray bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControlCharacters(c.raw), c.escaped) << c.escaped;
  }
}

}  // namespace
}  // namespace tarquel::scan
