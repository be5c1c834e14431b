/*
 * Turns a key file into a SHA-256 digest and checks the tokens of requests against it. FromFile
 * reads the whole file, drops one line ending, refuses unusable contents and keeps just the
 * digest. BearerToken cuts the token out of a header value, and Matches hashes what it is given
 * and compares digests.
 */
#include "serve/ApiKey.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarquel::serve {

namespace {

// Keys longer than this are not keys but a wrong file.
constexpr std::size_t kLongestKey = 4096;

std::string Digest(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The digest is raw bytes, not hex, and may hold zeros, so its length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

std::optional<ApiKey> ApiKey::FromFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    error = "cannot read the API key file '" + path + "': " + std::system_category().message(errno);
    return std::nullopt;
  }
  std::string key;
  key.assign(std::istreambuf_iterator<char>(file), {});
  if (file.bad()) {
    error = "cannot read the API key file '" + path + "'";
    return std::nullopt;
  }
  // One line ending goes: "abc\r\n" gives "abc", but "abc\n\n" leaves "abc\n", which the control
  // character check refuses.
  if (!key.empty() && key.back() == '\n') {
    key.pop_back();
    if (!key.empty() && key.back() == '\r') {
      key.pop_back();
    }
  }
  if (key.empty()) {
    error = "the API key file '" + path + "' is empty";
    return std::nullopt;
  }
  if (key.size() > kLongestKey) {
    error =
        "the API key file '" + path + "' holds more than " + std::to_string(kLongestKey) + " bytes";
    return std::nullopt;
  }
  const bool control = std::any_of(key.begin(), key.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // control characters and a UTF-8 key would be refused.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control) {
    error = "the API key file '" + path +
            "' holds a line break or another control character inside the key";
    return std::nullopt;
  }
  ApiKey apiKey(Digest(key));
  std::fill(key.begin(), key.end(), '\0');
  return apiKey;
}

bool ApiKey::Matches(std::string_view given) const {
  const std::string digest = Digest(given);
  // Both digests have the same length whatever the length of given, so the comparison stays within
  // both.
  return CRYPTO_memcmp(digest.data(), digest_.data(), digest.size()) == 0;
}

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // Also keeps the loop below within the text, as it reads kScheme.size() characters.
  if (authorization.size() <= kScheme.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = authorization[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kScheme[i]) {
      return std::nullopt;
    }
  }
  // A view into authorization, valid only while the caller's text lives. Spaces around the token
  // are dropped, and nothing but spaces counts as no token.
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') {
    token.remove_prefix(1);
  }
  while (!token.empty() && token.back() == ' ') {
    token.remove_suffix(1);
  }
  if (token.empty()) {
    return std::nullopt;
  }
  return token;
}

}  // namespace tarquel::serve
