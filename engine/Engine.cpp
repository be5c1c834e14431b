/*
 * Takes one input, be it a file, bytes in memory or a decoded picture, to its Outcome, and runs
 * many of them in order. Engine::Analyse builds a OneInput for each call, which plans the shrunk
 * copies, answers from the result store where that is enough, and otherwise reserves memory, runs
 * the step here or in a worker and saves the files. Settings, memory budget, workers and store are
 * shared between calls, while a workspace serves one call at a time. Failures, standard exceptions
 * included, come back in the record.
 */
#include "engine/Engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "engine/AnalysisStep.h"
#include "engine/CpuBudget.h"
#include "engine/Worker.h"
#include "export/PngWriter.h"
#include "platform/PictureFile.h"
#include "platform/PictureProbe.h"
#include "store/FileKey.h"
#include "store/Sha256.h"

namespace tarquel::engine {

namespace {

using records::FailureKind;
using records::ScanRecord;

// Errors add up, "a" and then "b" giving "a; b", so that a second failed save does not hide the
// first.
void AppendError(std::string& errors, const std::string& error) {
  if (error.empty()) {
    return;
  }
  if (!errors.empty()) {
    errors += "; ";
  }
  errors += error;
}

// Saves with write and, when it worked, names the file in savedFile.
template <typename Write>
void Save(ScanRecord& record, const std::string& path, std::string* savedFile, Write&& write) {
  if (path.empty()) {
    return;
  }
  const std::string error = write(path);
  AppendError(record.error, error);
  // A failed save marks the record but leaves its figures and `analysed` alone, and the saves
  // after it still run.
  if (!error.empty()) {
    record.failure = FailureKind::kSave;
  }
  if (error.empty() && savedFile != nullptr) {
    *savedFile = path;
  }
}

}  // namespace

uint64_t KeptWorkspaceBytes(const EngineSettings& settings) {
  if (settings.memoryBudgetBytes == 0) {
    return UINT64_MAX;
  }
  // Half the budget is split among the jobs, so that the buffers kept between pictures take no
  // more than that half together: 8 GiB and 4 jobs give 1 GiB each. Zero jobs count as 1, which
  // avoids a division by zero.
  return settings.memoryBudgetBytes / (2 * std::max(1u, settings.cpu.jobs));
}

uint64_t WorkspaceBytes(const AnalysisWorkspace& workspace) {
  // Capacities are added, not sizes, because a buffer that now holds less still occupies what it
  // once grew to.
  return workspace.plane.capacity() + workspace.mask.capacity() + workspace.rows.capacity() +
         workspace.edges.capacity() + workspace.edge.smoothed.capacity() +
         workspace.edge.magnitudes.capacity() + workspace.edge.planes.capacity();
}

namespace {

// The buffers a thread keeps for its next picture are memory the gate no longer counts once
// the picture's share is given back, so they are kept only while small next to the budget.
void KeepOrRelease(AnalysisWorkspace& workspace, const EngineSettings& settings) {
  if (WorkspaceBytes(workspace) > KeptWorkspaceBytes(settings)) {
    workspace.Release();
  }
}

// True when the row was written close to the file's modification time, on either side of it. A
// file changed again within the resolution of its timestamp can keep the same key, so such a row
// does not prove that the contents are the same.
bool IsRacy(const store::StoredResult& row) {
  const int64_t distance = row.writtenNs - row.key.modifiedNs;
  return distance < store::kRacyWindowNs && distance > -store::kRacyWindowNs;
}

// The long sides the step shrinks the photo to, for the files to save and the pictures to hand
// back, each once; where each one's copy lands.
struct ShrinkPlan {
  std::vector<int32_t> sides;
  std::optional<std::size_t> savedOverlay;
  std::optional<std::size_t> reportOverlay;
  std::optional<std::size_t> thumbnail;
  std::vector<std::size_t> handedBack;  // per Request::pictureLongSides
};

// Returns the place of `side` in the list, adding it if it is new. Entries are only appended, so
// indexes handed out earlier stay valid.
std::size_t SideIndex(std::vector<int32_t>& sides, int32_t side) {
  const auto found = std::find(sides.begin(), sides.end(), side);
  if (found != sides.end()) {
    return static_cast<std::size_t>(found - sides.begin());
  }
  sides.push_back(side);
  return sides.size() - 1;
}

ShrinkPlan PlanShrinking(const Request& request) {
  ShrinkPlan plan;
  const exports::SaveTargets& save = request.save;
  if (!save.overlayPath.empty()) {
    plan.savedOverlay = SideIndex(plan.sides, exports::kSavedOverlayLongSide);
  }
  if (!save.reportOverlayPath.empty()) {
    plan.reportOverlay = SideIndex(plan.sides, exports::kReportOverlayLongSide);
  }
  // The three thumbnail files share one shrunk copy, of which each saves a different layer.
  if (!save.thumbnailPath.empty() || !save.thumbnailMaskPath.empty() ||
      !save.thumbnailEdgesPath.empty()) {
    plan.thumbnail = SideIndex(plan.sides, exports::kThumbnailLongSide);
  }
  for (const int32_t side : request.pictureLongSides) {
    // A side asked for twice is shrunk once but keeps both entries here, so {200, 200} gives one
    // side and two equal indexes.
    plan.handedBack.push_back(SideIndex(plan.sides, side));
  }
  return plan;
}

void SaveFiles(const exports::SaveTargets& save, const ShrinkPlan& plan, const StepResult& step,
               ScanRecord& record) {
  // Static because the lambda returns a reference to it. It stands in where a copy was not
  // planned; the matching path is then empty, and Save returns before it uses the pictures.
  static const exports::ShrunkPictures kNone;
  const auto shrunk =
      [&](const std::optional<std::size_t>& index) -> const exports::ShrunkPictures& {
    // The step returns its copies in the order of plan.sides, which is what makes these indexes
    // fit.
    return index ? step.shrunk[*index] : kNone;
  };
  const exports::ShrunkPictures& saved = shrunk(plan.savedOverlay);
  const exports::ShrunkPictures& reportOverlay = shrunk(plan.reportOverlay);
  const exports::ShrunkPictures& thumbnail = shrunk(plan.thumbnail);
  Save(record, save.maskPath, &record.maskFile,
       [&](const std::string& path) { return exports::WriteGreyPng(path, step.mask); });
  Save(record, save.edgesPath, &record.edgesFile,
       [&](const std::string& path) { return exports::WriteGreyPng(path, step.edges); });
  Save(record, save.overlayPath, &record.overlayFile, [&](const std::string& path) {
    return exports::WriteJpeg(
        path, exports::ComposeOverlay(saved.photo, saved.maskLayer, saved.edgeLayer),
        exports::kOverlayJpegQuality);
  });
  // With nullptr the file is saved without being named in the record, as for the thumbnail files
  // below.
  Save(record, save.reportOverlayPath, nullptr, [&](const std::string& path) {
    return exports::WriteJpeg(path,
                              exports::ComposeOverlay(reportOverlay.photo, reportOverlay.maskLayer,
                                                      reportOverlay.edgeLayer),
                              exports::kOverlayJpegQuality);
  });
  Save(record, save.thumbnailPath, nullptr, [&](const std::string& path) {
    return exports::WriteJpeg(path, thumbnail.photo, exports::kOverlayJpegQuality);
  });
  Save(record, save.thumbnailMaskPath, nullptr,
       [&](const std::string& path) { return exports::WriteRgbaPng(path, thumbnail.maskLayer); });
  Save(record, save.thumbnailEdgesPath, nullptr,
       [&](const std::string& path) { return exports::WriteRgbaPng(path, thumbnail.edgeLayer); });
}

// One call of Analyse, from its input to its outcome.
class OneInput {
 public:
  // Keeps references to the arguments, so the object must not outlive the call that made it.
  OneInput(const EngineSettings& settings, MemoryBudget& memory, WorkerPool* workers,
           const Input& input, const Request& request, AnalysisWorkspace& workspace)
      : settings_(settings),
        memory_(memory),
        workers_(workers),
        input_(input),
        request_(request),
        workspace_(workspace),
        plan_(PlanShrinking(request)) {
    // A grid is made if it is to be handed back or to be saved; Finish later hands back just those
    // that the request wants held.
    step_.mask = request.holdMask || !request.save.maskPath.empty();
    step_.edges = request.holdEdges || !request.save.edgesPath.empty();
    step_.shrinkLongSides = plan_.sides;
    step_.timeoutSeconds = settings.pictureTimeoutSeconds;
    step_.keepOrientation = settings.keepOrientation;
    // Anything to make from the picture needs it decoded, whatever the store holds.
    answerable_ = !step_.mask && !step_.edges && step_.shrinkLongSides.empty();
  }

