// The decoding worker's own side (Worker.h): the lock-down, then one picture per request until
// the parent closes the socket.

#include <fcntl.h>
#include <linux/sched.h>
#include <malloc.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/AnalysisStep.h"
#include "engine/Engine.h"
#include "engine/Worker.h"
#include "engine/WorkerProtocol.h"
#include "platform/TestSeams.h"
#include "store/StoredAnalysis.h"
#include "util/Numbers.h"

namespace tarquel::engine {

namespace {

using worker::kSanitizerBuild;

constexpr rlim_t kMostDescriptors = 16;

bool Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  return ::setrlimit(resource, &limit) == 0;
}

bool SetLimits(uint64_t addressSpace, uint64_t cpuSeconds) {
  // A sanitizer build's reports go to standard error, which may be a file.
  const rlim_t fileSize = kSanitizerBuild ? RLIM_INFINITY : 0;
  bool ok = Limit(RLIMIT_NOFILE, kMostDescriptors, kMostDescriptors) &&
            Limit(RLIMIT_FSIZE, fileSize, fileSize) && Limit(RLIMIT_CORE, 0, 0) &&
            Limit(RLIMIT_MEMLOCK, 0, 0) &&
            Limit(RLIMIT_CPU, static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds + 5));
  if (addressSpace != 0) {
    ok = ok &&
         Limit(RLIMIT_AS, static_cast<rlim_t>(addressSpace), static_cast<rlim_t>(addressSpace));
  }
  return ok;
}

// Sanitizer builds only: a forbidden call is reported on standard error before the worker
// ends, so that the list can be completed.
void OnForbiddenCall(int, siginfo_t* info, void*) {
  char text[96];
  const int length =
      std::snprintf(text, sizeof text, "tarquel decoding worker: system call %d is not allowed\n",
                    info->si_syscall);
  if (length > 0) {
    [[maybe_unused]] const ssize_t wrote = ::write(2, text, static_cast<std::size_t>(length));
  }
  ::_exit(worker::kExitForbiddenCall);
}

// A condition on argument `argument` of a call (libseccomp's SCMP_A* macros, spelt out: they
// are compound literals, which C++ does not have).
scmp_arg_cmp Compare(unsigned argument, scmp_compare operation, scmp_datum_t a,
                     scmp_datum_t b = 0) {
  scmp_arg_cmp comparison{};
  comparison.arg = argument;
  comparison.op = operation;
  comparison.datum_a = a;
  comparison.datum_b = b;
  return comparison;
}

// The allow-list. Everything not named kills the process (sanitizer builds: reports it and
// exits). See docs/ROBUSTNESS.md for why each call is there.
bool LoadSeccomp() {
  const uint32_t otherwise = kSanitizerBuild ? SCMP_ACT_TRAP : SCMP_ACT_KILL_PROCESS;
  scmp_filter_ctx filter = seccomp_init(otherwise);
  if (filter == nullptr) {
    return false;
  }
  bool ok = true;
  const auto allow = [&](int call) {
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
  };
  // The socket to the parent, and the memory files of the pictures and results.
  for (const int call :
       {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(close)}) {
    allow(call);
  }
  // Memory, never executable.
  for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                Compare(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
  }
  for (const int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise)}) {
    allow(call);
  }
  // Threads for the edge detector: clone only for a thread of this process. glibc tries
  // clone3 first, whose flags a filter cannot see; told it does not exist, it uses clone.
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                              Compare(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  for (const int call :
       {SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(sched_yield), SCMP_SYS(gettid), SCMP_SYS(getpid), SCMP_SYS(exit),
        SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn), SCMP_SYS(clock_gettime),
        SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(getrandom)}) {
    allow(call);
  }
  // Opening a file fails rather than kills: glibc's malloc looks at /proc/sys/vm/
  // overcommit_memory the first time it shrinks a thread's heap, and does without it.
  for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2)}) {
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0) == 0;
  }
  // abort() signals its own process, and nothing else may be signalled.
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                              Compare(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()))) == 0;
  if (kSanitizerBuild) {
    // The sanitizer runtime's own calls while it runs: alternate signal stacks for new threads,
    // its signal handlers, thread names, and the reports it writes.
    for (const int call : {SCMP_SYS(sigaltstack), SCMP_SYS(rt_sigaction), SCMP_SYS(prctl),
                           SCMP_SYS(sched_getaffinity), SCMP_SYS(getrlimit), SCMP_SYS(prlimit64),
                           SCMP_SYS(writev), SCMP_SYS(getppid), SCMP_SYS(mincore),
                           SCMP_SYS(readlink), SCMP_SYS(fstat), SCMP_SYS(newfstatat),
                           SCMP_SYS(pread64), SCMP_SYS(pipe2), SCMP_SYS(pipe), SCMP_SYS(ioctl)}) {
      allow(call);
    }
  }
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

