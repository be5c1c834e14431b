#pragma once
// The optional API key: read from a file, never logged, compared in constant time.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarquel::serve {

class ApiKey {
 public:
  // The key in the file at path: its bytes less a trailing line feed (and a carriage return
  // before it). nullopt with error naming the file and the reason (it cannot be read, it is
  // empty, it holds more than one line or a control character); the key is never in error.
  static std::optional<ApiKey> FromFile(const std::string& path, std::string& error);

  // True when given is the key. The time taken does not depend on where, or whether, the two
  // differ, nor on given's length: both are hashed and the digests compared with
  // CRYPTO_memcmp.
  bool Matches(std::string_view given) const;

 private:
  explicit ApiKey(std::string digest) : digest_(std::move(digest)) {}
  std::string digest_;  // SHA-256 of the key; the key itself is not kept
};

// The credential of "Authorization: Bearer TOKEN" (the scheme in any case), or nullopt.
std::optional<std::string_view> BearerToken(std::string_view authorization);

}  // namespace tarquel::serve
