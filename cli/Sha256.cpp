/*
 * Wraps OpenSSL's EVP digest interface in two ways: one call for bytes already in memory, and a
 * stream object fed piece by piece. Both give the raw digest as a std::string, which HexDigits
 * turns into text. A failed OpenSSL call becomes a std::runtime_error.
 */
#include "cli/Sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tarquel::scan {

std::string Sha256(std::span<const uint8_t> bytes) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  // The length is passed because raw digest bytes may include zeros, which would otherwise end the
  // string early.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // A constructor that throws gets no destructor call, so the context is freed here; freeing
    // null does nothing.
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(context_);
}

void Sha256Stream::Update(std::span<const uint8_t> bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
}

// Ends the digest: call it once, after the last Update.
std::string Sha256Stream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest, &length) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string HexDigits(const std::string& bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast a negative char would index before the table; 0xA7 gives 10 and 7, so "a7".
    const auto byte = static_cast<unsigned char>(c);
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace tarquel::scan