  Outcome Run() {
    outcome_.record.file = input_.name;
    // The order decides when several fields are set: an error comes before a picture, a picture
    // before a path, and bytes are used when none of these is there.
    if (!input_.error.empty()) {
      outcome_.record.error = input_.error;
      outcome_.record.failure = FailureKind::kInput;
    } else if (input_.picture != nullptr) {
      FromPicture(*input_.picture);
    } else if (!input_.path.empty()) {
      FromFile();
    } else {
      FromBytes();
    }
    // By now the reservation, a local of the functions above, has been given back, so the buffers
    // that remain are no longer counted.
    KeepOrRelease(workspace_, settings_);
    // Moves the outcome out, so Run can be called once per object.
    return std::move(outcome_);
  }

 private:
  PictureHold Hold() const {
    return step_.shrinkLongSides.empty() ? PictureHold::kStreamed : PictureHold::kWhole;
  }

  // The reservation for the picture a header declares (DeclaredPictureCost: a header that
  // cannot be read is charged as the largest picture allowed), and the bytes held besides (the
  // file's own).
  std::optional<MemoryReservation> Reserve(const PictureHeader& header, uint64_t extraBytes) {
    // A budget of 0 means no limit, and nothing is reserved.
    if (settings_.memoryBudgetBytes == 0) {
      return std::nullopt;
    }
    const uint64_t cost =
        extraBytes + DeclaredPictureCost(header, Hold(), settings_.keepOrientation);
    return std::optional<MemoryReservation>(std::in_place, &memory_, cost);
  }

