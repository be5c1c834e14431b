// fuzz_multipart: tarquel-serve's reader of multipart/form-data bodies and of Content-Type
// values. The input's first line is a Content-Type value, the rest the body, read with the
// boundary that value names or, when it names none, with one made of the next bytes. Every
// part must lie inside the body, the limits must hold, and a body written again from the parts
// read must read back as the same parts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "serve/Multipart.h"

namespace tarquel::fuzz {
namespace {

constexpr std::string_view kBoundaryCharacters =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=? ";

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "\"";
}

std::string WriteBody(const serve::MultipartBody& form, std::string_view boundary) {
  std::string body;
  for (const serve::MultipartPart& part : form.parts) {
    body += "--" + std::string(boundary) +
            "\r\nContent-Disposition: form-data; name=" + Quoted(part.name);
    if (part.fileName) {
      body += "; filename=" + Quoted(*part.fileName);
    }
    body += "\r\n";
    if (!part.contentType.empty()) {
      body += "Content-Type: " + part.contentType + "\r\n";
    }
    body += "\r\n" + std::string(part.data) + "\r\n";
  }
  return body + "--" + std::string(boundary) + "--\r\n";
}

}  // namespace

int FuzzMultipartInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  const std::string_view contentType = input.substr(0, lineEnd);
  std::string_view body =
      lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);

  std::string error;
  std::string boundary;
  if (const std::optional<serve::MediaType> type = serve::ParseMediaType(contentType, error)) {
    TARQUEL_FUZZ_CHECK(type->type.find('/') != std::string::npos, "a media type has its slash");
    if (std::optional<std::string> named = serve::FormDataBoundary(*type, error)) {
      TARQUEL_FUZZ_CHECK(!named->empty() && named->size() <= 70,
                         "a boundary is 1 to 70 characters");
      boundary = std::move(*named);
    }
  } else {
    TARQUEL_FUZZ_CHECK(!error.empty(), "a refused media type says why");
  }
  if (boundary.empty()) {
    // None named: the body's first bytes make one, from the characters a boundary may hold.
    const std::size_t length = 1 + (body.empty() ? 0 : static_cast<unsigned char>(body[0]) % 8);
    body.remove_prefix(body.empty() ? 0 : 1);
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(i < body.size() ? body[i] : 0);
      boundary += kBoundaryCharacters[c % (kBoundaryCharacters.size() - 1)];  // never a space
    }
  }

  const serve::MultipartLimits limits{8, 512};
  const serve::MultipartBody form = serve::ParseMultipart(body, boundary, limits);
  TARQUEL_FUZZ_CHECK(form.ok() || form.parts.empty(), "a refused body has no parts");
  TARQUEL_FUZZ_CHECK(form.parts.size() <= limits.maxParts, "no more parts than the limit");
  for (const serve::MultipartPart& part : form.parts) {
    TARQUEL_FUZZ_CHECK(part.data.data() >= body.data() &&
                           part.data.data() + part.data.size() <= body.data() + body.size(),
                       "a part lies inside the body");
  }
  if (form.ok()) {
    const std::string again = WriteBody(form, boundary);
    const serve::MultipartBody reread =
        serve::ParseMultipart(again, boundary, {limits.maxParts, 1 << 20});
    TARQUEL_FUZZ_CHECK(reread.ok(), "the parts written again read back");
    TARQUEL_FUZZ_CHECK(reread.parts.size() == form.parts.size(), "as many parts read back");
    for (std::size_t i = 0; i < form.parts.size() && i < reread.parts.size(); ++i) {
      const serve::MultipartPart& a = form.parts[i];
      const serve::MultipartPart& b = reread.parts[i];
      TARQUEL_FUZZ_CHECK(a.name == b.name && a.fileName == b.fileName &&
                             a.contentType == b.contentType && a.data == b.data,
                         "each part reads back the same");
    }
  }
  return 0;
}

}  // namespace tarquel::fuzz
