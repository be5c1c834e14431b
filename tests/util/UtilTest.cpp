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
      // OSC 52 (the clipboard) and OSC 0 (the title), each ended by BEL.
      {"\x1b]52;c;cHduZWQ=\x07.jpg", "\\x1b]52;c;cHduZWQ=\\x07.jpg"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      // C1 as raw bytes outside UTF-8 (CSI and OSC to an 8-bit terminal); A0-FF stay.
      {"\x9b"
       "31m\x9d"
       "0;x\x9c",
       "\\x9b"
       "31m\\x9d"
       "0;x\\x9c"},
      {"\x80\x9f\xa0\xe9.jpg", "\\x80\\x9f\xa0\xe9.jpg"},
      {"c1 \xC2\x80 and \xC2\x9F, not \xC2\xA0", "c1 \\xc2\\x80 and \\xc2\\x9f, not \xC2\xA0"},
      // Bidirectional controls: U+202E, U+2066, U+2069, U+200E, U+061C.
      {"fire\xE2\x80\xAEgpj.exe", "fire\\xe2\\x80\\xaegpj.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
      {"\xE2\x80\x8E\xD8\x9C", "\\xe2\\x80\\x8e\\xd8\\x9c"},
      // Other format controls: zero width space, joiner, word joiner, BOM, a tag; the line
      // separator. Their neighbours U+200A and U+2010 stay.
      {"a\xE2\x80\x8B\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF\xF3\xA0\x80\x81",
       "a\\xe2\\x80\\x8b\\xe2\\x80\\x8d\\xe2\\x81\\xa0\\xef\\xbb\\xbf\\xf3\\xa0\\x80\\x81"},
      {"\xE2\x80\xA8|\xE2\x80\x8A|\xE2\x80\x90", "\\xe2\\x80\\xa8|\xE2\x80\x8A|\xE2\x80\x90"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControlCharacters(c.raw), c.escaped) << c.escaped;
  }
}

TEST(TextEscape, TerminalControlsAreC0C1DelSeparatorsAndFormatControls) {
  const std::pair<char32_t, bool> cases[] = {
      {0x00, true},    {0x1B, true},    {0x1F, true},    {0x20, false},    {0x7E, false},
      {0x7F, true},    {0x80, true},    {0x9F, true},    {0xA0, false},    {0xAD, true},
      {0xE9, false},   {0x061C, true},  {0x200A, false}, {0x200B, true},   {0x200F, true},
      {0x2010, false}, {0x2028, true},  {0x2029, true},  {0x202E, true},   {0x202F, false},
      {0x2066, true},  {0x2069, true},  {0x2070, false}, {0xFEFF, true},   {0xFFFD, false},
      {0x1343F, true}, {0xE0001, true}, {0xE007F, true}, {0xE0080, false}, {0x706B, false},
  };
  for (const auto& [codePoint, control] : cases) {
    EXPECT_EQ(IsTerminalControl(codePoint), control)
        << std::hex << static_cast<uint32_t>(codePoint);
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
  // A name a message quotes cannot drive the terminal nor forge a line of its own.
  messages.Say("cannot open 'a\x1b]52;c;eA==\x07\nforged: b\xE2\x80\xAE.jsonl'");
  std::rewind(stream);
  char buffer[256] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, stream);
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, got),
            "tarquel-scan merge: shard 2 of 3 is missing\n"
            "tarquel-scan merge: --csv and --json\nRun with --help for more information.\n"
            "tarquel-scan merge: cannot open 'a\\x1b]52;c;eA==\\x07\\nforged: "
            "b\\xe2\\x80\\xae.jsonl'\n");
}

}  // namespace
}  // namespace tarquel::scan
