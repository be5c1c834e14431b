/*
 * Estimates a picture's peak memory from its header, derives a default budget from the cgroup and
 * physical limits, and holds callers back until their share fits. The gate keeps a count of held
 * bytes and two ticket counters under one mutex, and a reservation object pairs each acquire with
 * its release.
 */
#include "engine/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>

#include "engine/CgroupFiles.h"
#include "platform/Orientation.h"
#include "platform/Picture.h"
#include "util/Numbers.h"

namespace tarquel::engine {

namespace {

// v1 reports "no limit" as the largest page-aligned signed 64-bit value; anything from 2^62
// up is no limit a machine could have.
constexpr uint64_t kNoLimitFrom = uint64_t{1} << 62;

}  // namespace

uint64_t PictureCostBytes(uint64_t declaredPixels, PictureHold hold) {
  // The decoder refuses a larger claim before allocating anything for it.
  if (declaredPixels > kMaxDecodePixels) {
    // Only the fixed part is charged, since no pixels will be held.
    return kPictureFixedBytes;
  }
  const uint64_t perPixel =
      hold == PictureHold::kWhole ? kPictureBytesPerPixel : kStreamedPictureBytesPerPixel;
  return declaredPixels * perPixel + kPictureFixedBytes;
}

uint64_t DeclaredPictureCost(const PictureHeader& header, PictureHold hold, bool keepOrientation) {
  constexpr uint64_t kWorstCoefficientBytesPerPixel = 8;  // four components at full sampling
  constexpr uint64_t kArgbBytes = 4;
  const std::optional<uint64_t> declared = header.DeclaredPixels();
  if (!declared && header.kind == PictureKind::kNone) {
    return 0;
  }
  if (!declared) {
    // With a turn possible this comes to 24 bytes per pixel streamed (8 + 8 + 4 + 4) and 22 whole
    // (10 + 8 + 4), on top of the fixed part.
    uint64_t perPixel = kWorstCoefficientBytesPerPixel + (keepOrientation ? 0 : kArgbBytes);
    if (hold == PictureHold::kStreamed) {
      perPixel += kArgbBytes;  // were it an interlaced PNG
    }
    return PictureCostBytes(kMaxDecodePixels, hold) + kMaxDecodePixels * perPixel;
  }
  const uint64_t pixels = *declared;
  if (pixels > kMaxDecodePixels) {
    return PictureCostBytes(pixels, hold);
  }
  uint64_t cost = PictureCostBytes(pixels, hold) + header.coefficientBytes;
  if (header.interlaced && hold == PictureHold::kStreamed) {
    cost += pixels * kArgbBytes;
  }
  // An unknown orientation is charged as a turn, so the estimate errs upwards.
  const bool mayTurn = OrientationTurns(header.orientation) || !header.orientationKnown;
  if (!keepOrientation && mayTurn) {
    cost += pixels * kArgbBytes;
  }
  return cost;
}

std::optional<uint64_t> ParseCgroupMemoryLimit(std::string_view contents) {
  const std::optional<uint64_t> value = util::ParseUnsigned(util::Trimmed(contents));
  // The word "max" is not a number, so it ends here as no limit.
  if (!value || *value >= kNoLimitFrom) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> CgroupMemoryLimit() {
  std::optional<uint64_t> tightest;
  for (const std::string& contents :
       ReadCgroupFiles("memory", {"memory.limit_in_bytes"}, "memory.max")) {
    const std::optional<uint64_t> limit = ParseCgroupMemoryLimit(contents);
    // An ancestor's limit binds as well, hence the smallest one wins.
    if (limit && (!tightest || *limit < *tightest)) {
      tightest = limit;
    }
  }
  return tightest;
}

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) {
    return 0;
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t DefaultMemoryBudget(std::optional<uint64_t> cgroupLimit, uint64_t physicalBytes) {
  if (cgroupLimit) {
    return physicalBytes == 0 ? *cgroupLimit : std::min(*cgroupLimit, physicalBytes);
  }
  if (physicalBytes != 0) {
    return physicalBytes / 2;
  }
  return uint64_t{1} << 30;
}

MemoryBudget::MemoryBudget(uint64_t budgetBytes) : budget_(budgetBytes) {}

void MemoryBudget::Acquire(uint64_t cost) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  // An oversized picture admitted alone leaves held_ above budget_, so that is tested before the
  // unsigned subtraction, which would wrap. With a budget of 100 and 60 held, a cost of 50 waits
  // and 40 passes.
  changed_.wait(lock, [&] {
    return ticket == serving_ && (held_ == 0 || (held_ <= budget_ && cost <= budget_ - held_));
  });
  held_ += cost;
  // The turn moves on only once this caller is admitted, so a later, smaller one waits behind it
  // even if it would fit.
  ++serving_;
  lock.unlock();
  // The next in line may fit as well.
  changed_.notify_all();
}

void MemoryBudget::Release(uint64_t cost) {
  {
    std::lock_guard lock(mutex_);
    // Clamped so that the unsigned count cannot wrap below zero.
    held_ -= std::min(cost, held_);
  }
  // All waiters share one condition variable, and waking just one could pick a caller whose turn
  // has not come.
  changed_.notify_all();
}

uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// Blocks until the share is granted. The cost is kept so that the destructor gives back the same
// amount, and the budget must outlive the reservation.
MemoryReservation::MemoryReservation(MemoryBudget* budget, uint64_t cost)
    : budget_(budget), cost_(cost) {
  if (budget_ != nullptr) {
    budget_->Acquire(cost_);
  }
}

MemoryReservation::~MemoryReservation() {
  if (budget_ != nullptr) {
    budget_->Release(cost_);
  }
}

}  // namespace tarquel::engine
