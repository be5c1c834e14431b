// The engine's side of the decoding workers: starting them, handing them pictures, reading
// their replies with every size checked, and replacing those that die or overrun. The worker's
// own side is WorkerProcess.cpp.

#include "engine/Worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/MemoryBudget.h"
#include "engine/WorkerProtocol.h"
#include "platform/Picture.h"
#include "platform/PictureFile.h"
#include "platform/PictureProbe.h"
#include "store/StoredAnalysis.h"

// Pictures are decoded in a bounded pool of child processes, so that a crash or an endless loop in
// decoding costs one child and one failed result. WorkerPool::Run takes a process out of the idle
// list, passes it the picture and an empty result file as descriptors over a socket, polls for one
// reply, and has ParseReply check that reply against the request. The process then goes back
// through Release or is killed and succeeded through Replace, and belongs to that one Run until
// then. The idle list and the counts of processes are shared under mutex_, which is held while a
// process is started but not while a picture is in work.
extern char** environ;

namespace tarquel::engine {

namespace {

using records::FailureKind;

using worker::kSanitizerBuild;

// A flat 1 GiB that WorkerAddressSpace adds on top of the decoding cost and the mapped files.
constexpr uint64_t kProgramAddressSpace = uint64_t{1} << 30;

// Reads errno at the moment of the call, so it has to come before any close() or other call that
// may overwrite the value.
std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::string WorkerFailed(const std::string& how) {
  return "the decoding worker failed: " + how;
}

// Turns a waitpid status into words for the error text. The worker's own exit codes are told apart
// from a signal because they name a cause that the bare number would hide; an unlisted code such
// as 7 becomes "exited with status 7".
std::string DescribeEnd(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = ::strsignal(signal);
    return "killed by signal " + std::to_string(signal) +
           (name != nullptr ? std::string(" (") + name + ")" : std::string());
  }
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case worker::kExitNoLockDown:
        return "it could not lock itself down (resource limits or seccomp)";
      case worker::kExitForbiddenCall:
        return "it made a system call outside its allow-list";
      case worker::kExitBadArguments:
        return "it was started wrongly";
      default:
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
  }
  return "ended";
}

