#pragma once
// Escaping of names and bytes: for text a terminal shows (messages on standard error, the text
// line, CSV fields on a terminal), for %HH forms that decode back to the bytes, and for
// hexadecimal digests.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarquel::util {

// The length of the well-formed UTF-8 sequence at the start of text (1 for ASCII), or 0 when
// it is none: a stray continuation byte, an overlong form, a surrogate, anything above
// U+10FFFF, a sequence cut short, or an empty text.
std::size_t Utf8SequenceLength(std::string_view text);

// What a terminal could take as a command rather than as text, and so is never handed one
// raw: the C0 controls 0x00-0x1F, DEL, the C1 controls U+0080-U+009F, the line and paragraph
// separators U+2028 and U+2029, and every format control of Unicode (category Cf), among them
// the bidirectional controls U+061C, U+200E, U+200F, U+202A-U+202E and U+2066-U+2069, the
// zero-width U+200B-U+200D, U+2060-U+2064 and U+FEFF, and the tags U+E0001-U+E007F.
bool IsTerminalControl(char32_t codePoint);

// The unit at the start of text (which must not be empty) as the escapers see it: a
// well-formed UTF-8 sequence, or else one byte.
struct TextUnit {
  std::size_t length = 1;  // its bytes
  char32_t codePoint = 0;  // the character; for a byte outside UTF-8, the byte's value
  bool utf8 = true;        // a well-formed UTF-8 sequence (ASCII included)
  // Must not reach a terminal raw: a terminal control (IsTerminalControl), or a byte 0x80-0x9F
  // that is no part of a UTF-8 sequence (a C1 control to a terminal that reads 8-bit bytes).
  bool control = false;
};
TextUnit NextTextUnit(std::string_view text);

// The one escaper of text for a terminal. Every control (TextUnit::control) is written out:
// "\n", "\t", "\r" for those three, "\xHH" (lower-case hex) for each byte of any other, so
// that the form can be typed back in a shell's $'...'; a backslash becomes "\\" so that the
// escaping can be undone. Everything else stays as it is, including the bytes of names that
// are not UTF-8 (0xA0-0xFF), which are printable in 8-bit character sets.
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
