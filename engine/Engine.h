#pragma once
// One input through decoding, both recognition halves and the saving of its grids.

#include <string>

#include "cli/InputGathering.h"
#include "cli/OutputFormats.h"
#include "imaging/Workspace.h"

namespace tarquel::scan {

// Where one picture's files go; an empty path means that file is not made.
struct SaveTargets {
  std::string maskPath;     // the final colour mask, a greyscale PNG
  std::string edgesPath;    // the edge map, a greyscale PNG
  std::string overlayPath;  // both drawn over the photo, a JPEG of at most 2048 px
  // A report's pictures: the overlay it opens (1024 px), the card's photo (200 px, JPEG) and
  // its mask and edge layers (RGBA PNGs of the same size).
  std::string reportOverlayPath;
  std::string thumbnailPath;
  std::string thumbnailMaskPath;
  std::string thumbnailEdgesPath;
};

// Analyses input and saves the files targets names (OverlayWriter.h, PngWriter.h), each
// atomically; the record names the mask, edges and overlay files saved. When no overlay,
// report picture or thumbnail is asked for, the file is analysed as it decodes
// (AnalyseFireFile) and its picture is never held whole; otherwise it is decoded whole, runs
// AnalyseFire, and the overlays and thumbnails are shrunk from it before it is released, so
// nothing is decoded twice. Both give the same figures. The PNGs and JPEGs are encoded after. A
// failure of reading or decoding gives a record with the decoder's reason and no figures; a failure
// of saving keeps the figures and names the file in the error (two failures are joined by "; ").
// Never throws: a failed allocation is the error "out of memory". The analysis runs in the
// calling thread's ScanThreadWorkspace.
ScanRecord ScanPicture(const ScanInput& input, const SaveTargets& targets);

// The same with only the grids saved.
ScanRecord ScanPicture(const ScanInput& input, const std::string& maskPath,
                       const std::string& edgesPath);

// The calling thread's workspace, made on first use and kept until the thread ends: a scan
// thread's buffers grow to the largest picture it has analysed and are reused for the next
// (imaging/Workspace.h says why).
AnalysisWorkspace& ScanThreadWorkspace();

}  // namespace tarquel::scan