// A sealed memory file holding bytes: nothing can shrink it under the worker's mapping.
int MemoryFileOf(std::span<const uint8_t> bytes, std::string& error) {
  // MFD_ALLOW_SEALING is needed here, because a memory file made without it refuses F_ADD_SEALS
  // later.
  const int fd = ::memfd_create("tarquel-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error = ErrnoText("memfd_create");
    return -1;
  }
  // The bytes go in before the seals, since F_SEAL_WRITE would refuse them afterwards. A write may
  // take only part of the data, so the loop goes on from done until all of it is in. Empty input
  // skips the loop and gives an empty file.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      error = ErrnoText("write");
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// An empty memory file of capacity bytes, which costs nothing until the worker fills it.
int ResultFileOf(uint64_t capacity, std::string& error) {
  // Left without sealing, as the worker has to write into it. The engine reads it with pread and
  // does not map it, so a file cut short shows up as a short read and not as a SIGBUS.
  const int fd = ::memfd_create("tarquel-result", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
    error = ErrnoText("memfd_create");
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  return fd;
}

// The most the results of a picture of this many pixels can take: its two grids and, for each
// shrunk copy, its RGB photo and two RGBA layers, with their headers.
uint64_t ResultCapacity(uint64_t pixels, const StepRequest& request) {
  // Both grids are counted even when the request wants one of them, which keeps this an upper
  // bound. A grid takes one byte per pixel.
  uint64_t capacity = 2 * (sizeof(worker::Image) + pixels);
  for (const int32_t side : request.shrinkLongSides) {
    const uint64_t longSide = static_cast<uint64_t>(std::max(side, 1));
    // 11 bytes per pixel are the photo's 3 and the two layers' 4 each. A long side of 100 bounds a
    // copy to 100 * 100 pixels, so it adds 110,000 bytes and three headers; a picture with fewer
    // pixels than that is counted at its own size.
    capacity += 3 * sizeof(worker::Image) + std::min(pixels, longSide * longSide) * 11;
  }
  return capacity;
}

// Sends the request as one message with the descriptors attached as SCM_RIGHTS, the picture first
// and the result file second. With resultFd at -1 only the picture's is attached, so the receiver
// must go by the number of descriptors that came.
bool SendRequest(int socket, const worker::Request& request, int fd, int resultFd) {
  iovec part{const_cast<worker::Request*>(&request), sizeof request};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  const int count = resultFd >= 0 ? 2 : 1;
  // The buffer has room for two descriptors, but the length given must match the count sent.
  // CMSG_SPACE includes the padding after the data and CMSG_LEN below does not: for one descriptor
  // on 64-bit Linux they are 24 and 20.
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(count * sizeof(int));
  const int fds[2] = {fd, resultFd};
  std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL turns a worker that is already gone into an EPIPE error; without it the engine
    // itself would get SIGPIPE.
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof request);
}

// The reply as it came: its bytes, and the descriptor it carried, if any (none is expected:
// it is closed).
struct Received {
  std::vector<uint8_t> bytes;
  int fd = -1;
};

// False when the worker closed its end or the message is not one.
bool ReceiveReply(int socket, Received& received) {
  // The longest reply ParseReply could accept. The socket keeps message boundaries, so one recvmsg
  // takes a whole reply, and a longer one is cut and marked MSG_TRUNC, which is refused below.
  constexpr std::size_t kMost =
      sizeof(worker::Reply) + worker::kMostErrorBytes + worker::kMostAnalysisBytes;
  received.bytes.resize(kMost);
  iovec part{received.bytes.data(), received.bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  // The kernel has already opened any descriptors that came along in this process, so they are
  // collected before the message is judged; returning earlier would leak them. The first is left
  // in received.fd for the caller to close, the others are closed here.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      // The data length divided by the size of an int: a header carrying two descriptors has 8
      // bytes of data, so count is 2.
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        if (received.fd < 0) {
          received.fd = fd;
        } else {
          ::close(fd);
        }
      }
    }
  }
  if (got <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    return false;
  }
  received.bytes.resize(static_cast<std::size_t>(got));
  return true;
}

// Reads the images of a result file, each checked against what was asked and what the file
// holds; false when anything does not fit.
class ResultReader {
 public:
  ResultReader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  // Reads the next image as a grid, which must have exactly one channel. Calls move forward
  // through the file, so they have to come in the order the images were written.
  bool Grid(ByteImage& image) {
    worker::Image header;
    if (!Header(header) || header.channels != 1) {
      return false;
    }
    image.width = header.width;
    image.height = header.height;
    image.bytes.resize(header.sampleCount);
    return Samples(image.bytes.data(), header.sampleCount);
  }

  bool Samples(exports::SampleImage& image) {
    worker::Image header;
    // An image without samples passes whatever its channel count, so a layer may be empty; one
    // that has samples must be RGB or RGBA.
    if (!Header(header) ||
        (header.sampleCount != 0 && header.channels != 3 && header.channels != 4)) {
      return false;
    }
    image.width = header.width;
    image.height = header.height;
    image.channels = header.channels;
    image.samples.resize(header.sampleCount);
    return Samples(image.samples.data(), header.sampleCount);
  }

  bool AtEnd() const { return offset_ == size_; }

 private:
  // Reads a header and settles that its figures agree before a caller sizes a buffer from them. A
  // picture of 40 by 30 with 4 channels must claim exactly 4800 samples, and no more than the
  // bytes left in the file, so a false count cannot cause a large allocation.
  bool Header(worker::Image& header) {
    if (!Read(&header, sizeof header)) {
      return false;
    }
    if (header.width < 0 || header.height < 0 || header.channels < 1 || header.channels > 4) {
      return false;
    }
    // Multiplied in 64 bits, and held to kMaxDecodePixels before the channels are multiplied in.
    const uint64_t pixels = uint64_t(header.width) * uint64_t(header.height);
    return pixels <= kMaxDecodePixels &&
           header.sampleCount == pixels * static_cast<uint64_t>(header.channels) &&
           header.sampleCount <= size_ - offset_;
  }

