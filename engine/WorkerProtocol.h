#pragma once
// The messages between the engine and its decoding workers (Worker.h), one SOCK_SEQPACKET
// message each way per picture, and the layout of the memory file that carries the grids and
// shrunk pictures back. Both sides are the same binary, so the layout needs no versioning; the
// parent still checks every size it reads, since the worker is not trusted.

#include <cstddef>
#include <cstdint>

namespace tarquel::engine::worker {

// A build under AddressSanitizer (GCC says so with __SANITIZE_ADDRESS__, clang through
// __has_feature): its workers get the looser lock-down of docs/ROBUSTNESS.md.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

inline constexpr uint32_t kRequestMagic = 0x54515251;  // "TQRQ"
inline constexpr uint32_t kReplyMagic = 0x54515250;    // "TQRP"
inline constexpr std::size_t kMostShrinks = 8;
// The longest error text a reply carries (longer ones are cut), and the largest reply.
inline constexpr std::size_t kMostErrorBytes = 1024;
inline constexpr std::size_t kMostAnalysisBytes = 8192;

// The worker's descriptor of its socket.
inline constexpr int kSocketDescriptor = 3;
// The exit statuses of a worker that could not start, and what they mean.
inline constexpr int kExitBadArguments = 70;
inline constexpr int kExitNoLockDown = 71;
inline constexpr int kExitForbiddenCall = 72;  // sanitizer builds: a call outside the list

// Followed by the descriptors (SCM_RIGHTS) of a sealed memory file of byteCount bytes and,
// when resultCapacity is not 0 (grids or shrunk pictures asked for), of an empty memory file
// of resultCapacity bytes for the results, which the worker maps and fills: writes to a file
// would break its RLIMIT_FSIZE of 0.
struct Request {
  uint32_t magic = kRequestMagic;
  uint32_t shrinkCount = 0;
  uint64_t byteCount = 0;
  uint64_t resultCapacity = 0;
  uint64_t keptWorkspaceBytes = 0;
  int32_t edgeThreads = 1;
  uint8_t mask = 0;
  uint8_t edges = 0;
  uint8_t keepOrientation = 0;
  uint8_t reserved = 0;
  int32_t shrinkLongSides[kMostShrinks] = {};
};

// Followed by errorBytes of the error and analysisBytes of the figures (the store's JSON). The
// first resultBytes bytes of the request's result file then hold, in this order, the mask and
// the edge map when asked for and analysed, then for each shrink the photo, its mask layer and
// its edge layer, each an Image and its samples.
struct Reply {
  uint32_t magic = kReplyMagic;
  uint32_t failure = 0;  // records::FailureKind
  uint32_t errorBytes = 0;
  uint32_t analysisBytes = 0;
  uint64_t cpuNanoseconds = 0;  // the worker's CPU time so far
  uint64_t resultBytes = 0;
};

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 1;
  int32_t reserved = 0;
  uint64_t sampleCount = 0;  // width * height * channels
};

}  // namespace tarquel::engine::worker
