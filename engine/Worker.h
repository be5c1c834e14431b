#pragma once
// Decoding in locked-down worker processes: the analysis step (AnalysisStep.h) on bytes that
// may be hostile, run where a flaw in a decoder can do no more than kill its process.
//
// A worker is this same program started again (fork and exec of /proc/self/exe through
// posix_spawn) with kWorkerArgument as its first argument: every front end's main calls
// RunWorkerIfAsked first. Being the same binary, parent and worker always speak the same
// protocol and nothing has to be installed or found beside the programs; being exec'd, the
// worker starts with a fresh address space (its own layout, no threads, locks or secrets of
// the parent's) rather than a fork's copy of the parent.
//
// Before its first picture the worker locks itself down for good: descriptors 0 and 1 (and 2,
// except in sanitizer builds, whose reports go there) are /dev/null, every descriptor but its
// socket is closed, resource limits (RLIMIT_AS from the memory budget, RLIMIT_CPU,
// RLIMIT_NOFILE 16, RLIMIT_FSIZE 0, RLIMIT_CORE 0, RLIMIT_MEMLOCK 0; a worker leaves when its
// parent's end of the socket closes), not dumpable, PR_SET_NO_NEW_PRIVS, and a seccomp allow-list
// (libseccomp) that lets it read and write its socket, receive descriptors, map memory
// (never executable), make memory files for its results, start threads (clone with
// CLONE_THREAD only) and read the clock; no open, no socket, no exec, no signal to another
// process. Anything else kills it (docs/ROBUSTNESS.md lists the calls).
//
// The protocol, one SOCK_SEQPACKET message each way per picture: the request (the step's
// settings) with a sealed memory file (memfd) of the picture's bytes, which the worker maps;
// the reply: the failure kind, the error text, the figures as the store keeps them
// (store/StoredAnalysis.h, checked again on reading) and, when grids or shrunk pictures were
// asked for, a memory file that holds them, read back with every size checked, since a worker
// is never trusted.
//
// The parent waits for the reply until the picture's deadline: past it the worker is killed
// and the picture's error is "took longer than 5 s" (records::FailureKind::kDeadline); a worker
// that dies or answers nonsense gives "the decoding worker failed: killed by signal 11
// (Segmentation fault)" or similar (kWorkerFailed). Either way a fresh worker takes its place
// at once, and the run goes on.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/AnalysisStep.h"

namespace tarquel::engine {

inline constexpr char kWorkerArgument[] = "--tarquel-decoding-worker";

// Call first in main(): when argv[1] is kWorkerArgument, runs this process as a decoding worker
// and returns its exit status (main returns it); otherwise nothing.
std::optional<int> RunWorkerIfAsked(int argc, char** argv);

struct WorkerSettings {
  unsigned workers = 1;  // processes kept started; at most this many pictures at once
  // RLIMIT_AS of each worker; 0: WorkerAddressSpace(0).
  uint64_t addressSpaceBytes = 0;
  // RLIMIT_CPU of each worker; a worker is replaced once it has used half of it.
  uint64_t cpuSeconds = 600;
  // Where the program lies; the tests may name another one.
  std::string program = "/proc/self/exe";
};

// The address space a worker may map: the memory budget or the most any picture the limits
// allow can cost (whichever is more, so that a picture the budget lets run alone still fits),
// the largest file and results it may map, and 1 GiB for the program, its threads' stacks and
// the codecs' own memory. Sanitizer builds set no limit (their shadow memory maps terabytes).
uint64_t WorkerAddressSpace(uint64_t memoryBudgetBytes);

class WorkerPool {
 public:
  explicit WorkerPool(WorkerSettings settings);
  ~WorkerPool();  // kills and reaps every worker
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The step on bytes in a worker, waiting for one to be free; request.timeoutSeconds is the
  // deadline (0: none). Never throws but std::bad_alloc.
  StepResult Run(std::span<const uint8_t> bytes, const StepRequest& request);

  // The workers started since the pool was made, replacements included (for the tests).
  unsigned started() const;

 private:
  struct Process {
    pid_t pid = -1;
    int socket = -1;
  };
  std::optional<Process> Start(std::string& error);
  std::optional<Process> Acquire(std::string& error);
  void Release(const Process& process);
  // Kills the process, reaps it and says how it ended; a fresh one takes its place.
  std::string Replace(const Process& process, bool kill);

  const WorkerSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable idleChanged_;
  std::vector<Process> idle_;
  unsigned alive_ = 0;
  unsigned started_ = 0;
};

}  // namespace tarquel::engine
