/*
 * Numbers are read with std::from_chars, which ignores the locale and reports overflow, and a
 * parser answers only when no byte is left over. The unsigned and size parsers share one helper
 * that returns the leading digits and where they stop; the first then demands the end of the text
 * there, the second reads a suffix. Failure is an empty optional, so it cannot be mistaken for a
 * number.
 */
#include "util/Numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>

namespace tarquel::util {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// The leading decimal digits of text as a number, and where they end; nothing when text does
// not start with a digit or the value does not fit.
std::optional<uint64_t> LeadingUnsigned(std::string_view text, std::size_t& end) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) {
    return std::nullopt;
  }
  end = static_cast<std::size_t>(stop - text.data());
  return value;
}

}  // namespace

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  std::size_t end = 0;
  const std::optional<uint64_t> value = LeadingUnsigned(text, end);
  if (!value || end != text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<int64_t> ParseSigned(std::string_view text) {
  text = Trimmed(text);
  int64_t value = 0;
  // from_chars takes '-' but no '+', so " -12\n" gives -12 and "+5" gives nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> ParseByteSize(std::string_view text) {
  std::size_t end = 0;
  const std::optional<uint64_t> value = LeadingUnsigned(text, end);
  if (!value) {
    return std::nullopt;
  }
  std::string suffix(text.substr(end));
  for (char& c : suffix) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  static constexpr std::array<char, 4> kPrefixes = {'K', 'M', 'G', 'T'};
  unsigned shift = 0;
  if (!suffix.empty()) {
    const auto* prefix = std::find(kPrefixes.begin(), kPrefixes.end(), suffix[0]);
    if (prefix != kPrefixes.end()) {
      // The position gives the power of 1024: G is at index 2, so the shift is 30.
      shift = 10 * static_cast<unsigned>(prefix - kPrefixes.begin() + 1);
      suffix.erase(0, 1);
      // Only reached after a prefix, so "2GiB" passes and "2iB" does not.
      if (suffix == "IB") {
        suffix = "B";
      }
    }
    if (!suffix.empty() && suffix != "B") {
      return std::nullopt;
    }
  }
  // Compared before shifting, because a shift drops high bits silently: with T the limit is
  // 16777215, and 16777216T would become 0.
  if (*value == 0 || *value > (std::numeric_limits<uint64_t>::max() >> shift)) {
    return std::nullopt;
  }
  return *value << shift;
}

}  // namespace tarquel::util
