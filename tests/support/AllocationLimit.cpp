/*
 * Puts a size threshold in front of malloc and routes the global operators new through it. An
 * AllocationLimit sets the threshold for its lifetime. The threshold and the refusal count are
 * process-wide atomics, so a limit affects each thread, and two limits must not overlap: when
 * either ends, the threshold is lifted for both.
 */
#include "tests/support/AllocationLimit.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tarquel::testing {
namespace {

// SIZE_MAX stands for no limit, as no real request reaches it.
std::atomic<std::size_t> failFrom{SIZE_MAX};
std::atomic<std::size_t> refusals{0};

void* Allocate(std::size_t bytes) {
  if (bytes >= failFrom.load(std::memory_order_relaxed)) {
    refusals.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  // malloc(0) may return null, which AllocateOrThrow would take for exhaustion, so a zero-byte
  // request asks for one byte.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* AllocateOrThrow(std::size_t bytes) {
  void* block = Allocate(bytes);
  // Null also comes from malloc itself; that throws too but is not counted as a refusal.
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

AllocationLimit::AllocationLimit(std::size_t bytes) : refusedBefore_(refusals.load()) {
  failFrom.store(bytes);
}

AllocationLimit::~AllocationLimit() {
  failFrom.store(SIZE_MAX);
}

// The counter is never reset, so the difference belongs to this limit: 3 at construction and 5 now
// gives 2.
std::size_t AllocationLimit::refused() const {
  return refusals.load() - refusedBefore_;
}

}  // namespace tarquel::testing

// The replaced operators: every form that the code under test uses, and the deletes that pair
// with them, so that malloc and free always match.
void* operator new(std::size_t bytes) {
  return tarquel::testing::AllocateOrThrow(bytes);
}
void* operator new[](std::size_t bytes) {
  return tarquel::testing::AllocateOrThrow(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return tarquel::testing::Allocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return tarquel::testing::Allocate(bytes);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
