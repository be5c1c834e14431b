// fuzz_worker: arbitrary bytes through the decoding worker (engine/Worker.h), the way the watch
// and the service decode untrusted pictures, against the same step run in-process. A worker
// must never die or overrun on an input (that would be a flaw of the decoder the sandbox
// contained, but a flaw all the same), and what it answers must be what the step says here:
// the same reason, or the same figures, mask and edge map. Pictures declaring more than 64 Ki
// pixels are left out only to keep the fuzzer fast, as fuzz_decode leaves them out of its
// analysis.
//
// The workers are this program run again: as a fuzzer, LLVMFuzzerInitialize hands a worker's
// arguments to the engine before libFuzzer reads them; the replay test, whose program is no
// worker, names tarquel-scan (SetWorkerProgram).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/AnalysisStep.h"
#include "engine/Worker.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Picture.h"
#include "platform/PictureProbe.h"
#include "store/StoredAnalysis.h"

namespace tarquel::fuzz {
namespace {

constexpr uint64_t kMaxWorkedPixels = 1u << 16;

std::string& WorkerProgram() {
  static std::string program = "/proc/self/exe";
  return program;
}

engine::WorkerPool& Pool() {
  static engine::WorkerPool pool([] {
    engine::WorkerSettings settings;
    settings.workers = 1;
    settings.program = WorkerProgram();
    settings.addressSpaceBytes = engine::WorkerAddressSpace(0);
    return settings;
  }());
  return pool;
}

}  // namespace

void SetWorkerProgram(const char* program) {
  WorkerProgram() = program;
}

int FuzzWorkerInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::optional<uint64_t> declared = ReadPictureHeader(bytes).DeclaredPixels();
  if (declared && *declared > kMaxWorkedPixels) {
    TARQUEL_FUZZ_CHECK(true, "left out for speed");
    return 0;
  }
  engine::StepRequest request;
  request.mask = true;
  request.edges = true;
  request.keepOrientation = size > 0 && (data[size - 1] & 1) != 0;
  AnalysisWorkspace workspace;
  const engine::StepResult here = engine::AnalyseEncodedPicture(bytes, request, workspace);
  const engine::StepResult there = Pool().Run(bytes, request);
  TARQUEL_FUZZ_CHECK(there.failure != records::FailureKind::kWorkerFailed,
                     "the worker survives every input");
  TARQUEL_FUZZ_CHECK(there.failure != records::FailureKind::kDeadline,
                     "without a deadline none passes");
  TARQUEL_FUZZ_CHECK(there.error == here.error, "the worker gives the step's reason");
  TARQUEL_FUZZ_CHECK(there.failure == here.failure, "and its kind");
  if (here.ok()) {
    TARQUEL_FUZZ_CHECK(
        store::StoredAnalysisText(there.analysis) == store::StoredAnalysisText(here.analysis),
        "the worker gives the step's figures");
    TARQUEL_FUZZ_CHECK(there.mask == here.mask, "and its mask");
    TARQUEL_FUZZ_CHECK(there.edges == here.edges, "and its edge map");
  }
  return 0;
}

}  // namespace tarquel::fuzz

#ifdef TARQUEL_FUZZ_ENTRY
// A worker started by this fuzzer never reaches libFuzzer.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const std::optional<int> status = tarquel::engine::RunWorkerIfAsked(*argc, *argv)) {
    ::_exit(*status);
  }
  return 0;
}
#endif