  int32_t EdgeThreads(uint64_t pixels) const {
    // Works on a copy because the settings are shared: the load measured now applies to this
    // picture alone.
    CpuSettings cpu = settings_.cpu;
    if (cpu.followLoad) {
      cpu.otherRunnable = OtherRunnableTasks();
    }
    return static_cast<int32_t>(ThreadsPerPicture(cpu, request_.picturesInWork, pixels));
  }

  // The step on bytes; release, when given, frees them as soon as the step reads them no more.
  void RunStep(std::span<const uint8_t> bytes, const PictureHeader& header,
               const std::function<void()>& release = {}) {
    // A size the header does not tell becomes 0, for which DefaultEdgeThreads grants the picture's
    // whole share of the CPUs.
    step_.edgeThreads = EdgeThreads(header.DeclaredPixels().value_or(0));
    if (workers_ != nullptr) {
      // The limit travels with the request because workspace_ is not handed to the worker.
      step_.keptWorkspaceBytes = KeptWorkspaceBytes(settings_);
      Finish(workers_->Run(bytes, step_));
      return;
    }
    Finish(AnalyseEncodedPicture(bytes, step_, workspace_, release));
  }

  void Finish(StepResult step) {
    ScanRecord& record = outcome_.record;
    if (!step.ok()) {
      record.error = std::move(step.error);
      // A failure that arrives without a kind is recorded as kInput, so a failed record does not
      // carry kNone.
      record.failure = step.failure != FailureKind::kNone ? step.failure : FailureKind::kInput;
      return;
    }
    record.analysis = step.analysis;
    record.analysed = true;
    // The files are written before the grids are moved out below, since SaveFiles reads them from
    // the step.
    SaveFiles(request_.save, plan_, step, record);
    if (request_.holdMask) {
      outcome_.mask = std::move(step.mask);
    }
    if (request_.holdEdges) {
      outcome_.edges = std::move(step.edges);
    }
    for (const std::size_t index : plan_.handedBack) {
      // Copied, not moved, because handedBack may name the same index twice.
      outcome_.pictures.push_back(step.shrunk[index]);
    }
  }

  // Reached only when answerable_ is set, so there are no files to save and no grids or pictures
  // to hand back.
  void Cached(const FireAnalysis& analysis) {
    outcome_.record.analysis = analysis;
    outcome_.record.analysed = true;
    outcome_.record.cached = true;
  }

  // Analyses in this process even when there are workers, and neither asks the store nor adds to
  // it.
  void FromPicture(const Picture& picture) {
    PictureHeader header;
    // A negative width is taken as 0; cast directly, -1 would become 4294967295 and be charged as
    // a huge picture.
    header.width = static_cast<uint32_t>(std::max(picture.width(), 0));
    header.height = static_cast<uint32_t>(std::max(picture.height(), 0));
    const std::optional<MemoryReservation> reserved = Reserve(header, 0);
    step_.edgeThreads = EdgeThreads(header.DeclaredPixels().value_or(0));
    Finish(AnalyseDecodedPicture(picture, step_, workspace_));
  }

