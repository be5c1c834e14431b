#pragma once
// Escaping of names and bytes: for one-line text on a terminal, for %HH forms that decode back
// to the bytes, and for hexadecimal digests.

#include <string>
#include <string_view>

namespace tarquel::util {

// text with every byte that could break a line or drive a terminal written out: "\n", "\t",
// "\r" for those three, "\xHH" (lower-case hex) for the other control bytes 0x00-0x1F and
// 0x7F, and for the C1 controls U+0080-U+009F (each of their two UTF-8 bytes); a backslash
// becomes "\\" so that the escaping can be undone. Every other byte, including those of
// names that are not UTF-8, stays as it is.
std::string EscapeControlCharacters(std::string_view text);

// Which bytes a %HH escaping keeps as they are; every other byte becomes '%' and two
// upper-case hex digits.
enum class PercentKeeps {
  kPrintableAscii,  // 0x20 .. 0x7E but '%': a lossless ASCII form of any bytes
  kUriPath,         // letters, digits, '/', '-', '.', '_': a path inside a file: URI
};
std::string PercentEscape(std::string_view bytes, PercentKeeps keeps);

// Undoes PercentEscape: every '%' followed by two hex digits (either case) becomes that byte;
// anything else stays as it is.
std::string PercentDecode(std::string_view text);

// The lower-case hexadecimal digits of bytes, two per byte.
std::string HexDigits(std::string_view bytes);

// The value of one hexadecimal digit (either case), or -1.
int HexValue(char c);

}  // namespace tarquel::util
