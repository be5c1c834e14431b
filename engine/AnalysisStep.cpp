#include "engine/AnalysisStep.h"

#include <exception>
#include <new>
#include <utility>

#include "analysis/StreamedAnalysis.h"

namespace tarquel::engine {

namespace {

void Shrink(const Picture& picture, const StepRequest& request, StepResult& result) {
  result.shrunk.reserve(request.shrinkLongSides.size());
  for (const int32_t longSide : request.shrinkLongSides) {
    result.shrunk.push_back(exports::ShrinkPicture(picture, &result.mask, &result.edges, longSide));
  }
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
  if (!request.shrinkLongSides.empty()) {
    // Scoped so that the decoded picture, the largest thing held, is gone when the step
    // returns; the shrunk copies are all that is kept of it.
    const Picture picture = DecodePictureBytes(bytes);
    if (bytesDone) {
      bytesDone();
    }
    return OnPicture(picture, request, workspace);
  }
  StepResult result;
  workspace.edge.threads = request.edgeThreads;
  FileAnalysis analysed = AnalyseFireBytes(bytes, workspace, request.mask ? &result.mask : nullptr,
                                           request.edges ? &result.edges : nullptr);
  if (!analysed.ok()) {
    result.error = std::move(analysed.error);
    return result;
  }
  result.analysis = analysed.analysis;
  return result;
}

template <typename Run>
StepResult Guarded(Run&& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    StepResult failed;
    failed.error = "out of memory";
    return failed;
  } catch (const std::exception& error) {
    StepResult failed;
    failed.error = error.what();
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
