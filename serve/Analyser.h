#pragma once
// The service's one door to the engine: an uploaded picture's bytes and a display name become
// tarquel-scan's record, the overlay that --save-overlay writes, and the box of the final
// colour mask's cells, under the engine's CPU and memory budgets. Every call from serve/ into
// the engine, the records and the overlays goes through this file and only this file, so that
// a change of what lies below is a change of Analyser.cpp alone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarquel::engine {
class Engine;
}

namespace tarquel::serve {

// Why an analysis gave no record. The service turns each into one HTTP status (Routes.h).
enum class AnalysisFailure {
  kNone,
  kNotDecodable,      // the decoder refused the bytes; error is its reason (422)
  kOverMemoryBudget,  // the picture alone needs more than the whole memory budget (413)
  kOutOfMemory,       // memory ran out while it was analysed (503, worth a retry)
  kPastDeadline,      // the picture took longer than its deadline (504)
  kWorkerCrashed,     // the process that decoded it died; error says how (500)
  kInternal,          // anything else that went wrong below (500)
};

// What a caller wants made besides the record.
struct AnalysisWants {
  bool overlay = false;  // the overlay JPEG of --save-overlay
  bool fireBox = false;  // the box of the final mask's cells, when the verdict is fire
};

// The bounding box of the final colour mask's set cells (after the erosion), in the picture's
// pixels: columns xMin .. xMax - 1 and rows yMin .. yMax - 1 hold every set cell.
struct FireBox {
  int32_t xMin = 0;
  int32_t yMin = 0;
  int32_t xMax = 0;
  int32_t yMax = 0;
};

struct AnalysisOutcome {
  AnalysisFailure failure = AnalysisFailure::kNone;
  std::string error;       // the reason, as the code that found it wrote it; empty on success
  std::string recordJson;  // tarquel-scan --json's line for the picture, line feed included
  bool fire = false;       // the combined verdict
  int32_t width = 0;
  int32_t height = 0;
  std::optional<FireBox> fireBox;          // when asked for and the verdict is fire
  std::vector<unsigned char> overlayJpeg;  // when asked for
  // In the engine: the wait for the memory budget, the decoding and both halves.
  double analysisSeconds = 0;

  bool ok() const { return failure == AnalysisFailure::kNone; }
};

struct AnalyserLimits {
  unsigned jobs = 1;            // analyses at once (the service's worker threads)
  uint64_t maxMemoryBytes = 0;  // what the pictures in work may take together; 0: the default
  // Decode and analyse in the engine's locked-down worker processes (engine/Worker.h), one per
  // job: an upload is outside input. Off, the pictures are decoded in the service's process.
  bool sandbox = true;
  // How long one picture's decoding and analysis may take (past it: kPastDeadline).
  double pictureTimeoutSeconds = 5;
};

// Analyses pictures on the calling threads, at most limits.jobs at once by the caller's
// arrangement, each holding its share of the engine's memory budget from before decoding to
// the end, each with the edge threads the machine's load of the moment leaves it.
// Thread-safe.
class Analyser {
 public:
  explicit Analyser(AnalyserLimits limits);
  ~Analyser();
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // The record of bytes named name (the record's "file"), and what wants asks for. Blocks
  // while the memory budget is held by other pictures. Never throws.
  AnalysisOutcome Analyse(std::span<const uint8_t> bytes, const std::string& name,
                          const AnalysisWants& wants);

  uint64_t memoryBudget() const;

 private:
  std::unique_ptr<engine::Engine> engine_;
  std::atomic<unsigned> inFlight_{0};
};

// Call first in main(): when this process was started as one of the engine's decoding workers,
// runs it as one and gives its exit status; otherwise nothing (engine::RunWorkerIfAsked).
std::optional<int> RunDecodingWorkerIfAsked(int argc, char** argv);

// The default of AnalyserLimits::jobs, as tarquel-scan works it out: the CPUs the process may
// use (affinity mask and cgroup quota).
unsigned DefaultJobs();

}  // namespace tarquel::serve
