/*
 * Turns a Content-Type value and a request body into named parts. ParseMediaType splits the
 * header, FormDataBoundary takes the checked boundary from it, and ParseMultipart walks the body
 * from delimiter to delimiter, reading each part's headers and then its data. The small Take
 * functions consume what they read from the front of a view, so each step goes on where the last
 * one stopped. Failures are passed up as an error text, and the first one ends the reading. Each
 * part's data is a view into the body, which must outlive the result.
 */
#include "serve/Multipart.h"

#include <algorithm>
#include <vector>

#include "util/TextEscape.h"

namespace tarquel::serve {

namespace {

constexpr std::string_view kCrlf = "\r\n";
// RFC 2046's boundary limit.
constexpr std::size_t kMaxBoundary = 70;

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsBoundaryChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  // The space is allowed here because it may stand inside a boundary; FormDataBoundary refuses it
  // at the end.
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

char Lower(char c) {
  // Only ASCII letters change, whatever the locale; bytes above 127 stay as they are.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
  return lowered;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

void SkipSpaces(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
}

std::string_view TakeToken(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && IsTokenChar(text[length])) {
    ++length;
  }
  // May be empty, with text left where it was, so callers must check. The token views the
  // underlying bytes and stays valid after text moves on.
  const std::string_view token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

// A quoted string at the front of text (its opening quote included): the unquoted value, with
// each backslash pair taken as the character after the backslash; other bytes as they are
// (control characters included: a file name is escaped wherever it is shown). nullopt when
// unterminated.
std::optional<std::string> TakeQuoted(std::string_view& text) {
  std::string value;
  // Starts after the opening quote, which the caller has checked. text moves on only when the
  // closing quote is found: from "a\"b"; x the value is a"b and "; x" remains.
  std::size_t at = 1;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      text.remove_prefix(at + 1);
      return value;
    }
    if (c == '\\') {
      if (at + 1 >= text.size()) {
        return std::nullopt;
      }
      value += text[at + 1];
      at += 2;
      continue;
    }
    value += c;
    ++at;
  }
  return std::nullopt;
}

// "; name=value" pairs after a media type or a disposition type, until text ends.
bool TakeParameters(std::string_view text,
                    std::vector<std::pair<std::string, std::string>>& parameters,
                    std::string& error) {
  // Each round takes one pair. On failure, parameters may already hold earlier pairs, so callers
  // drop them.
  while (true) {
    SkipSpaces(text);
    if (text.empty()) {
      return true;
    }
    if (text.front() != ';') {
      error = "expected ';' before a parameter";
      return false;
    }
    text.remove_prefix(1);
    SkipSpaces(text);
    if (text.empty()) {
      return true;  // a trailing ';', which some clients write
    }
    // Lowering the name first makes the check for repeats below ignore case: Name and name are the
    // same parameter.
    const std::string name = Lowered(TakeToken(text));
    // No space is allowed on either side of '=': one before it fails here, one after it gives an
    // empty token and fails as a missing value.
    if (name.empty() || text.empty() || text.front() != '=') {
      error = "a parameter without a name or '='";
      return false;
    }
    text.remove_prefix(1);
    std::string value;
    if (!text.empty() && text.front() == '"') {
      std::optional<std::string> quoted = TakeQuoted(text);
      if (!quoted) {
        error = "the parameter '" + name + "' has an unterminated quoted value";
        return false;
      }
      value = std::move(*quoted);
    } else {
      value = std::string(TakeToken(text));
      // Only an unquoted value must be non-empty; name="" is accepted through the quoted branch.
      if (value.empty()) {
        error = "the parameter '" + name + "' has no value";
        return false;
      }
    }
    for (const auto& [seen, ignored] : parameters) {
      if (seen == name) {
        error = "the parameter '" + name + "' is given twice";
        return false;
      }
    }
    parameters.emplace_back(name, std::move(value));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// RFC 8187's ext-value in UTF-8: "UTF-8'[language]'percent-encoded". nullopt otherwise.
std::optional<std::string> DecodeExtValue(std::string_view value) {
  const std::size_t first = value.find('\'');
  if (first == std::string_view::npos || !EqualsNoCase(value.substr(0, first), "utf-8")) {
    return std::nullopt;
  }
  // What lies between the two quotes is the language tag, which is skipped: UTF-8'en'a%20b decodes
  // to "a b".
  const std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  std::string decoded;
  for (std::size_t at = second + 1; at < value.size(); ++at) {
    if (value[at] != '%') {
      decoded += value[at];
      continue;
    }
    // Both digits must lie inside value, so text ending in "%4" is refused.
    if (at + 2 >= value.size()) {
      return std::nullopt;
    }
    const int high = HexValue(value[at + 1]);
    const int low = HexValue(value[at + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // %C3 gives 12 * 16 + 3 = 195, one byte of a possibly longer UTF-8 sequence; the whole is
    // checked later by IsPlainUtf8Text.
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the '%'.
    at += 2;
  }
  return decoded;
}

// True when text is UTF-8 without a control character (util::IsTerminalControl). A decoded
// filename* can carry any byte, CR, LF and NUL among them, which no quoted filename can: such
// a name is refused rather than handed on.
bool IsPlainUtf8Text(std::string_view text) {
  // Empty text passes, so filename*=UTF-8'' gives a file name that is present but empty.
  while (!text.empty()) {
    const util::TextUnit unit = util::NextTextUnit(text);
    if (!unit.utf8 || unit.control) {
      return false;
    }
    text.remove_prefix(unit.length);
  }
  return true;
}

bool ReadDisposition(std::string_view value, MultipartPart& part, std::string& error) {
  SkipSpaces(value);
  const std::string_view kind = TakeToken(value);
  if (!EqualsNoCase(kind, "form-data")) {
    error = "a part's Content-Disposition is not form-data";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> parameters;
  if (!TakeParameters(value, parameters, error)) {
    error = "a part's Content-Disposition is malformed: " + error;
    return false;
  }
  // Tracked apart from part.name, because an empty name is accepted while a missing one is an
  // error.
  bool named = false;
  std::optional<std::string> extended;
  for (auto& [name, parameter] : parameters) {
    if (name == "name") {
      part.name = std::move(parameter);
      named = true;
    } else if (name == "filename") {
      part.fileName = std::move(parameter);
    } else if (name == "filename*") {
      // Held back until the loop ends, so that filename* wins over filename whichever comes first.
      extended = DecodeExtValue(parameter);
      if (!extended) {
        error = "a part's filename* is not UTF-8''percent-encoded text";
        return false;
      }
      if (!IsPlainUtf8Text(*extended)) {
        error = "a part's filename* decodes to control characters or bytes that are not UTF-8";
        return false;
      }
    }
  }
  if (!named) {
    error = "a part's Content-Disposition has no name";
    return false;
  }
  if (extended) {
    part.fileName = std::move(extended);
  }
  return true;
}

// The header lines of one part, from text (just after the delimiter line) to the blank line;
// consumed is set to the header block's length, blank line included.
bool ReadPartHeaders(std::string_view text, const MultipartLimits& limits, MultipartPart& part,
                     std::size_t& consumed, std::string& error) {
  // The lines first, so that a folded line is refused as such whatever comes before it.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(kCrlf, at);
    // end counts from the start of the header block, so the limit covers all the lines together,
    // not each one. With 8192, a line whose CRLF begins at offset 8192 still passes.
    if (end == std::string_view::npos || end > limits.maxHeaderBytes) {
      error = end == std::string_view::npos ? "a part's header lines are not ended by a blank line"
                                            : "a part's header lines are too long";
      return false;
    }
    const std::string_view line = text.substr(at, end - at);
    // Moved past the CRLF before the test for a blank line, so that at the break it already points
    // to the first byte of the data.
    at = end + kCrlf.size();
    if (line.empty()) {
      break;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      error = "a part's header line is folded";
      return false;
    }
    // A lone CR or LF would let an escaped pair inside a quoted value make a line break.
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      error = "a part's header line holds a lone CR or LF";
      return false;
    }
    lines.push_back(line);
  }
  bool disposition = false;
  for (const std::string_view line : lines) {
    const std::size_t colon = line.find(':');
    // Without a colon the name is made empty; substr with npos would take the whole line as the
    // name.
    const std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      error = "a part's header line is not 'Name: value'";
      return false;
    }
    std::string_view value = line.substr(colon + 1);
    SkipSpaces(value);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    // Headers other than these two are checked for form above and then passed over.
    if (EqualsNoCase(name, "content-disposition")) {
      if (disposition) {
        error = "a part has two Content-Disposition lines";
        return false;
      }
      disposition = true;
      if (!ReadDisposition(value, part, error)) {
        return false;
      }
    } else if (EqualsNoCase(name, "content-type")) {
      part.contentType = std::string(value);
    }
  }
  if (!disposition) {
    error = "a part has no Content-Disposition";
    return false;
  }
  consumed = at;
  return true;
}

}  // namespace

std::optional<std::string> MediaType::Parameter(std::string_view name) const {
  // TakeParameters refuses repeated names, so in a parsed type the first match is the only one.
  for (const auto& [key, value] : parameters) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<MediaType> ParseMediaType(std::string_view value, std::string& error) {
  SkipSpaces(value);
  MediaType media;
  const std::string_view type = TakeToken(value);
  // The '/' must follow the type directly: "text / plain" is refused.
  if (type.empty() || value.empty() || value.front() != '/') {
    error = "not a media type";
    return std::nullopt;
  }
  value.remove_prefix(1);
  const std::string_view subtype = TakeToken(value);
  if (subtype.empty()) {
    error = "not a media type";
    return std::nullopt;
  }
  // Text/HTML; Charset=UTF-8 gives type "text/html" and the parameter charset with its value UTF-8
  // in the case given.
  media.type = Lowered(type) + "/" + Lowered(subtype);
  if (!TakeParameters(value, media.parameters, error)) {
    return std::nullopt;
  }
  return media;
}

std::optional<std::string> FormDataBoundary(const MediaType& type, std::string& error) {
  // A plain comparison is enough, since ParseMediaType has put the type in lower case.
  if (type.type != "multipart/form-data") {
    error = "not multipart/form-data";
    return std::nullopt;
  }
  std::optional<std::string> boundary = type.Parameter("boundary");
  if (!boundary) {
    error = "multipart/form-data without a boundary";
    return std::nullopt;
  }
  // The test for empty must come first, as back() on an empty string is undefined.
  if (boundary->empty() || boundary->size() > kMaxBoundary || boundary->back() == ' ' ||
      !std::all_of(boundary->begin(), boundary->end(), IsBoundaryChar)) {
    error = "the multipart boundary is not 1 to 70 allowed characters";
    return std::nullopt;
  }
  return boundary;
}

const MultipartPart* MultipartBody::Find(std::string_view name) const {
  for (const MultipartPart& part : parts) {
    if (part.name == name) {
      // Points into parts, so it holds only while that vector lives unchanged.
      return &part;
    }
  }
  return nullptr;
}

MultipartBody ParseMultipart(std::string_view body, std::string_view boundary,
                             const MultipartLimits& limits) {
  MultipartBody result;
  const auto fail = [&result](std::string error) {
    // Parts already read are dropped, so a failed result never carries half a body.
    result.parts.clear();
    result.error = std::move(error);
    return result;
  };
  // An empty boundary would leave "--" alone as the delimiter. Only the length is checked here;
  // the characters are FormDataBoundary's part.
  if (boundary.empty() || boundary.size() > kMaxBoundary) {
    return fail("the multipart boundary is not 1 to 70 characters");
  }
  const std::string delimiter = "--" + std::string(boundary);
  // Every delimiter after the first starts a line: CRLF then the dashes and the boundary.
  const std::string lineDelimiter = std::string(kCrlf) + delimiter;
  std::size_t at = 0;
  // At the very start of the body no CRLF comes before the delimiter, so this case is tested apart
  // from the search below.
  if (body.substr(0, delimiter.size()) == delimiter) {
    at = delimiter.size();
  } else {
    const std::size_t first = body.find(lineDelimiter);
    if (first == std::string_view::npos) {
      return fail("the multipart body has no boundary line");
    }
    at = first + lineDelimiter.size();
  }
  while (true) {
    // After a delimiter: "--" closes the body; otherwise optional padding, then CRLF.
    if (body.substr(at, 2) == "--") {
      return result;
    }
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) {
      ++at;
    }
    // A line that goes on after the boundary, such as --Xy for the boundary X, also fails here.
    if (body.substr(at, kCrlf.size()) != kCrlf) {
      return fail("a multipart boundary line is not ended by CRLF");
    }
    at += kCrlf.size();
    // Tested after the closing delimiter has been ruled out, so a body of exactly maxParts parts
    // is accepted.
    if (result.parts.size() == limits.maxParts) {
      return fail("the multipart body has more than " + std::to_string(limits.maxParts) + " parts");
    }
    MultipartPart part;
    std::size_t consumed = 0;
    std::string error;
    if (!ReadPartHeaders(body.substr(at), limits, part, consumed, error)) {
      return fail(std::move(error));
    }
    at += consumed;
    // The CRLF ending the blank line is already consumed, so a part with empty data still needs a
    // CRLF of its own before the delimiter.
    const std::size_t end = body.find(lineDelimiter, at);
    if (end == std::string_view::npos) {
      return fail("the multipart body ends before its closing boundary");
    }
    // The CRLF before the delimiter belongs to the delimiter: with the boundary X, "hi", CRLF,
    // "--X--" gives the data "hi", and the next round sees "--" and returns.
    part.data = body.substr(at, end - at);
    result.parts.push_back(std::move(part));
    at = end + lineDelimiter.size();
  }
}

}  // namespace tarquel::serve
