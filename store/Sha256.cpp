#include "cli/Sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "cli/LoadedLibraries.h"

namespace tarquel::scan {

std::string Sha256(std::span<const uint8_t> bytes) {
  const CryptoCalls& crypto = Crypto();
  const std::unique_ptr<EVP_MD_CTX, decltype(crypto.md_ctx_free)> context(crypto.md_ctx_new(),
                                                                          crypto.md_ctx_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || crypto.digest_init_ex(context.get(), crypto.sha256(), nullptr) != 1 ||
      crypto.digest_update(context.get(), bytes.data(), bytes.size()) != 1 ||
      crypto.digest_final_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

Sha256Stream::Sha256Stream() : context_(Crypto().md_ctx_new()) {
  if (context_ == nullptr || Crypto().digest_init_ex(context_, Crypto().sha256(), nullptr) != 1) {
    Crypto().md_ctx_free(context_);
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256Stream::~Sha256Stream() {
  Crypto().md_ctx_free(context_);
}

void Sha256Stream::Update(std::span<const uint8_t> bytes) {
  if (Crypto().digest_update(context_, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
}

std::string Sha256Stream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (Crypto().digest_final_ex(context_, digest, &length) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string HexDigits(const std::string& bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace tarquel::scan
