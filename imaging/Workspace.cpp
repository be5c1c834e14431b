#include "imaging/Workspace.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TARQUEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARQUEL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(TARQUEL_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace tarquel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallAlignment = 64;

// The part of a block that the current user asked for is usable; the rest of it is marked
// unaddressable in the sanitizer build, so that a read past the current picture is still
// caught although the block is larger.
void MarkInUse(void* block, std::size_t used, std::size_t capacity) {
#if defined(TARQUEL_ADDRESS_SANITIZER)
  ASAN_UNPOISON_MEMORY_REGION(block, used);
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + used, capacity - used);
#else
  (void)block;
  (void)used;
  (void)capacity;
#endif
}

}  // namespace

ReusableBuffer::~ReusableBuffer() {
  Release();
}

void ReusableBuffer::Release() {
  if (block_ != nullptr) {
    MarkInUse(block_, capacity_, capacity_);
    std::free(block_);
  }
  block_ = nullptr;
  capacity_ = 0;
}

void ReusableBuffer::ThrowTooLarge() {
  throw std::bad_alloc();
}

void* ReusableBuffer::ReserveBytes(std::size_t bytes) {
  if (bytes > capacity_) {
    Release();
    const bool huge = bytes >= kHugePage;
    const std::size_t alignment = huge ? kHugePage : kSmallAlignment;
    if (bytes > SIZE_MAX - alignment) {
      ThrowTooLarge();
    }
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    if (huge) {
      // Only advice: where the kernel has no huge page to give, it maps small ones.
      ::madvise(block, rounded, MADV_HUGEPAGE);
    }
    block_ = block;
    capacity_ = rounded;
  }
  if (block_ != nullptr) {
    MarkInUse(block_, bytes, capacity_);
  }
  return block_;
}

void EdgeWorkspace::Release() {
  smoothed.Release();
  magnitudes.Release();
  planes.Release();
  std::vector<std::ptrdiff_t>().swap(workList);
}

void AnalysisWorkspace::Release() {
  plane.Release();
  mask.Release();
  rows.Release();
  edges.Release();
  edge.Release();
}

}  // namespace tarquel
