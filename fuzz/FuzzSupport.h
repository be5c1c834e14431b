#pragma once
// What the fuzz targets share: a check that aborts whatever the build type (the replay test
// runs in a build with NDEBUG, where assert would be silent, and turns the abort into an
// exception it can report), and a reader that turns the fuzzer's bytes into sizes, values and
// choices.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace tarquel::fuzz {

// What happens to a broken invariant after it has been printed: by default the process
// aborts, so that libFuzzer keeps the input as a crash. The replay test installs a handler
// that throws instead, so that it can name the case and go on with the next one.
using CheckFailureHandler = void (*)(const char* message);
inline CheckFailureHandler& FailureHandler() {
  static CheckFailureHandler handler = nullptr;
  return handler;
}

// The number of invariants checked and found to hold, for the replay test to see that a case
// reached the checks at all.
inline uint64_t& ChecksPassed() {
  static uint64_t passed = 0;
  return passed;
}

// Prints the broken invariant with its place and hands it to the failure handler, or aborts.
[[noreturn]] inline void FailCheck(const char* condition, const char* file, int line,
                                   const char* what) {
  char message[512];
  std::snprintf(message, sizeof message, "%s:%d: invariant broken: %s (%s)", file, line, what,
                condition);
  std::fprintf(stderr, "%s\n", message);
  if (FailureHandler() != nullptr) {
    FailureHandler()(message);
  }
  std::abort();
}

// The entry points, one per target, each taking one input as libFuzzer hands it over.
int FuzzDecodeInput(const uint8_t* data, std::size_t size);
int FuzzOperatorsInput(const uint8_t* data, std::size_t size);
int FuzzSessionInput(const uint8_t* data, std::size_t size);
int FuzzParsersInput(const uint8_t* data, std::size_t size);
int FuzzMultipartInput(const uint8_t* data, std::size_t size);
int FuzzWorkerInput(const uint8_t* data, std::size_t size);
// The program fuzz_worker's workers are (engine/Worker.h): by default the fuzzer itself.
void SetWorkerProgram(const char* program);

// Hands out the input bytes front to back; once they run out every value is 0, so that any
// input, however short, is a complete test case.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }
  std::size_t remaining() const { return empty() ? 0 : size_ - position_; }

  uint8_t Byte() { return empty() ? 0 : data_[position_++]; }

  // A value in [low, high], from as few bytes as the range needs.
  int32_t InRange(int32_t low, int32_t high) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    uint64_t value = 0;
    for (uint64_t covered = 1; covered < span; covered <<= 8) {
      value = value << 8 | Byte();
    }
    return static_cast<int32_t>(low + static_cast<int64_t>(value % span));
  }

  // Any 32-bit value, little-endian.
  int32_t Int32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      value |= static_cast<uint32_t>(Byte()) << shift;
    }
    return static_cast<int32_t>(value);
  }

  // Up to count of the bytes that are left, taken off the front.
  std::span<const uint8_t> Take(std::size_t count) {
    const std::size_t taken = count < remaining() ? count : remaining();
    std::span<const uint8_t> bytes(data_ + position_, taken);
    position_ += taken;
    return bytes;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace tarquel::fuzz

#define TARQUEL_FUZZ_CHECK(condition, what)                             \
  do {                                                                  \
    if (!(condition)) {                                                 \
      ::tarquel::fuzz::FailCheck(#condition, __FILE__, __LINE__, what); \
    }                                                                   \
    ++::tarquel::fuzz::ChecksPassed();                                  \
  } while (false)