bool LockDown(pid_t parent, uint64_t addressSpace, uint64_t cpuSeconds) {
  // A parent that has gone already is not served. (PR_SET_PDEATHSIG would follow the thread
  // that started the worker, not the process: a runner's thread ends before the run does. A
  // worker whose parent dies sees its socket close, and RLIMIT_CPU ends it in the middle of a
  // picture.)
  if (::getppid() != parent) {
    return false;
  }
  // Nothing of the parent's but the socket (descriptors 0 to 2 are /dev/null, or 2 the
  // sanitizer's reports).
  ::close_range(worker::kSocketDescriptor + 1, ~0u, 0);
  if (kSanitizerBuild) {
    struct sigaction action {};
    action.sa_sigaction = OnForbiddenCall;
    action.sa_flags = SA_SIGINFO;
    ::sigaction(SIGSYS, &action, nullptr);
  }
  // glibc installs its own signal handlers when the process starts its first thread: done
  // here, before the filter, which has no rt_sigaction.
  std::thread first([] {});
  first.join();
  // glibc's malloc counts the CPUs (a file under /sys) the first time threads contend for an
  // arena, unless told how many arenas it may make.
  ::mallopt(M_ARENA_MAX, 8);
  return SetLimits(addressSpace, cpuSeconds) && ::prctl(PR_SET_DUMPABLE, 0) == 0 &&
         ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && LoadSeccomp();
}

// A request and the descriptors that came with it; false when the parent has gone.
bool ReceiveRequest(worker::Request& request, int& fd, int& resultFd) {
  iovec part{&request, sizeof request};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = ::recvmsg(worker::kSocketDescriptor, &message, 0);
  } while (got < 0 && errno == EINTR);
  fd = -1;
  resultFd = -1;
  if (const cmsghdr* header = CMSG_FIRSTHDR(&message);
      header != nullptr && header->cmsg_type == SCM_RIGHTS) {
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    if (count > 1) {
      std::memcpy(&resultFd, CMSG_DATA(header) + sizeof(int), sizeof resultFd);
    }
  }
  return got == static_cast<ssize_t>(sizeof request) && request.magic == worker::kRequestMagic &&
         request.shrinkCount <= worker::kMostShrinks && fd >= 0 &&
         (request.resultCapacity == 0) == (resultFd < 0);
}

// Writes the result's images into the parent's memory file, mapped, in the protocol's order.
class ResultWriter {
 public:
  ResultWriter(int fd, uint64_t capacity) : capacity_(capacity) {
    if (fd >= 0 && capacity > 0) {
      void* mapped = ::mmap(nullptr, static_cast<std::size_t>(capacity), PROT_READ | PROT_WRITE,
                            MAP_SHARED, fd, 0);
      if (mapped != MAP_FAILED) {
        out_ = static_cast<uint8_t*>(mapped);
      }
    }
  }
  ~ResultWriter() {
    if (out_ != nullptr) {
      ::munmap(out_, static_cast<std::size_t>(capacity_));
    }
  }
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  void Add(int32_t width, int32_t height, int32_t channels, const std::vector<uint8_t>& samples) {
    worker::Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.sampleCount = samples.size();
    Write(&image, sizeof image);
    Write(samples.data(), samples.size());
  }

  bool ok() const { return out_ != nullptr && ok_; }
  uint64_t size() const { return size_; }

 private:
  void Write(const void* data, std::size_t count) {
    if (!ok() || count > capacity_ - size_) {
      ok_ = false;
      return;
    }
    if (count > 0) {
      std::memcpy(out_ + size_, data, count);
    }
    size_ += count;
  }

  uint8_t* out_ = nullptr;
  uint64_t capacity_;
  bool ok_ = true;
  uint64_t size_ = 0;
};

uint64_t CpuNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

