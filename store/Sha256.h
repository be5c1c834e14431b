#pragma once
// SHA-256 of a byte string, by OpenSSL's EVP interface.

#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tarquel::scan {

// The 32 raw bytes of the SHA-256 digest of bytes. Throws std::runtime_error only when
// OpenSSL cannot set up a digest at all.
std::string Sha256(std::span<const uint8_t> bytes);

// SHA-256 over bytes handed in pieces: Update as often as needed, then Finish once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::span<const uint8_t> bytes);
  // The 32 raw digest bytes of everything handed in.
  std::string Finish();

 private:
  ::evp_md_ctx_st* context_;
};

// The 64 lower-case hexadecimal digits of a raw digest (or of any byte string).
std::string HexDigits(const std::string& bytes);

}  // namespace tarquel::scan
