#pragma once
// The engine: one input becomes one record, under the CPU and memory budgets, with the result
// store consulted when one is given; and the ordered runner for many inputs. Every front end
// (tarquel-scan and its watch; the window's folder check, the service and the camera samplers to
// come) reaches the analysis through here, so none of them re-spells the driver.
//
// One input is a file by path, bytes in memory with a display name (an upload, a camera's
// still), or a picture decoded already (a zone cut from a frame). What comes back is the record
// (records/OutputFormats.h: the figures or the reason there are none, the files saved, whether
// the store answered) and, on request, the final mask and the edge map and the photo shrunk with
// both drawn over it, in memory; files are saved to the targets given (export/).
//
// A file is opened once (platform/PictureFile.h) and read once: its start is probed for the
// declared size (platform/PictureProbe.h), the memory budget reserves the file's bytes and the
// picture's cost (MemoryBudget.h), then the whole file is read and its bytes go to the store's
// digest and to the analysis step (AnalysisStep.h), which does the rest without I/O.
//
// Thread-safety: Analyse may be called from any number of threads at once; the budgets and the
// store lock for themselves. Each call runs in a workspace: the one passed in, or the calling
// thread's own (ThreadWorkspace), which grows to the largest picture it served and is reused.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/MemoryBudget.h"
#include "engine/OrderedRunner.h"
#include "export/OverlayWriter.h"
#include "export/SaveTargets.h"
#include "imaging/Grid.h"
#include "imaging/Workspace.h"
#include "platform/Picture.h"
#include "records/OutputFormats.h"
#include "store/ResultStore.h"
#include "util/FileOpening.h"

namespace tarquel::engine {

// How many threads one picture's edge detector gets (ThreadsPerPicture).
struct CpuSettings {
  unsigned usableCpus = 1;     // the CPUs the process may use (affinity mask, cgroup quota)
  unsigned jobs = 1;           // the most pictures in work at once
  unsigned threads = 0;        // per picture, as given (--threads); 0 chooses by the load
  unsigned otherRunnable = 0;  // other processes' runnable tasks, as read when the run began
  // Read the load again for every picture: for a watch or a service, which run for days while
  // the machine's load comes and goes.
  bool followLoad = false;
};

// The time one picture's decoding and analysis may take by default.
inline constexpr double kDefaultPictureTimeoutSeconds = 5;

class WorkerPool;

struct EngineSettings {
  CpuSettings cpu;
  // Bound on what the pictures in work at once hold (MemoryBudget.h); 0: no bound.
  uint64_t memoryBudgetBytes = 0;
  // Consulted and filled when given; the caller owns it and commits it (ResultStore::Commit).
  store::ResultStore* store = nullptr;
  // With a store: hash every file, even one whose key matches its row.
  bool verify = false;
  // How long the step (decoding and analysis, AnalysisStep.h) of one picture may take: past
  // it the picture's error is "took longer than 5 s" (records::FailureKind::kDeadline). 0: no
  // limit. In-process the decoder looks at the clock between bands and wherever its codec
  // reports progress; in a worker the worker is killed.
  double pictureTimeoutSeconds = kDefaultPictureTimeoutSeconds;
  // Analyse pictures as stored, whatever their orientation tag says (the record still names
  // the tag).
  bool keepOrientation = false;
  // Decode and analyse encoded pictures in locked-down worker processes (Worker.h), as many as
  // cpu.jobs; for input that may be hostile. A picture decoded already is analysed in-process.
  bool sandbox = false;
  // The program the workers are (WorkerSettings::program): this one, whose main hands a worker's
  // arguments to RunWorkerIfAsked. Tests name tarquel-scan.
  std::string workerProgram = "/proc/self/exe";
};

// One input. Exactly one of picture, path and bytes is used: picture when given, else path when
// not empty, else bytes (no bytes at all are the decoder's "empty file").
struct Input {
  std::string name;            // the record's "file"
  std::filesystem::path path;  // a file, read once
  // How path is opened (platform/PictureFile.h): as it stands, links followed, unless the
  // front end found it in a folder where links must not be followed or it must stay beneath
  // a root. The store's key is taken of the same file (of a link not followed, the link).
  util::OpenRule opening;
  std::span<const uint8_t> bytes;    // an encoded picture, held by the caller during the call
  const Picture* picture = nullptr;  // a picture decoded already; held by the caller
  // An input that failed before it got here (a folder that could not be listed): the record's
  // error, as it stands; nothing is read.
  std::string error;
};

// What to make of the input besides its record.
struct Request {
  bool holdMask = false;   // hand back the final colour mask
  bool holdEdges = false;  // hand back the edge map
  // Hand back the photo shrunk to each of these long sides, with its mask and edge layers
  // (exports::ShrinkPicture; exports::ComposeOverlay draws them over it, EncodeJpeg makes the
  // JPEG). The picture is then decoded whole.
  std::vector<int32_t> pictureLongSides;
  // Files to write (PNG grids, overlays, a report's pictures), each atomically; the record
  // names the mask, edges and overlay files saved, and a failure to save is its error.
  exports::SaveTargets save;
  // The pictures sharing the CPUs now, this one included: the runner says; 1 for a lone call.
  std::size_t picturesInWork = 1;
};

struct Outcome {
  // The record: file is Input::name; cached tells whether the store answered it (then nothing
  // was decoded and nothing below is filled).
  records::ScanRecord record;
  ByteImage mask;                                 // when asked for and analysed
  ByteImage edges;                                // when asked for and analysed
  std::vector<exports::ShrunkPictures> pictures;  // one per Request::pictureLongSides
};

// The runner's settings for many inputs. Its threads start as every thread of the analysis does
// (imaging/ThreadStart.h); when none can start, the calling thread does the work.
struct RunSettings {
  unsigned jobs = 1;  // inputs analysed at once
  // Results that may wait for an earlier, slower input, per job. They hold whatever the
  // outcomes hold (only records, unless grids or pictures are asked for).
  std::size_t waitingPerJob = 4;
  // One per input, or none: the heaviest inputs start first, as far as the window looks ahead
  // (file sizes, say: the decode follows the coded bytes). With one job they are not used.
  std::vector<uint64_t> weights;
};

class Engine {
 public:
  explicit Engine(EngineSettings settings);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // One input, one outcome. The record's error is the input's own, the decoder's reason (the
  // file reasons of platform/PictureFile.h word for word), "out of memory", "took longer than
  // 5 s", "the decoding worker failed: killed by signal 11 (Segmentation fault)", or the files
  // that could not be saved ("cannot write '<path>': <reason>", several joined by "; "), the
  // figures then kept; record.failure says which kind. Never throws. Runs in workspace, or in the
  // calling thread's own. The input's bytes and picture are read only during the call; the budget's
  // share is held from before the file is read until its files are saved (what the outcome holds is
  // the caller's).
  //
  // With a store, a file whose key (device, inode, size, times) and analysis version match its
  // row, outside the racy window of the row's writing, is answered without being opened unless
  // verify is set; otherwise its bytes are hashed and a row of the same content answers it (its
  // row then rewritten under the file's key); otherwise it is analysed and kept, when its key
  // held from the opening to the end of the analysis. Bytes in memory are answered by content
  // but never kept (no file, no key). Anything to save or hold skips the answers, since the
  // picture must be decoded, and the result is still kept. Failures are never kept.
  Outcome Analyse(const Input& input, const Request& request,
                  AnalysisWorkspace* workspace = nullptr);