  void FromBytes() {
    const PictureHeader header = ReadPictureHeader(input_.bytes);
    // Bytes have no file key, so they are looked up by digest and length alone, and their result
    // is not put in the store. The lookup comes before Reserve, so an answer found here takes no
    // share of the budget.
    if (store::ResultStore* results = settings_.store; results != nullptr && answerable_) {
      const std::string digest = store::Sha256(input_.bytes);
      if (!digest.empty()) {
        if (const std::optional<FireAnalysis> analysis =
                results->FindContent(digest, static_cast<int64_t>(input_.bytes.size()))) {
          Cached(*analysis);
          return;
        }
      }
    }
    const std::optional<MemoryReservation> reserved = Reserve(header, 0);
    RunStep(input_.bytes, header);
  }

  // The store's answer by the file's key alone, without opening it.
  bool AnsweredByKey() {
    store::ResultStore* results = settings_.store;
    struct stat status {};
    // The cheap tests come first, so the file is not even looked at when the store cannot answer.
    // With `verify` set the key is not enough, and the contents are read and hashed in FromFile.
    if (results == nullptr || !answerable_ || settings_.verify ||
        StatPictureFile(input_.path, input_.opening, status) != 0 || !S_ISREG(status.st_mode)) {
      return false;
    }
    const store::FileKey key = store::KeyOfStat(status);
    const std::optional<store::StoredResult> row = results->FindFile(key.device, key.inode);
    // Device and inode find the row, but an inode can be used again for another file, so the whole
    // key must match as well. A row from a different analysis version or a racy one is passed
    // over, and the file is read.
    if (row && row->key == key && row->analysisVersion == results->analysisVersion() &&
        !IsRacy(*row)) {
      Cached(row->analysis);
      return true;
    }
    return false;
  }

  void FromFile() {
    if (AnsweredByKey()) {
      return;
    }
    const PictureFile file = PictureFile::Open(input_.path, input_.opening);
    if (!file.ok()) {
      outcome_.record.error = file.error();
      outcome_.record.failure = FailureKind::kInput;
      return;
    }
    std::vector<uint8_t> start;
    // The header is read ahead of the rest because its declared size is needed for the
    // reservation.
    const PictureHeader header = ProbePictureFile(file, start);
    // Held from before the file is read whole until its files are saved: the file's bytes and
    // what the picture's declared size costs.
    const std::optional<MemoryReservation> reserved = Reserve(header, file.size());
    // Declared after the reservation and so destroyed before it: the file's bytes are gone by the
    // time their share is given back.
    FileBytes bytes;
    if (std::string reason = file.ReadWhole(bytes, start); !reason.empty()) {
      outcome_.record.error = std::move(reason);
      outcome_.record.failure = FailureKind::kInput;
      return;
    }
    // Assigning a new vector gives the memory back, which clear() need not do.
    start = std::vector<uint8_t>();
    // The file's bytes go as soon as the decoding is over: a picture decoded whole is then held
    // without them, and the files are saved without them.
    const auto release = [&bytes] { bytes = FileBytes(); };
    store::ResultStore* results = settings_.store;
    if (results == nullptr) {
      RunStep(bytes.span(), header, release);
      return;
    }
    // The key before and after the reading: a file rewritten meanwhile is analysed but not kept.
    const store::FileKey before = store::KeyOfStat(file.status());
    struct stat now {};
    const bool held = ::fstat(file.fd(), &now) == 0 && store::KeyOfStat(now) == before;
    // Hashed before the step runs, because `release` empties the bytes during it.
    const std::string digest = store::Sha256(bytes.span());
    if (answerable_ && !digest.empty()) {
      // The same contents may be known from another path or from before the file's time changed.
      if (const std::optional<FireAnalysis> analysis =
              results->FindContent(digest, static_cast<int64_t>(bytes.size))) {
        // Storing the figures under this file's key lets a later run answer in AnsweredByKey
        // without reading the file.
        if (held) {
          results->Put(input_.path.string(), before, digest, *analysis);
        }
        Cached(*analysis);
        return;
      }
    }
    RunStep(bytes.span(), header, release);
    // Kept only when the file's key held from the opening to after the analysis, so that what
    // was analysed is what was hashed.
    struct stat afterAnalysis {};
    // The check goes by path this time, so a file that was replaced by another, and not just
    // rewritten, is noticed too. A failed save does not prevent storing, since the figures are
    // still good.
    if (outcome_.record.analysed && held && !digest.empty() &&
        StatPictureFile(input_.path, input_.opening, afterAnalysis) == 0 &&
        store::KeyOfStat(afterAnalysis) == before) {
      results->Put(input_.path.string(), before, digest, outcome_.record.analysis);
    }
  }

