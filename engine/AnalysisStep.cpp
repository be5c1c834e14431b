/*
 * Turns one picture, encoded or decoded, into figures and, on request, grids and shrunk copies.
 * Both public functions run inside Guarded, which turns standard exceptions into failed results.
 * OnBytes either decodes the picture whole and passes it to OnPicture, which the other entry calls
 * directly, or analyses it as it decodes. Shrunk copies need both grids, so a grid may be made
 * without being asked for and is emptied again before the result goes back.
 */
#include "engine/AnalysisStep.h"

#include <exception>
#include <new>
#include <utility>

#include "analysis/StreamedAnalysis.h"
#include "platform/Orientation.h"

namespace tarquel::engine {

namespace {

// The match is on the exact text: a reason that merely contains these words counts as kInput.
records::FailureKind FailureOfReason(const std::string& reason) {
  return reason == "out of memory" ? records::FailureKind::kOutOfMemory
                                   : records::FailureKind::kInput;
}

void Shrink(const Picture& picture, const StepRequest& request, StepResult& result) {
  result.shrunk.reserve(request.shrinkLongSides.size());
  for (const int32_t longSide : request.shrinkLongSides) {
    result.shrunk.push_back(exports::ShrinkPicture(picture, &result.mask, &result.edges, longSide));
  }
  // A grid nobody asked for served just the copies made above, so it can be emptied only after the
  // loop.
  if (!request.mask) {
    result.mask = ByteImage();
  }
  if (!request.edges) {
    result.edges = ByteImage();
  }
}

// The grids the step must make: the ones asked for, and both for any shrunk copy.
bool NeedsMask(const StepRequest& request) {
  return request.mask || !request.shrinkLongSides.empty();
}
bool NeedsEdges(const StepRequest& request) {
  return request.edges || !request.shrinkLongSides.empty();
}

StepResult OnPicture(const Picture& picture, const StepRequest& request,
                     AnalysisWorkspace& workspace) {
  StepResult result;
  if (!picture.ok()) {
    // The failure kind stays kNone here; OnBytes or Guarded fills it in from the text.
    result.error = picture.error();
    return result;
  }
  workspace.edge.threads = request.edgeThreads;
  result.analysis = AnalyseFire(picture, workspace, NeedsMask(request) ? &result.mask : nullptr,
                                NeedsEdges(request) ? &result.edges : nullptr);
  Shrink(picture, request, result);
  return result;
}

StepResult OnBytes(std::span<const uint8_t> bytes, const StepRequest& request,
                   AnalysisWorkspace& workspace, const std::function<void()>& bytesDone) {
  DecodeOptions options;
  options.deadline = Deadline::After(request.timeoutSeconds);
  options.keepOrientation = request.keepOrientation;
  // Read before the decoding because bytesDone, called further down, may free these bytes.
  const int orientation = PictureOrientation(bytes);
  StepResult result;
  if (!request.shrinkLongSides.empty()) {
    // Scoped so that the decoded picture, the largest thing held, is gone when the step
    // returns; the shrunk copies are all that is kept of it.
    const Picture picture = DecodePictureBytes(bytes, options);
    if (bytesDone) {
      bytesDone();
    }
    result = OnPicture(picture, request, workspace);
  } else {
    workspace.edge.threads = request.edgeThreads;
    FileAnalysis analysed =
        AnalyseFireBytes(bytes, workspace, request.mask ? &result.mask : nullptr,
                         request.edges ? &result.edges : nullptr, options);
    result.error = std::move(analysed.error);
    result.analysis = analysed.analysis;
  }
  if (!result.ok()) {
    result.analysis = FireAnalysis();
    // The clock is asked before the text, so a failure found after the deadline has passed counts
    // as kDeadline whatever its reason says.
    result.failure = options.deadline.expired() ? records::FailureKind::kDeadline
                                                : FailureOfReason(result.error);
    return result;
  }
  // A tag of 6 stays 6, while 1 and anything lower become 0, so an upright picture and one without
  // a tag look the same.
  result.analysis.orientation = orientation >= 2 ? orientation : 0;
  return result;
}

template <typename Run>
StepResult Guarded(Run&& run) {
  try {
    StepResult result = run();
    // OnBytes sets a kind itself; this catches the failures that come straight from OnPicture.
    if (!result.ok() && result.failure == records::FailureKind::kNone) {
      result.failure = FailureOfReason(result.error);
    }
    return result;
  } catch (const std::bad_alloc&) {
    StepResult failed;
    failed.error = "out of memory";
    failed.failure = records::FailureKind::kOutOfMemory;
    return failed;
  } catch (const std::exception& error) {
    StepResult failed;
    failed.error = error.what();
    failed.failure = records::FailureKind::kInput;
    return failed;
  }
}

}  // namespace

StepResult AnalyseEncodedPicture(std::span<const uint8_t> bytes, const StepRequest& request,
                                 AnalysisWorkspace& workspace,
                                 const std::function<void()>& bytesDone) {
  return Guarded([&] { return OnBytes(bytes, request, workspace, bytesDone); });
}

StepResult AnalyseDecodedPicture(const Picture& picture, const StepRequest& request,
                                 AnalysisWorkspace& workspace) {
  return Guarded([&] { return OnPicture(picture, request, workspace); });
}

}  // namespace tarquel::engine
