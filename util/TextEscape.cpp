/*
 * Text is split by byte value into well-formed UTF-8 sequences and stray bytes, and written back
 * in a form for a terminal, a URI path or a digest. For the terminal, Utf8SequenceLength measures
 * the next unit, NextTextUnit decodes and classifies it, and EscapeControlCharacters copies it or
 * spells it out. The percent and hex forms skip that step and work on single bytes through the
 * same digit table. Malformed input is no error for the escapers: its bytes are handled one by
 * one.
 */
#include "util/TextEscape.h"

namespace tarquel::util {

namespace {

// The one table of hex digits: lower case, and the same in upper case 16 places on.
constexpr char kHexDigits[] = "0123456789abcdef0123456789ABCDEF";

// byte must be unsigned: a negative char would shift to a negative index. 0xC3 in upper case reads
// places 28 and 19, "C3".
void AppendHex(std::string& out, unsigned char byte, bool upper) {
  const int offset = upper ? 16 : 0;
  out += kHexDigits[offset + (byte >> 4)];
  out += kHexDigits[offset + (byte & 0x0F)];
}

bool IsAsciiAlnum(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z');
}

bool Keeps(unsigned char byte, PercentKeeps keeps) {
  // '%' is in neither set, so it becomes "%25" and PercentDecode can restore the bytes exactly.
  switch (keeps) {
    case PercentKeeps::kPrintableAscii:
      return byte >= 0x20 && byte < 0x7F && byte != '%';
    case PercentKeeps::kUriPath:
      return IsAsciiAlnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_';
  }
  return false;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2; those two,
  // continuation bytes and 0xF5 upward fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    secondLow = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
    secondHigh = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    secondLow = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
    secondHigh = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length goes first, since byteAt(1) may lie past the end. The narrowed second byte settles
  // the range: 0xED 0xA0 would begin U+D800 and is refused.
  if (text.size() < length || byteAt(1) < secondLow || byteAt(1) > secondHigh) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byteAt(i) < 0x80 || byteAt(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

bool IsTerminalControl(char32_t c) {
  // The format controls (Cf) of Unicode 15, in ranges.
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range kFormatControls[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    return true;
  }
  for (const Range& range : kFormatControls) {
    if (c >= range.first && c <= range.last) {
      return true;
    }
  }
  return false;
}

TextUnit NextTextUnit(std::string_view text) {
  TextUnit unit;
  const auto lead = static_cast<unsigned char>(text[0]);
  unit.length = Utf8SequenceLength(text);
  // One byte is still consumed, so a caller's loop advances and can pick up a good sequence right
  // after a bad byte.
  if (unit.length == 0) {
    unit.length = 1;
    unit.utf8 = false;
    unit.codePoint = lead;
    unit.control = lead >= 0x80 && lead <= 0x9F;
    return unit;
  }
  // Indexed by length; the mask strips the lead's marker bits. E2 82 AC gives 2, then 0x82, then
  // 0x20AC.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = lead & kLeadMask[unit.length];
  for (std::size_t i = 1; i < unit.length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
  }
  unit.codePoint = code;
  unit.control = IsTerminalControl(code);
  return unit;
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const TextUnit unit = NextTextUnit(text);
    // A backslash is no control, so it needs its own case: a name holding a backslash and an 'n'
    // shows as "\\n", a real line feed as "\n".
    if (text[0] == '\\') {
      escaped += "\\\\";
    } else if (!unit.control) {
      escaped.append(text.substr(0, unit.length));
    } else if (text[0] == '\n') {
      escaped += "\\n";
    } else if (text[0] == '\t') {
      escaped += "\\t";
    } else if (text[0] == '\r') {
      escaped += "\\r";
    } else {
      // A multi-byte control is spelled byte by byte: U+202E becomes "\xe2\x80\xae".
      for (std::size_t i = 0; i < unit.length; ++i) {
        escaped += "\\x";
        AppendHex(escaped, static_cast<unsigned char>(text[i]), false);
      }
    }
    text.remove_prefix(unit.length);
  }
  return escaped;
}

std::string PercentEscape(std::string_view bytes, PercentKeeps keeps) {
  std::string escaped;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (Keeps(byte, keeps)) {
      escaped += c;
    } else {
      escaped += '%';
      AppendHex(escaped, byte, true);
    }
  }
  return escaped;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' too close to the end or without two digits is copied. Output is not decoded again:
    // "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string HexDigits(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    AppendHex(hex, static_cast<unsigned char>(c), false);
  }
  return hex;
}

}  // namespace tarquel::util