  // count inputs, each analysed as Analyse does on up to settings.jobs threads of the runner
  // (OrderedRunner.h), emit(i, outcome) called on the calling thread in input order as soon as
  // input i and all before it are done. input(i) and request(i) are called on the runner's
  // threads, once each, when input i starts (so they may make its names and folders then); they
  // must not throw, and what the input points to must live until input i's analysis is over
  // (before its emit). The engine sets Request::picturesInWork. emit returning false stops the
  // run (no later input is started or emitted; the inputs in work are finished and dropped);
  // returns false then, true otherwise.
  bool AnalyseInOrder(std::size_t count, const RunSettings& settings,
                      const std::function<Input(std::size_t)>& input,
                      const std::function<Request(std::size_t)>& request,
                      const std::function<bool(std::size_t, Outcome)>& emit);

  const EngineSettings& settings() const { return settings_; }
  // The worker processes, with settings.sandbox; else null.
  WorkerPool* workers() const { return workers_.get(); }

  ~Engine();

 private:
  EngineSettings settings_;
  MemoryBudget memory_;
  std::unique_ptr<WorkerPool> workers_;
};

// The threads the edge detector of one picture may use: cpu.threads when given, else
// DefaultEdgeThreads (CpuBudget.h) of the usable CPUs less cpu.otherRunnable, shared among the
// pictures in work at once (the fewer of cpu.jobs and pictures), for a picture of the given
// declared pixels (0: not known); at least 1. A lone picture on an idle machine gets every
// usable CPU its size is worth.
unsigned ThreadsPerPicture(const CpuSettings& cpu, std::size_t pictures, uint64_t pixels = 0);

// The calling thread's workspace, made on first use and kept until the thread ends: a worker's
// buffers grow to the largest picture it has analysed and are reused for the next
// (imaging/Workspace.h says why).
AnalysisWorkspace& ThreadWorkspace();

// What a workspace's buffers hold, and how much of it a thread (or a decoding worker) keeps
// for its next picture: with a memory budget, half of the budget shared among the jobs, since
// the gate counts a picture's memory only while it is in work; without, all. Analyse releases
// a larger workspace after its picture.
uint64_t WorkspaceBytes(const AnalysisWorkspace& workspace);
uint64_t KeptWorkspaceBytes(const EngineSettings& settings);

}  // namespace tarquel::engine
