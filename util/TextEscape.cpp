#include "util/TextEscape.h"

namespace tarquel::util {

namespace {

// The one table of hex digits: lower case, and the same in upper case 16 places on.
constexpr char kHexDigits[] = "0123456789abcdef0123456789ABCDEF";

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
  switch (keeps) {
    case PercentKeeps::kPrintableAscii:
      return byte >= 0x20 && byte < 0x7F && byte != '%';
    case PercentKeeps::kUriPath:
      return IsAsciiAlnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_';
  }
  return false;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  const auto hex = [&escaped](unsigned char byte) {
    escaped += "\\x";
    AppendHex(escaped, byte, false);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      hex(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      hex(byte);
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      escaped += text[i];
    }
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