  bool Samples(uint8_t* into, uint64_t count) { return Read(into, count); }

  bool Read(void* into, uint64_t count) {
    // Compared by subtraction, because offset_ + count could wrap for a huge count. offset_ moves
    // only after a full read that passed this test, so it stays at or below size_ and the
    // subtraction cannot wrap.
    if (count > size_ - offset_) {
      return false;
    }
    auto* bytes = static_cast<uint8_t*>(into);
    uint64_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_, bytes + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(offset_ + done));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // Zero means that the file ends before the size the reply claimed, and counts as a failure
      // like an error does.
      if (got <= 0) {
        return false;
      }
      done += static_cast<uint64_t>(got);
    }
    offset_ += count;
    return true;
  }

  int fd_;
  uint64_t size_;
  // Where the next read starts; it is kept here and given to pread, so the descriptor's own
  // position, which is shared with the worker, plays no part.
  uint64_t offset_ = 0;
};

// The step's result from a reply; false when the reply is malformed.
bool ParseReply(const Received& received, const StepRequest& request, int resultFd,
                uint64_t resultCapacity, StepResult& result, uint64_t& cpuNanoseconds) {
  // Copied out with memcpy, since the byte buffer is not a Reply object to be read through a cast
  // pointer.
  worker::Reply reply;
  if (received.bytes.size() < sizeof reply) {
    return false;
  }
  std::memcpy(&reply, received.bytes.data(), sizeof reply);
  // The lengths are bounded and must add up to the exact message size before the text is cut by
  // them. The failure number is checked before its cast, so that no value beyond kSave becomes a
  // FailureKind.
  if (reply.magic != worker::kReplyMagic || reply.errorBytes > worker::kMostErrorBytes ||
      reply.analysisBytes > worker::kMostAnalysisBytes ||
      received.bytes.size() != sizeof reply + reply.errorBytes + reply.analysisBytes ||
      reply.failure > static_cast<uint32_t>(FailureKind::kSave)) {
    return false;
  }
  cpuNanoseconds = reply.cpuNanoseconds;
  const char* text = reinterpret_cast<const char*>(received.bytes.data()) + sizeof reply;
  result.error.assign(text, reply.errorBytes);
  result.failure = static_cast<FailureKind>(reply.failure);
  if (!result.ok()) {
    // A worker cannot claim a kind only the engine gives.
    if (result.failure != FailureKind::kInput && result.failure != FailureKind::kOutOfMemory) {
      result.failure = FailureKind::kInput;
    }
    // A failed step carries its error text alone; analysis or result bytes beside it make the
    // reply malformed.
    return reply.analysisBytes == 0 && reply.resultBytes == 0;
  }
  // A result that counts as ok must not name a failure kind as well.
  if (result.failure != FailureKind::kNone) {
    return false;
  }
  const std::optional<FireAnalysis> analysis =
      store::ParseStoredAnalysis(std::string_view(text + reply.errorBytes, reply.analysisBytes));
  if (!analysis) {
    return false;
  }
  result.analysis = *analysis;
  // The same condition by which Run decides to create a result file, so the two must change
  // together.
  const bool wantsGrids = request.mask || request.edges || !request.shrinkLongSides.empty();
  if (!wantsGrids) {
    return reply.resultBytes == 0;
  }
  // The claimed size is held to the capacity the file was created with. From here on it is the
  // reader's limit.
  if (resultFd < 0 || reply.resultBytes == 0 || reply.resultBytes > resultCapacity) {
    return false;
  }
  ResultReader reader(resultFd, reply.resultBytes);
  // A grid has to match the width and height in the analysis of the same reply, so later code can
  // index both by the same coordinates.
  const auto sized = [&](const ByteImage& grid) {
    return grid.width == result.analysis.width && grid.height == result.analysis.height;
  };
  if (request.mask && !(reader.Grid(result.mask) && sized(result.mask))) {
    return false;
  }
  if (request.edges && !(reader.Grid(result.edges) && sized(result.edges))) {
    return false;
  }
  // The worker must write the mask, then the edges, then a photo, mask layer and edge layer for
  // each long side, in the order asked. result.shrunk[i] therefore belongs to
  // request.shrinkLongSides[i].
  for (std::size_t i = 0; i < request.shrinkLongSides.size(); ++i) {
    exports::ShrunkPictures shrunk;
    if (!reader.Samples(shrunk.photo) || !reader.Samples(shrunk.maskLayer) ||
        !reader.Samples(shrunk.edgeLayer)) {
      return false;
    }
    result.shrunk.push_back(std::move(shrunk));
  }
  // Bytes left over mean that the worker wrote something other than what was asked, so the whole
  // reply is refused.
  return reader.AtEnd();
}

