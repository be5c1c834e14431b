#pragma once
// The analysis step: an encoded picture's bytes become its figures, and on request its grids
// and shrunk copies. Nothing else: no file is opened, no store asked, no state kept between
// calls but the workspace's buffers, so that the step can run where nothing else of the engine
// does (a locked-down worker process, Worker.h, which is killed at its deadline) and hand back
// only what it made. The clock is read only for the deadline. Engine.h wraps it in the reading,
// the budgets, the store and the saving.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "export/OverlayWriter.h"
#include "imaging/Grid.h"
#include "imaging/Workspace.h"
#include "platform/Picture.h"
#include "records/OutputFormats.h"

namespace tarquel::engine {

// What the step keeps besides the figures.
struct StepRequest {
  bool mask = false;   // the final colour mask (0/255, the picture's size)
  bool edges = false;  // the edge map (0/255, the picture's size)
  // The photo shrunk to each of these long sides, with its mask and edge layers
  // (exports::ShrinkPicture). Any entry makes the step decode the picture whole and run
  // AnalyseFire on it; without, the picture is analysed as it decodes and never held whole
  // (AnalyseFireBytes). The figures are the same either way.
  std::vector<int32_t> shrinkLongSides;
  // Threads the edge detector of this picture may use (at least 1).
  int32_t edgeThreads = 1;
  // Stop the decoding once this many seconds have passed since the step began (0: never): the
  // decoder looks at the clock between bands and wherever the codec reports progress, so it
  // stops within one band's or one scan row's work; the steps after the last row are bounded
  // by the picture's size. The error is then "took longer than N s".
  double timeoutSeconds = 0;
  // Analyse the pixels as stored, whatever the orientation tag says.
  bool keepOrientation = false;
  // A decoding worker releases its workspace after the picture when it holds more than this
  // (Engine.h: KeptWorkspaceBytes).
  uint64_t keptWorkspaceBytes = UINT64_MAX;
};

struct StepResult {
  // Empty when analysed; otherwise the decoder's reason ("truncated JPEG data", ...), "out of
  // memory", "took longer than 5 s", or what an exception said, and no figures.
  std::string error;
  records::FailureKind failure = records::FailureKind::kNone;  // what kind error is
  // analysis.orientation is the file's tag when 2..8, whether it was applied or kept.
  FireAnalysis analysis;
  ByteImage mask;                               // when asked for and analysed
  ByteImage edges;                              // when asked for and analysed
  std::vector<exports::ShrunkPictures> shrunk;  // one per shrinkLongSides, in their order

  bool ok() const { return error.empty(); }
};

// The step on an encoded picture (JPEG or PNG by content; DecodePictureBytes's rules and
// reasons, no bytes at all being "empty file"), in workspace. Never throws. bytesDone, when
// given, is called once the bytes are read no more (the decoding is over), before the rest of
// the work, so that a caller who owns them can free them: a picture decoded whole is then held
// without its file beside it.
StepResult AnalyseEncodedPicture(std::span<const uint8_t> bytes, const StepRequest& request,
                                 AnalysisWorkspace& workspace,
                                 const std::function<void()>& bytesDone = {});

// The same on a picture decoded already (a zone cut from a camera's frame); a picture that did
// not decode gives its error().
StepResult AnalyseDecodedPicture(const Picture& picture, const StepRequest& request,
                                 AnalysisWorkspace& workspace);

}  // namespace tarquel::engine
