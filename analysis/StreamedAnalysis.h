#pragma once
// Both halves of the recognition on a file while it is decoded, without ever holding its ARGB
// picture: each band of decoded rows (platform/PictureRows.h), still in cache, becomes its rows
// of the grey plane and of the fire-colour mask, and the edge detector takes the grey rows as
// they come (edge/EdgeStream.h); the dilations, the erosion and measure and the shape test
// run on the planes once the last row is in. The figures, the evidence, the mask and the edge
// map are AnalyseFire(DecodePictureFile(path))'s, bit for bit.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "analysis/FireAnalysis.h"
#include "imaging/Grid.h"
#include "imaging/Workspace.h"
#include "platform/DecodeOptions.h"

namespace tarquel {

// What analysing a file gave: the decoder's reason when it could not be decoded (and then
// no figures), else every figure of both halves.
struct FileAnalysis {
  std::string error;  // DecodePictureFile's error(), word for word; empty when analysed
  FireAnalysis analysis;

  bool ok() const { return error.empty(); }
};

// Decodes the file at path (DecodePictureFile's rules and reasons) and analyses it as it
// comes, in workspace: 6 bytes per pixel (grey, mask, edges, smoothed, magnitudes) and one band
// of ARGB rows, besides the file's bytes and the decoder's own memory (an interlaced PNG's
// rows are all decoded before they are handed over, 4 bytes per pixel more for that while).
// mask and edges receive the grids when given and the file decoded; otherwise they are left
// alone. Memory that runs out while decoding gives the reason "out of memory", as
// DecodePictureFile does; after the decoding, std::bad_alloc is thrown. The edge detector's
// bands run on threads when the system gives them and on the calling thread otherwise, with
// the same figures. options as for DecodePictureFile: a deadline, and whether the orientation
// tag is applied (then a turned picture is decoded whole before its rows come, 4 bytes a pixel
// more).
FileAnalysis AnalyseFireFile(const std::filesystem::path& path, AnalysisWorkspace& workspace,
                             ByteImage* mask = nullptr, ByteImage* edges = nullptr,
                             const DecodeOptions& options = {});

// The same for an image held in memory (DecodePictureBytes's rules).
FileAnalysis AnalyseFireBytes(std::span<const uint8_t> bytes, AnalysisWorkspace& workspace,
                              ByteImage* mask = nullptr, ByteImage* edges = nullptr,
                              const DecodeOptions& options = {});

}  // namespace tarquel