StepResult Failed(std::string error, FailureKind kind) {
  StepResult result;
  result.error = std::move(error);
  result.failure = kind;
  return result;
}

// The environment a worker gets: nothing of the parent's, but a sanitizer's own settings.
std::vector<std::string> WorkerEnvironment() {
  std::vector<std::string> environment;
  if (kSanitizerBuild) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name); value != nullptr) {
        environment.push_back(std::string(name) + "=" + value);
      }
    }
  }
  return environment;
}

}  // namespace

// Adds up the address space a worker may need: the larger of the budget and the costliest
// decoding, the files it maps, and the flat allowance. A budget below the decoding cost, 0
// included, therefore does not lower the result. Sanitizer builds get 0, as AddressSanitizer
// reserves far more address space than such a sum.
uint64_t WorkerAddressSpace(uint64_t memoryBudgetBytes) {
  if (kSanitizerBuild) {
    return 0;
  }
  PictureHeader unknown;
  unknown.kind = PictureKind::kJpeg;
  const uint64_t largest = std::max(DeclaredPictureCost(unknown, PictureHold::kWhole, false),
                                    DeclaredPictureCost(unknown, PictureHold::kStreamed, false));
  // Mapped besides: the picture's bytes and the results' file.
  StepRequest everything;
  everything.shrinkLongSides = {exports::kSavedOverlayLongSide, exports::kReportOverlayLongSide,
                                exports::kThumbnailLongSide};
  const uint64_t mapped = kMaxPictureFileBytes + ResultCapacity(kMaxDecodePixels, everything);
  return std::max(memoryBudgetBytes, largest) + mapped + kProgramAddressSpace;
}

// Starts at least one worker, even for a setting of 0. A failed start ends the loop without an
// error: alive_ stays below the limit, and Acquire tries again when a picture needs a worker.
WorkerPool::WorkerPool(WorkerSettings settings) : settings_(std::move(settings)) {
  // Started now, so that the first pictures find them ready.
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < std::max(1u, settings_.workers); ++i) {
    std::string error;
    std::optional<Process> process = Start(error);
    if (!process) {
      break;
    }
    idle_.push_back(*process);
    ++alive_;
  }
}

// Ends and reaps the idle workers only. One that a Run still holds is not in the list, so all
// calls of Run must have returned before the pool is destroyed.
WorkerPool::~WorkerPool() {
  std::lock_guard lock(mutex_);
  for (const Process& process : idle_) {
    ::close(process.socket);  // the worker sees the end and leaves
    ::kill(process.pid, SIGKILL);
    ::waitpid(process.pid, nullptr, 0);
  }
}

unsigned WorkerPool::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

