/*
 * Keeps the page's bytes as one string and derives from that string the policy that names its
 * inline script and style by hash, so that the policy follows any change to the page.
 */
#include "serve/Page.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <string_view>

namespace tarquel::serve {

extern const unsigned char kPageBytes[];
extern const std::size_t kPageSize;

namespace {

// The text between the first "<tag>" and the "</tag>" after it: what the CSP hash covers.
std::string_view Inline(std::string_view page, std::string_view tag) {
  // The tag is matched to the letter, attributes and all, so a page without the plain tag gives an
  // empty view and HashSource then hashes empty text.
  const std::string open = std::string("<").append(tag).append(">");
  const std::string close = std::string("</").append(tag).append(">");
  const std::size_t start = page.find(open);
  const std::size_t end = page.find(close, start);
  if (start == std::string_view::npos || end == std::string_view::npos) {
    return {};
  }
  return page.substr(start + open.size(), end - start - open.size());
}

std::string HashSource(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 of the 32-byte digest: 4 * ((32 + 2) / 3) = 44 characters, and one byte more for the
  // NUL that EVP_EncodeBlock appends but does not count in length.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) +
         "'";
}

}  // namespace

const std::string& PageHtml() {
  static const std::string page(reinterpret_cast<const char*>(kPageBytes), kPageSize);
  return page;
}

const std::string& PageContentSecurityPolicy() {
  static const std::string policy =
      "default-src 'none'; script-src " + HashSource(Inline(PageHtml(), "script")) +
      "; style-src " + HashSource(Inline(PageHtml(), "style")) +
      "; img-src blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'";
  return policy;
}

}  // namespace tarquel::serve
