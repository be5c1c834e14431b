#pragma once
// A strict, bounded reader of multipart/form-data bodies (RFC 7578 on RFC 2046) and of the
// media types of Content-Type headers. The body is held whole (the server bounds its size);
// the parts point into it, nothing is copied.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarquel::serve {

// A media type as a Content-Type header states it: "type/subtype" in lower case and its
// parameters in order, names in lower case, values unquoted.
struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> parameters;

  // The value of the parameter name (lower case), or nullopt.
  std::optional<std::string> Parameter(std::string_view name) const;
};

// Parses "type/subtype *( OWS ; OWS name=value )" where a value is a token or a quoted string;
// nullopt, with error saying what was wrong, for anything else (a parameter named twice too).
std::optional<MediaType> ParseMediaType(std::string_view value, std::string& error);

struct MultipartPart {
  std::string name;                     // Content-Disposition's name
  std::optional<std::string> fileName;  // its filename (filename* preferred), when given
  std::string contentType;              // the part's Content-Type as given, empty when absent
  std::string_view data;                // the part's bytes, inside the body
};

struct MultipartLimits {
  std::size_t maxParts = 32;
  std::size_t maxHeaderBytes = 8192;  // of one part's header lines together
};

struct MultipartBody {
  std::vector<MultipartPart> parts;
  std::string error;  // empty when the body was read whole

  bool ok() const { return error.empty(); }
  // The first part named name, or null.
  const MultipartPart* Find(std::string_view name) const;
};

// The boundary of a multipart/form-data media type: 1 to 70 characters of RFC 2046's set, not
// ending in a space. nullopt with error otherwise, or when the type is another.
std::optional<std::string> FormDataBoundary(const MediaType& type, std::string& error);

// Reads body, delimited by boundary. A preamble before the first delimiter and an epilogue
// after the closing one are skipped. Each part needs a Content-Disposition of form-data with
// a name; header lines are "Name: value" ended by CRLF, without folding and without a lone CR
// or LF. Errors: a body
// without the first delimiter or the closing one, a part without its blank line, a malformed
// or missing Content-Disposition, a filename* that does not decode to UTF-8 text free of
// control characters, more parts or header bytes than limits allow.
MultipartBody ParseMultipart(std::string_view body, std::string_view boundary,
                             const MultipartLimits& limits = {});

}  // namespace tarquel::serve