// Starts one worker joined to the engine by a socket pair and returns its pid and the engine's
// end. The caller must hold mutex_, as started_ is changed here, and must do its own counting in
// alive_ and idle_.
std::optional<WorkerPool::Process> WorkerPool::Start(std::string& error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    error = ErrnoText("socketpair");
    return std::nullopt;
  }
  // dup2 onto the same number would leave close-on-exec set.
  if (ends[1] == worker::kSocketDescriptor) {
    // Asks for a number above kSocketDescriptor, so that the dup2 in the child really copies the
    // descriptor, and the copy, unlike the source, stays open across exec.
    const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, worker::kSocketDescriptor + 1);
    ::close(ends[1]);
    ends[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Sanitizers write their reports to standard error, so those builds keep the parent's.
  if (!kSanitizerBuild) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, ends[1], worker::kSocketDescriptor);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The signal mask and ignored signals would otherwise pass from the engine's calling thread to
  // the worker; it starts with nothing blocked and default handling instead.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A group of its own: a Ctrl-C at the terminal is the parent's to handle.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // The worker reads these by position, so their order is part of the agreement with it. argv
  // holds pointers into these strings, which must stay unchanged until posix_spawn returns.
  std::vector<std::string> arguments = {
      settings_.program, kWorkerArgument, std::to_string(::getpid()),
      std::to_string(settings_.addressSpaceBytes != 0 ? settings_.addressSpaceBytes
                                                      : WorkerAddressSpace(0)),
      std::to_string(settings_.cpuSeconds)};
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> environment = WorkerEnvironment();
  std::vector<char*> envp;
  for (std::string& variable : environment) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, settings_.program.c_str(), &actions, &attributes,
                                    argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    // posix_spawn returns its error number and need not set errno, which is where ErrnoText looks.
    errno = spawned;
    error = ErrnoText("cannot start");
    return std::nullopt;
  }
  ++started_;
  return Process{pid, ends[0]};
}

// Hands out an idle worker or, while fewer than the limit are alive, starts one. With a limit of
// 4, three alive and none idle, the caller starts the fourth; with four alive it waits for Release
// or Replace. A failed start leaves alive_ as it was and returns the reason to this caller.
std::optional<WorkerPool::Process> WorkerPool::Acquire(std::string& error) {
  std::unique_lock lock(mutex_);
  const unsigned most = std::max(1u, settings_.workers);
  idleChanged_.wait(lock, [&] { return !idle_.empty() || alive_ < most; });
  if (!idle_.empty()) {
    // The worker released last is taken first.
    const Process process = idle_.back();
    idle_.pop_back();
    return process;
  }
  std::optional<Process> process = Start(error);
  if (process) {
    ++alive_;
  }
  return process;
}

// Only for a worker that has no reply outstanding; otherwise the next Run would read the old reply
// as its own. The caller must not use the process afterwards.
void WorkerPool::Release(const Process& process) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(process);
  }
  idleChanged_.notify_one();
}

