/*
 * Hashes through one OpenSSL context, where the first failing step sets failed_, later steps then
 * skip OpenSSL, and Finish reports it as an empty string.
 */
#include "store/Sha256.h"

#include <openssl/evp.h>

namespace tarquel::store {

std::string Sha256(std::span<const uint8_t> bytes) {
  Sha256Stream digest;
  digest.Update(bytes);
  return digest.Finish();
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() {
  // EVP_MD_CTX_free accepts null, so a failed allocation needs no check here.
  EVP_MD_CTX_free(context_);
}

void Sha256Stream::Update(std::span<const uint8_t> bytes) {
  failed_ = failed_ || EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1;
}

std::string Sha256Stream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(context_, digest, &length) != 1) {
    failed_ = true;
    return "";
  }
  // The explicit length matters: a raw digest may contain zero bytes, which would otherwise end
  // the string early.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace tarquel::store
