#include "serve/Analyser.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <new>

#include "analysis/FireAnalysis.h"
#include "analysis/StreamedAnalysis.h"
#include "cli/CpuBudget.h"
#include "cli/MemoryBudget.h"
#include "cli/OutputFormats.h"
#include "cli/OverlayWriter.h"
#include "cli/PictureHeader.h"
#include "cli/PictureScan.h"
#include "cli/ScanOptions.h"
#include "cli/TextEscape.h"
#include "imaging/Workspace.h"
#include "platform/Picture.h"

namespace tarquel::serve {

namespace {

constexpr uint64_t kMebibyte = uint64_t{1} << 20;
// A worker keeps its buffers for the next picture up to this size (a 4K camera frame is
// 8.3 MP); after a larger one it gives them back, so that a long-running service does not
// hold every worker's share of the largest photo it was ever sent.
constexpr uint64_t kKeptWorkspacePixels = uint64_t{1} << 23;

// The reason the decoder gives when memory runs out, which is no fault of the picture.
constexpr std::string_view kOutOfMemoryReason = "out of memory";

std::optional<FireBox> BoxOfSetCells(const ByteImage& mask) {
  std::optional<FireBox> box;
  for (int32_t y = 0; y < mask.height; ++y) {
    const uint8_t* row = mask.data() + static_cast<std::size_t>(y) * mask.width;
    for (int32_t x = 0; x < mask.width; ++x) {
      if (row[x] == 0) {
        continue;
      }
      if (!box) {
        box = FireBox{x, y, x + 1, y + 1};
        continue;
      }
      box->xMin = std::min(box->xMin, x);
      box->xMax = std::max(box->xMax, x + 1);
      box->yMax = y + 1;
    }
  }
  return box;
}

AnalysisOutcome Failed(AnalysisFailure failure, std::string error) {
  AnalysisOutcome outcome;
  outcome.failure = failure;
  outcome.error = std::move(error);
  return outcome;
}

}  // namespace

struct Analyser::State {
  explicit State(uint64_t budgetBytes) : memory(budgetBytes) {}

  scan::MemoryBudget memory;
  unsigned usableCpus = 1;
  std::atomic<unsigned> inFlight{0};
};

Analyser::Analyser(AnalyserLimits limits)
    : state_(
          new State(limits.maxMemoryBytes != 0 ? limits.maxMemoryBytes : DefaultMemoryBudget())) {
  state_->usableCpus = DefaultJobs();
}

Analyser::~Analyser() {
  delete state_;
}

uint64_t Analyser::memoryBudget() const {
  return state_->memory.budget();
}

AnalysisOutcome Analyser::Analyse(std::span<const uint8_t> bytes, const std::string& name,
                                  const AnalysisWants& wants) {
  // The bytes are already held; what decoding and analysing them takes comes on top.
  const uint64_t pixels = scan::DeclaredPixelsOf(bytes).value_or(0);
  const scan::PictureHold hold =
      wants.overlay ? scan::PictureHold::kWhole : scan::PictureHold::kStreamed;
  const uint64_t cost = scan::PictureCostBytes(pixels, hold);
  // A picture the decoder refuses by its declared size alone is its reason's to answer (it
  // is refused before anything is allocated for it), not the budget's.
  if (pixels <= kMaxDecodePixels && cost > state_->memory.budget()) {
    return Failed(AnalysisFailure::kOverMemoryBudget,
                  "the picture needs about " + std::to_string(cost / kMebibyte) +
                      " MiB to analyse, more than the memory budget of " +
                      std::to_string(state_->memory.budget() / kMebibyte) + " MiB");
  }
  try {
    const scan::MemoryReservation reserved(&state_->memory,
                                           std::min(cost, state_->memory.budget()));
    struct InFlight {
      explicit InFlight(std::atomic<unsigned>& count) : count_(count) { ++count_; }
      ~InFlight() { --count_; }
      std::atomic<unsigned>& count_;
    } inFlight(state_->inFlight);

    AnalysisWorkspace& workspace = scan::ScanThreadWorkspace();
    struct ReleaseAfterLarge {
      ~ReleaseAfterLarge() {
        if (pixels > kKeptWorkspacePixels) {
          workspace.Release();
        }
      }
      AnalysisWorkspace& workspace;
      uint64_t pixels;
    } releaseAfterLarge{workspace, pixels};
    workspace.edge.threads = static_cast<int32_t>(scan::DefaultEdgeThreads(
        state_->usableCpus, scan::OtherRunnableTasks(), state_->inFlight.load(), pixels));

    const auto start = std::chrono::steady_clock::now();
    scan::ScanRecord record;
    record.file = name;
    ByteImage mask;
    ByteImage edges;
    AnalysisOutcome outcome;
    if (!wants.overlay) {
      FileAnalysis analysed = AnalyseFireBytes(bytes, workspace, wants.fireBox ? &mask : nullptr);
      if (!analysed.ok()) {
        return Failed(analysed.error == kOutOfMemoryReason ? AnalysisFailure::kOutOfMemory
                                                           : AnalysisFailure::kNotDecodable,
                      std::move(analysed.error));
      }
      record.analysis = analysed.analysis;
    } else {
      const Picture picture = DecodePictureBytes(bytes);
      if (!picture.ok()) {
        return Failed(picture.error() == kOutOfMemoryReason ? AnalysisFailure::kOutOfMemory
                                                            : AnalysisFailure::kNotDecodable,
                      picture.error());
      }
      record.analysis = AnalyseFire(picture, workspace, &mask, &edges);
      const scan::ShrunkPictures shrunk =
          scan::ShrinkPicture(picture, &mask, &edges, scan::kSavedOverlayLongSide);
      const std::string reason =
          scan::EncodeJpeg(scan::ComposeOverlay(shrunk.photo, shrunk.maskLayer, shrunk.edgeLayer),
                           scan::kOverlayJpegQuality, outcome.overlayJpeg);
      if (!reason.empty()) {
        return Failed(AnalysisFailure::kInternal, "cannot encode the overlay: " + reason);
      }
    }
    record.analysed = true;
    outcome.analysisSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.recordJson = scan::FormatJsonLine(record);
    outcome.fire = record.analysis.fire != 0;
    outcome.width = record.analysis.width;
    outcome.height = record.analysis.height;
    if (wants.fireBox && outcome.fire) {
      outcome.fireBox = BoxOfSetCells(mask);
    }
    return outcome;
  } catch (const std::bad_alloc&) {
    return Failed(AnalysisFailure::kOutOfMemory, std::string(kOutOfMemoryReason));
  } catch (const std::exception& error) {
    return Failed(AnalysisFailure::kInternal, error.what());
  }
}

unsigned DefaultJobs() {
  return scan::DefaultJobCount(scan::AffinityCpuCount(), scan::CgroupCpuQuota(), scan::kMaxJobs);
}

uint64_t DefaultMemoryBudget() {
  return scan::DefaultMemoryBudget(scan::CgroupMemoryLimit(), scan::PhysicalMemoryBytes());
}

std::optional<uint64_t> ParseSize(std::string_view text) {
  return scan::ParseByteSize(text);
}

std::string TerminalSafe(std::string_view text) {
  return scan::EscapeControlCharacters(text);
}

}  // namespace tarquel::serve
