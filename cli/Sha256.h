#pragma once
// SHA-256 of a byte string, by OpenSSL's EVP interface.

#include <cstdint>
#include <span>
#include <string>

namespace tarquel::scan {

// The 32 raw bytes of the SHA-256 digest of bytes. Throws std::runtime_error only when
// OpenSSL cannot set up a digest at all.
std::string Sha256(std::span<const uint8_t> bytes);

// The 64 lower-case hexadecimal digits of a raw digest (or of any byte string).
std::string HexDigits(const std::string& bytes);

}  // namespace tarquel::scan