bool SendReply(StepResult& result, const StepRequest& request, int resultFd,
               uint64_t resultCapacity) {
  worker::Reply reply;
  if (result.error.size() > worker::kMostErrorBytes) {
    result.error.resize(worker::kMostErrorBytes);
  }
  std::string analysis;
  ResultWriter results(resultFd, resultCapacity);
  const bool wantsGrids = request.mask || request.edges || !request.shrinkLongSides.empty();
  if (result.ok()) {
    analysis = store::StoredAnalysisText(result.analysis);
    if (wantsGrids) {
      if (request.mask) {
        results.Add(result.mask.width, result.mask.height, 1, result.mask.bytes);
      }
      if (request.edges) {
        results.Add(result.edges.width, result.edges.height, 1, result.edges.bytes);
      }
      for (const exports::ShrunkPictures& shrunk : result.shrunk) {
        for (const exports::SampleImage* image :
             {&shrunk.photo, &shrunk.maskLayer, &shrunk.edgeLayer}) {
          results.Add(image->width, image->height, image->channels, image->samples);
        }
      }
      if (!results.ok()) {
        result.error = "out of memory";
        result.failure = records::FailureKind::kOutOfMemory;
        analysis.clear();
      }
    }
  }
  reply.failure = static_cast<uint32_t>(result.failure);
  reply.errorBytes = static_cast<uint32_t>(result.error.size());
  reply.analysisBytes = static_cast<uint32_t>(analysis.size());
  reply.cpuNanoseconds = CpuNanoseconds();
  const bool sendResults = result.ok() && wantsGrids;
  reply.resultBytes = sendResults ? results.size() : 0;

  iovec parts[3] = {{&reply, sizeof reply},
                    {result.error.data(), result.error.size()},
                    {analysis.data(), analysis.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 3;
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(worker::kSocketDescriptor, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent > 0;
}

int Serve() {
  AnalysisWorkspace workspace;
  for (;;) {
    worker::Request message;
    int fd = -1;
    int resultFd = -1;
    if (!ReceiveRequest(message, fd, resultFd)) {
      return 0;
    }
    StepRequest request;
    request.mask = message.mask != 0;
    request.edges = message.edges != 0;
    request.keepOrientation = message.keepOrientation != 0;
    request.edgeThreads = std::max(1, message.edgeThreads);
    request.shrinkLongSides.assign(message.shrinkLongSides,
                                   message.shrinkLongSides + message.shrinkCount);
    const std::size_t size = static_cast<std::size_t>(message.byteCount);
    const void* mapped = nullptr;
    if (size > 0) {
      mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    StepResult result;
    if (mapped == MAP_FAILED) {
      result.error = "out of memory";
      result.failure = records::FailureKind::kOutOfMemory;
    } else {
      const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(mapped), size);
      result = AnalyseEncodedPicture(bytes, request, workspace);
      if (mapped != nullptr) {
        ::munmap(const_cast<void*>(mapped), size);
      }
    }
    const bool sent = SendReply(result, request, resultFd, message.resultCapacity);
    if (WorkspaceBytes(workspace) > message.keptWorkspaceBytes) {
      workspace.Release();
    }
    if (resultFd >= 0) {
      ::close(resultFd);
    }
    if (!sent) {
      return 0;
    }
  }
}

}  // namespace

std::optional<int> RunWorkerIfAsked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kWorkerArgument) {
    return std::nullopt;
  }
  const std::optional<uint64_t> parent = argc == 5 ? util::ParseUnsigned(argv[2]) : std::nullopt;
  const std::optional<uint64_t> addressSpace =
      argc == 5 ? util::ParseUnsigned(argv[3]) : std::nullopt;
  const std::optional<uint64_t> cpuSeconds =
      argc == 5 ? util::ParseUnsigned(argv[4]) : std::nullopt;
  if (!parent || !addressSpace || !cpuSeconds) {
    return worker::kExitBadArguments;
  }
  ArmDecoderCrashSeam();
  if (!LockDown(static_cast<pid_t>(*parent), *addressSpace, *cpuSeconds)) {
    return worker::kExitNoLockDown;
  }
  // Leaves without the exit handlers of the program (and a sanitizer's leak check of a
  // process that is simply ending).
  ::_exit(Serve());
}

}  // namespace tarquel::engine
