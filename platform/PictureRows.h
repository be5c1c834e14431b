#pragma once
// Decoding into a row sink: the decoder asks the sink where each few rows go, writes them
// there as opaque or translucent ARGB (Argb.h) and hands them over, top to bottom, so that a
// caller can use each band of rows while it is still in cache and need not keep the picture.
// DecodePictureFile and DecodePictureBytes are this decoding into a sink that owns the whole
// picture, so the reasons, limits and warning policy (Picture.h) are the same on both.
//
// The calls, in order: Begin once, when the header has passed the size rule and before any
// pixel is decoded; then, for consecutive bands from row 0 to height - 1, RowBuffer(first,
// count) and RowsDone(first, count). A band is usually 16 rows; an interlaced PNG is handed
// over as one band of every row. Damage found after some rows were handed over still makes
// the decoding fail: whatever the sink made of those rows is then to be discarded. A sink may
// throw std::bad_alloc from any call: the decoder frees what it holds and the decoding fails
// as "out of memory". Any other exception passes through, equally with nothing left held.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/Argb.h"
#include "platform/DecodeOptions.h"

namespace tarquel {

class PictureRowSink {
 public:
  virtual ~PictureRowSink() = default;
  // The picture is width x height pixels (both at least 1, within kMaxDecodePixels).
  virtual void Begin(int32_t width, int32_t height) = 0;
  // Room for rows firstRow .. firstRow + count - 1, width pixels each, one row after the other
  // with no gap. It must stay valid and untouched by the sink until RowsDone for the same rows.
  virtual Argb* RowBuffer(int32_t firstRow, int32_t count) = 0;
  // Those rows are decoded, in the buffer RowBuffer gave.
  virtual void RowsDone(int32_t firstRow, int32_t count) = 0;
};

// Decodes the file at path into sink by the rules of DecodePictureFile. Returns the empty
// string when every row was handed over and the file is sound, else the reason, as
// DecodePictureFile's error() would say it ("truncated JPEG data", "out of memory", ...).
// Unless options.keepOrientation, a picture whose orientation tag turns it (Orientation.h) is
// decoded whole first and the sink gets it upright: Begin with the upright size, then its rows
// 16 at a time (4 bytes a stored pixel more while they are handed over).
std::string DecodePictureFileInto(const std::filesystem::path& path, PictureRowSink& sink,
                                  const DecodeOptions& options = {});

// The same for an image held in memory, by the rules of DecodePictureBytes.
std::string DecodePictureBytesInto(std::span<const uint8_t> bytes, PictureRowSink& sink,
                                   const DecodeOptions& options = {});

}  // namespace tarquel
