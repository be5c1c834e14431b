#include "serve/Analyser.h"

#include <chrono>
#include <exception>
#include <new>

#include "engine/CpuBudget.h"
#include "engine/Engine.h"
#include "engine/MaskBox.h"
#include "engine/MemoryBudget.h"
#include "engine/Worker.h"
#include "export/OverlayWriter.h"
#include "platform/Picture.h"
#include "platform/PictureProbe.h"
#include "records/OutputFormats.h"

namespace tarquel::serve {

namespace {

constexpr uint64_t kMebibyte = uint64_t{1} << 20;
// The most analyses at once that the configuration and --jobs allow.
constexpr unsigned kMaxJobs = 1024;
// A worker keeps its buffers for the next picture up to this size (a 4K camera frame is
// 8.3 MP); after a larger one it gives them back, so that a long-running service does not
// hold every worker's share of the largest photo it was ever sent.
constexpr uint64_t kKeptWorkspacePixels = uint64_t{1} << 23;

// The engine's reason when memory runs out, which is no fault of the picture.
constexpr std::string_view kOutOfMemoryReason = "out of memory";

// What went wrong with a record that has no figures, by the kind the engine gave it.
AnalysisFailure FailureOf(records::FailureKind kind) {
  switch (kind) {
    case records::FailureKind::kOutOfMemory:
      return AnalysisFailure::kOutOfMemory;
    case records::FailureKind::kDeadline:
      return AnalysisFailure::kPastDeadline;
    case records::FailureKind::kWorkerFailed:
      return AnalysisFailure::kWorkerCrashed;
    case records::FailureKind::kSave:
      return AnalysisFailure::kInternal;
    case records::FailureKind::kNone:
    case records::FailureKind::kInput:
      break;
  }
  return AnalysisFailure::kNotDecodable;
}

AnalysisOutcome Failed(AnalysisFailure failure, std::string error) {
  AnalysisOutcome outcome;
  outcome.failure = failure;
  outcome.error = std::move(error);
  return outcome;
}

engine::EngineSettings SettingsOf(const AnalyserLimits& limits) {
  engine::EngineSettings settings;
  settings.cpu.usableCpus = DefaultJobs();
  settings.cpu.jobs = limits.jobs;
  // Each picture's threads from the load of its moment: the service runs for days while the
  // machine's load comes and goes.
  settings.cpu.followLoad = true;
  settings.memoryBudgetBytes =
      limits.maxMemoryBytes != 0
          ? limits.maxMemoryBytes
          : engine::DefaultMemoryBudget(engine::CgroupMemoryLimit(), engine::PhysicalMemoryBytes());
  settings.sandbox = limits.sandbox;
  settings.pictureTimeoutSeconds = limits.pictureTimeoutSeconds;
  return settings;
}

}  // namespace

Analyser::Analyser(AnalyserLimits limits)
    : engine_(std::make_unique<engine::Engine>(SettingsOf(limits))) {}

Analyser::~Analyser() = default;

uint64_t Analyser::memoryBudget() const {
  return engine_->settings().memoryBudgetBytes;
}

AnalysisOutcome Analyser::Analyse(std::span<const uint8_t> bytes, const std::string& name,
                                  const AnalysisWants& wants) {
  try {
    // The engine runs a picture larger than the whole budget alone; the service refuses it
    // instead, before it is decoded. A picture the decoder refuses by its declared size alone
    // is its reason's to answer (it is refused before anything is allocated for it).
    const uint64_t pixels = DeclaredPixelsOf(bytes).value_or(0);
    const uint64_t cost = engine::PictureCostBytes(
        pixels, wants.overlay ? engine::PictureHold::kWhole : engine::PictureHold::kStreamed);
    const uint64_t budget = memoryBudget();
    if (pixels <= kMaxDecodePixels && cost > budget) {
      return Failed(AnalysisFailure::kOverMemoryBudget,
                    "the picture needs about " + std::to_string(cost / kMebibyte) +
                        " MiB to analyse, more than the memory budget of " +
                        std::to_string(budget / kMebibyte) + " MiB");
    }

    engine::Input input;
    input.name = name;
    input.bytes = bytes;
    engine::Request request;
    request.holdMask = wants.fireBox;
    if (wants.overlay) {
      request.pictureLongSides = {exports::kSavedOverlayLongSide};
    }
    // The pictures in analysis now share the CPUs, this one included.
    struct InFlight {
      explicit InFlight(std::atomic<unsigned>& count) : count_(count), now_(++count_) {}
      ~InFlight() { --count_; }
      std::atomic<unsigned>& count_;
      unsigned now_;
    } inFlight(inFlight_);
    request.picturesInWork = inFlight.now_;

    AnalysisWorkspace& workspace = engine::ThreadWorkspace();
    struct ReleaseAfterLarge {
      ~ReleaseAfterLarge() {
        if (pixels > kKeptWorkspacePixels) {
          workspace.Release();
        }
      }
      AnalysisWorkspace& workspace;
      uint64_t pixels;
    } releaseAfterLarge{workspace, pixels};

    const auto start = std::chrono::steady_clock::now();
    const engine::Outcome analysed = engine_->Analyse(input, request, &workspace);
    const records::ScanRecord& record = analysed.record;
    if (!record.analysed) {
      return Failed(FailureOf(record.failure), record.error);
    }
    AnalysisOutcome outcome;
    if (wants.overlay) {
      const exports::ShrunkPictures& shrunk = analysed.pictures.front();
      const std::string reason = exports::EncodeJpeg(
          exports::ComposeOverlay(shrunk.photo, shrunk.maskLayer, shrunk.edgeLayer),
          exports::kOverlayJpegQuality, outcome.overlayJpeg);
      if (!reason.empty()) {
        return Failed(AnalysisFailure::kInternal, "cannot encode the overlay: " + reason);
      }
    }
    outcome.analysisSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.recordJson = records::FormatRecord(records::RecordFormat::kJson, record, {});
    outcome.fire = record.analysis.fire != 0;
    outcome.width = record.analysis.width;
    outcome.height = record.analysis.height;
    if (wants.fireBox && outcome.fire) {
      if (const std::optional<engine::CellBox> box = engine::BoxOfMarkedCells(analysed.mask)) {
        outcome.fireBox = FireBox{box->x, box->y, box->x + box->width, box->y + box->height};
      }
    }
    return outcome;
  } catch (const std::bad_alloc&) {
    return Failed(AnalysisFailure::kOutOfMemory, std::string(kOutOfMemoryReason));
  } catch (const std::exception& error) {
    return Failed(AnalysisFailure::kInternal, error.what());
  }
}

std::optional<int> RunDecodingWorkerIfAsked(int argc, char** argv) {
  return engine::RunWorkerIfAsked(argc, argv);
}

unsigned DefaultJobs() {
  return engine::DefaultJobCount(engine::AffinityCpuCount(), engine::CgroupCpuQuota(), kMaxJobs);
}

}  // namespace tarquel::serve
