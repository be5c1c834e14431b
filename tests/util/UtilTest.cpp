// The small helpers every layer shares: escaping, number parsing, suffixes, the pread loop and
// the messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "util/FileReading.h"
#include "util/Messages.h"
#include "util/Numbers.h"
#include "util/Text.h"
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

// The parsers take all of their text or nothing: no sign where none is allowed, no space
// inside, nothing past 64 bits.
TEST(Numbers, WholeNumbersAreAllOfTheirTextOrNothing) {
  struct Case {
    const char* text;
    std::optional<uint64_t> unsignedValue;
    std::optional<int64_t> signedValue;
  };
  const std::vector<Case> cases = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-1", std::nullopt, -1},
      {"+1", std::nullopt, std::nullopt},
      {" 7\n", std::nullopt, 7},  // ParseSigned trims, ParseUnsigned does not
      {"7 8", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUnsigned(c.text), c.unsignedValue) << "'" << c.text << "'";
    EXPECT_EQ(ParseSigned(c.text), c.signedValue) << "'" << c.text << "'";
  }
  EXPECT_EQ(Trimmed("\t a b \n"), "a b");
}

TEST(TextEscape, PercentFormsDecodeBackToTheirBytes) {
  const std::string bytes("a b%/\xE9\n._-Z9", 12);
  EXPECT_EQ(PercentEscape(bytes, PercentKeeps::kPrintableAscii), "a b%25/%E9%0A._-Z9");
  EXPECT_EQ(PercentEscape(bytes, PercentKeeps::kUriPath), "a%20b%25/%E9%0A._-Z9");
  for (const PercentKeeps keeps : {PercentKeeps::kPrintableAscii, PercentKeeps::kUriPath}) {
    EXPECT_EQ(PercentDecode(PercentEscape(bytes, keeps)), bytes);
  }
  EXPECT_EQ(PercentDecode("%e9%E9%4"), "\xE9\xE9%4");  // either case; a cut escape stays
  EXPECT_EQ(HexDigits(std::string("\x00\xAB\xff", 3)), "00abff");
}

TEST(Text, SuffixesAndPictureNamesIgnoreCase) {
  EXPECT_TRUE(EndsWithNoCase("photo.PART", ".part"));
  EXPECT_FALSE(EndsWithNoCase("part", ".part"));
  for (const char* name : {"a.jpg", "B.JPEG", "c.Png"}) {
    EXPECT_TRUE(HasPictureExtension(name)) << name;
  }
  for (const char* name : {"a.jpgx", "jpg", "a.gif", "a.jp g"}) {
    EXPECT_FALSE(HasPictureExtension(name)) << name;
  }
}

// The pread loop fills what it can, says how much at the end of the file, and -1 on an error.
TEST(FileReading, ReadsWholeRangesAndStopsAtTheEnd) {
  char name[] = "/tmp/tarquel-util-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  const std::string text = "0123456789";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::vector<uint8_t> out(4);
  EXPECT_EQ(ReadAt(fd, out, 3), 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "3456");
  EXPECT_EQ(ReadAt(fd, out, 8), 2);
  EXPECT_EQ(ReadAt(fd, out, 20), 0);
  ::close(fd);
  EXPECT_EQ(ReadAt(fd, out, 0), -1);
}

TEST(Messages, NameTheProgramOnEveryLine) {
  EXPECT_EQ(ProgramMessage("tarquel-serve", "listening on 127.0.0.1:8325"),
            "tarquel-serve: listening on 127.0.0.1:8325\n");
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  const Messages messages(stream, "tarquel-scan merge");
  messages.Say("shard 2 of 3 is missing");
  messages.SayUsage("--csv and --json");
  std::rewind(stream);
  char buffer[256] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, stream);
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, got),
            "tarquel-scan merge: shard 2 of 3 is missing\n"
            "tarquel-scan merge: --csv and --json\nRun with --help for more information.\n");
}

}  // namespace
}  // namespace tarquel::scan
