#pragma once
// SHA-256 of a byte string, by OpenSSL's EVP interface (libcrypto, linked).

#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tarquel::store {

// The 32 raw bytes of the SHA-256 digest of bytes; empty when OpenSSL cannot make a digest
// (no memory for its context, or a configuration without SHA-256), which callers take as "no
// digest": the file is then analysed and not stored.
std::string Sha256(std::span<const uint8_t> bytes);

// SHA-256 over bytes handed in pieces: Update as often as needed, then Finish once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::span<const uint8_t> bytes);
  // The 32 raw digest bytes of everything handed in; empty when any step failed.
  std::string Finish();

 private:
  ::evp_md_ctx_st* context_;
  bool failed_ = false;
};

}  // namespace tarquel::store
