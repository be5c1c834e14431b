#pragma once
// The size a picture file declares in its header, read without decoding it, so that the
// memory a picture will take can be reserved before it is decoded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarquel::scan {

// Width times height as declared by a PNG's IHDR chunk or a JPEG's frame header (any SOFn),
// from bytes that hold at least that much of the file's start; nullopt when they are neither,
// or the header lies past them.
std::optional<uint64_t> DeclaredPixelsOf(std::span<const uint8_t> start);

// The same for the file at path, read only as far as its frame header. Only regular files are
// opened (a FIFO is never waited on); nullopt for anything unreadable or unrecognised.
std::optional<uint64_t> ProbeDeclaredPixels(const std::string& path);

}  // namespace tarquel::scan
