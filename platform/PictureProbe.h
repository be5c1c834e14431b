#pragma once
// What a picture file says of itself before it is decoded: its kind (by its leading bytes, as
// the decoder picks its adapter), the size its header declares, and whether it ends with its
// end marker. The one reader of these for every caller: the memory gate reserves a picture's
// share by its declared size before the file is read whole, and the watch tells an upload
// still arriving from a finished picture by its end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/PictureKind.h"

namespace tarquel {

class PictureFile;

struct PictureHeader {
  PictureKind kind = PictureKind::kNone;
  // The size the header declares; 0 x 0 when the bytes hold no readable header.
  uint32_t width = 0;
  uint32_t height = 0;
  // The header did not end within the bytes given: more of the file's start may tell.
  bool needsMore = false;
  // What the decoder holds besides the rows, from the header: a JPEG decoded in several scans
  // (progressive, or its first scan without every component) keeps every coefficient, 2 bytes
  // a sample of each component at its sampling; 8 bytes a pixel (four full components) when
  // the scan header was not reached. 0 for a single-scan JPEG and for PNG.
  uint64_t coefficientBytes = 0;
  // An Adam7 PNG: its rows are all decoded before any is handed over.
  bool interlaced = false;
  // The EXIF orientation (platform/Orientation.h), 1..8, 0 for none, found in the bytes given;
  // orientationKnown false when they ended before the frame header or image data, where a tag
  // could still come.
  int orientation = 0;
  bool orientationKnown = true;

  // width x height, or nothing when the header declared no size.
  std::optional<uint64_t> DeclaredPixels() const;
};

// Reads the header at the start of a file from start, by the decoders' own header code, so
// that the probe and the decoder cannot disagree: a JPEG's frame header as libjpeg's marker
// reader finds it (jpeg_read_header on a source that suspends where the bytes end; the frame
// header counts once its width is in, as libjpeg reads it, even when the bytes end inside the
// segment), a PNG's IHDR as libpng reads and checks it (its progressive reader fed these bytes).
// A header libjpeg or libpng refuses declares no size.
PictureHeader ReadPictureHeader(std::span<const uint8_t> start);

// The header of an open file: its start read into start, 64 KiB first and twice as much each
// time the header lies further on, up to kMaxProbeBytes (beyond that no size is declared).
// The bytes stay in start, so that reading the file whole need not read them again.
inline constexpr std::size_t kMaxProbeBytes = std::size_t{1} << 20;
PictureHeader ProbePictureFile(const PictureFile& file, std::vector<uint8_t>& start);

// True when a file of this kind ends with its end marker, from its last bytes (tail): a JPEG
// with FF D9, after which bytes 00 and FF are taken as padding, as some cameras write; a PNG
// with its 12-byte IEND chunk, trailing 00 bytes allowed. Neither decoder looks at a file's end
// without decoding all of it, so this is a check of its own. Any other kind counts as complete:
// the decoder judges it.
bool EndsWithEndMarker(PictureKind kind, std::span<const uint8_t> tail);

// How much of a file's end EndsWithEndMarker needs: enough for any sensible padding.
inline constexpr std::size_t kEndMarkerTailBytes = 4096;

// The declared width x height of the picture at the start of bytes (ReadPictureHeader);
// nothing when they are no picture or its header lies past them.
std::optional<uint64_t> DeclaredPixelsOf(std::span<const uint8_t> start);

// The same for the file at path, read only as far as its header. Only regular files are opened
// (a FIFO is never waited on); nothing for anything unreadable or unrecognised.
std::optional<uint64_t> ProbeDeclaredPixels(const std::filesystem::path& path);

}  // namespace tarquel