// Ends a worker the caller holds, reaps it, and puts a fresh one in its place. Returns how the old
// one ended: if it had already died by itself, the signal changes nothing and the status is still
// its own. Without kill, waitpid blocks until the worker leaves.
std::string WorkerPool::Replace(const Process& process, bool kill) {
  if (kill) {
    ::kill(process.pid, SIGKILL);
  }
  ::close(process.socket);
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(process.pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  const std::string how = done == process.pid ? DescribeEnd(status) : "ended";
  {
    std::lock_guard lock(mutex_);
    std::string error;
    std::optional<Process> fresh = Start(error);
    if (fresh) {
      idle_.push_back(*fresh);
    } else {
      // A successor takes over the old worker's place in alive_; without one the place is given
      // up. Either way the condition Acquire waits on now holds for one waiter, hence the notify
      // below.
      --alive_;
    }
  }
  idleChanged_.notify_one();
  return how;
}

StepResult WorkerPool::Run(std::span<const uint8_t> bytes, const StepRequest& request) {
  // Checked before a worker is taken, because the sides are copied into the message's array
  // further down.
  if (request.shrinkLongSides.size() > worker::kMostShrinks) {
    return Failed("too many shrunk pictures asked for", FailureKind::kInput);
  }
  std::string error;
  const std::optional<Process> taken = Acquire(error);
  if (!taken) {
    return Failed(WorkerFailed(error), FailureKind::kWorkerFailed);
  }
  Process process = *taken;
  const bool wantsGrids = request.mask || request.edges || !request.shrinkLongSides.empty();
  // The decoder makes a picture of the declared size or refuses it, so the grids are bounded by
  // it; a header the probe cannot read bounds nothing but the limits.
  const PictureHeader header = ReadPictureHeader(bytes);
  const uint64_t pixels =
      std::min<uint64_t>(header.DeclaredPixels().value_or(kMaxDecodePixels), kMaxDecodePixels);
  const uint64_t capacity = wantsGrids ? ResultCapacity(pixels, request) : 0;
  const int fd = MemoryFileOf(bytes, error);
  const int resultFd = fd >= 0 && wantsGrids ? ResultFileOf(capacity, error) : -1;
  if (fd < 0 || (wantsGrids && resultFd < 0)) {
    if (fd >= 0) {
      ::close(fd);
    }
    // The worker has not been sent anything yet, so it goes back as it came.
    Release(process);
    return Failed(WorkerFailed(error), FailureKind::kWorkerFailed);
  }
  // Closed whatever happens next.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  } const closeResults{resultFd};
  worker::Request message;
  message.byteCount = bytes.size();
  message.resultCapacity = capacity;
  message.keptWorkspaceBytes = request.keptWorkspaceBytes;
  message.edgeThreads = request.edgeThreads;
  message.mask = request.mask ? 1 : 0;
  message.edges = request.edges ? 1 : 0;
  message.keepOrientation = request.keepOrientation ? 1 : 0;
  message.shrinkCount = static_cast<uint32_t>(request.shrinkLongSides.size());
  for (std::size_t i = 0; i < request.shrinkLongSides.size(); ++i) {
    message.shrinkLongSides[i] = request.shrinkLongSides[i];
  }
  // The time limit counts from here, so waiting for a free worker and copying the picture do not
  // use it up.
  const auto start = std::chrono::steady_clock::now();
  const bool sent = SendRequest(process.socket, message, fd, resultFd);
  ::close(fd);
  if (!sent) {
    return Failed(WorkerFailed(Replace(process, true)), FailureKind::kWorkerFailed);
  }
  // Wait for the reply until the deadline.
  for (;;) {
    // -1 makes poll wait without end, which is what a timeout of 0 or less asks for.
    int waitMs = -1;
    if (request.timeoutSeconds > 0) {
      const double left =
          request.timeoutSeconds -
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (left <= 0) {
        Replace(process, true);
        return Failed(TimeLimitText(request.timeoutSeconds), FailureKind::kDeadline);
      }
      // The cast cuts off fractions, so 1 is added: with 0.4 ms left, poll would get 0 and the
      // loop would spin until the deadline. When the wait runs out, the next pass finds left at or
      // below 0 and ends the worker.
      waitMs = static_cast<int>(left * 1000) + 1;
    }
    pollfd ready{process.socket, POLLIN, 0};
    const int polled = ::poll(&ready, 1, waitMs);
    // A worker that dies also wakes poll, by the hang-up on its socket; ReceiveReply then returns
    // false.
    if (polled > 0) {
      break;
    }
    if (polled < 0 && errno != EINTR) {
      return Failed(WorkerFailed(Replace(process, true)), FailureKind::kWorkerFailed);
    }
  }
  Received received;
  const bool replied = ReceiveReply(process.socket, received);
  StepResult result;
  uint64_t cpuNanoseconds = 0;
  const bool parsed =
      replied && ParseReply(received, request, resultFd, capacity, result, cpuNanoseconds);
  if (received.fd >= 0) {
    ::close(received.fd);
  }
  if (!parsed) {
    // A closed socket is a worker that died; anything else is a reply no sound worker sends.
    const std::string how = Replace(process, true);
    return Failed(WorkerFailed(replied ? "its reply was malformed" : how),
                  FailureKind::kWorkerFailed);
  }
  // With a limit of 600 CPU seconds, a worker is replaced once its reply reports 300 or more. The
  // result just parsed is still returned.
  if (cpuNanoseconds / 1'000'000'000 >= settings_.cpuSeconds / 2) {
    // Retired before RLIMIT_CPU can end it in the middle of a picture.
    Replace(process, true);
  } else {
    Release(process);
  }
  return result;
}

}  // namespace tarquel::engine
