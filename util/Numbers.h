#pragma once
// Whole numbers read from text: command-line values, environment variables, /proc and cgroup
// files, sizes with a binary suffix. Each parser takes all of its text or nothing.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarquel::util {

// text without the spaces, tabs and line feeds around it.
std::string_view Trimmed(std::string_view text);

// All of text as a decimal number without sign ("0", "42"); nothing for an empty text, a sign,
// a space, any other byte, or a value beyond 64 bits.
std::optional<uint64_t> ParseUnsigned(std::string_view text);

// All of text, once trimmed, as a decimal number with an optional '-'; nothing otherwise.
std::optional<int64_t> ParseSigned(std::string_view text);

// A size: a whole number of bytes with an optional binary suffix K, M, G or T (any case, "B"
// or "iB" after it allowed): "512M", "2G", "1048576". Nothing for anything else, for zero and
// for sizes that do not fit in 64 bits.
std::optional<uint64_t> ParseByteSize(std::string_view text);

}  // namespace tarquel::util