  const EngineSettings& settings_;
  MemoryBudget& memory_;
  WorkerPool* workers_;
  const Input& input_;
  const Request& request_;
  AnalysisWorkspace& workspace_;
  ShrinkPlan plan_;
  StepRequest step_;
  bool answerable_ = false;
  Outcome outcome_;
};

}  // namespace

unsigned ThreadsPerPicture(const CpuSettings& cpu, std::size_t pictures, uint64_t pixels) {
  if (cpu.threads != 0) {
    return cpu.threads;
  }
  // No more pictures can run at once than there are left: 8 jobs with 3 pictures share the CPUs
  // among 3. The outer max turns 0 into 1.
  const std::size_t atOnce = std::max<std::size_t>(1, std::min<std::size_t>(cpu.jobs, pictures));
  return DefaultEdgeThreads(cpu.usableCpus, cpu.otherRunnable, atOnce, pixels);
}

AnalysisWorkspace& ThreadWorkspace() {
  // Each thread gets a workspace of its own, which lasts until the thread ends, so its buffers
  // serve one picture after another without a lock.
  thread_local AnalysisWorkspace workspace;
  return workspace;
}

// memory_ is built from settings_ because the parameter has been moved from by then; members are
// initialised in the order of their declaration, so settings_ must be declared first.
Engine::Engine(EngineSettings settings)
    : settings_(std::move(settings)), memory_(settings_.memoryBudgetBytes) {
  if (settings_.sandbox) {
    WorkerSettings workers;
    // One worker per job, and at least one, so that jobs need not share a worker.
    workers.workers = std::max(1u, settings_.cpu.jobs);
    workers.addressSpaceBytes = WorkerAddressSpace(settings_.memoryBudgetBytes);
    workers.program = settings_.workerProgram;
    workers_ = std::make_unique<WorkerPool>(workers);
  }
}

Engine::~Engine() = default;

Outcome Engine::Analyse(const Input& input, const Request& request, AnalysisWorkspace* workspace) {
  // Catches what is thrown outside the step's own guard, such as in planning, reading or saving.
  // The half-filled outcome is dropped and a new one carries just the name and the error.
  try {
    return OneInput(settings_, memory_, workers_.get(), input, request,
                    workspace != nullptr ? *workspace : ThreadWorkspace())
        .Run();
  } catch (const std::bad_alloc&) {
    Outcome failed;
    failed.record.file = input.name;
    failed.record.error = "out of memory";
    failed.record.failure = FailureKind::kOutOfMemory;
    return failed;
  } catch (const std::exception& error) {
    Outcome failed;
    failed.record.file = input.name;
    failed.record.error = error.what();
    failed.record.failure = FailureKind::kInput;
    return failed;
  }
}

bool Engine::AnalyseInOrder(std::size_t count, const RunSettings& settings,
                            const std::function<Input(std::size_t)>& input,
                            const std::function<Request(std::size_t)>& request,
                            const std::function<bool(std::size_t, Outcome)>& emit) {
  const unsigned jobs = std::max(1u, settings.jobs);
  // Weights matter only with several jobs. This empty list is a named local because the span
  // passed below refers to it until RunInOrder returns.
  const std::vector<uint64_t> noWeights;
  const std::vector<uint64_t>& weights = jobs > 1 ? settings.weights : noWeights;
  return RunInOrder<Outcome>(
      count, jobs, settings.waitingPerJob * jobs, std::span<const uint64_t>(weights),
      [&](std::size_t index, ItemStart begun) {
        const Input one = input(index);
        Request asked = request(index);
        // Replaces the count the request came with by the pictures still unfinished, so the last
        // ones get more threads: with 8 jobs and 2 pictures left, the CPUs are shared between 2.
        asked.picturesInWork = begun.unfinished;
        // No workspace is passed, so each thread falls back on its own from ThreadWorkspace.
        return Analyse(one, asked);
      },
      [&](std::size_t index, Outcome outcome) { return emit(index, std::move(outcome)); });
}

}  // namespace tarquel::engine
