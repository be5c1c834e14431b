#pragma once
// Names made safe for a one-line-per-record text layout and for a terminal.

#include <string>
#include <string_view>

namespace tarquel::scan {

// text with every byte that could break a line or drive a terminal written out: "\n", "\t",
// "\r" for those three, "\xHH" (lower-case hex) for the other control bytes 0x00-0x1F and
// 0x7F, and for the C1 controls U+0080-U+009F (each of their two UTF-8 bytes); a backslash
// becomes "\\" so that the escaping can be undone. Every other byte, including those of
// names that are not UTF-8, stays as it is.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace tarquel::scan
