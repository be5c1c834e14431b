#include "cli/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "cli/CgroupFiles.h"
#include "platform/Picture.h"

namespace tarquel::scan {

namespace {

// v1 reports "no limit" as the largest page-aligned signed 64-bit value; anything from 2^62
// up is no limit a machine could have.
constexpr uint64_t kNoLimitFrom = uint64_t{1} << 62;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

uint64_t PictureCostBytes(uint64_t declaredPixels, PictureHold hold) {
  // The decoder refuses a larger claim before allocating anything for it.
  if (declaredPixels > kMaxDecodePixels) {
    return kPictureFixedBytes;
  }
  const uint64_t perPixel =
      hold == PictureHold::kWhole ? kPictureBytesPerPixel : kStreamedPictureBytesPerPixel;
  return declaredPixels * perPixel + kPictureFixedBytes;
}

std::optional<uint64_t> ParseByteSize(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  std::string suffix(end, text.data() + text.size());
  for (char& c : suffix) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  static constexpr std::array<char, 4> kPrefixes = {'K', 'M', 'G', 'T'};
  unsigned shift = 0;
  if (!suffix.empty()) {
    const auto* prefix = std::find(kPrefixes.begin(), kPrefixes.end(), suffix[0]);
    if (prefix != kPrefixes.end()) {
      shift = 10 * static_cast<unsigned>(prefix - kPrefixes.begin() + 1);
      suffix.erase(0, 1);
      if (suffix == "IB") {
        suffix = "B";
      }
    }
    if (!suffix.empty() && suffix != "B") {
      return std::nullopt;
    }
  }
  if (value == 0 || value > (std::numeric_limits<uint64_t>::max() >> shift)) {
    return std::nullopt;
  }
  return value << shift;
}

std::optional<uint64_t> ParseCgroupMemoryLimit(std::string_view contents) {
  contents = Trimmed(contents);
  uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(contents.data(), contents.data() + contents.size(), value);
  if (error != std::errc() || end != contents.data() + contents.size() || contents.empty() ||
      value >= kNoLimitFrom) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> CgroupMemoryLimit() {
  std::optional<uint64_t> tightest;
  for (const std::string& contents :
       ReadCgroupFiles("memory", {"memory.limit_in_bytes"}, "memory.max")) {
    const std::optional<uint64_t> limit = ParseCgroupMemoryLimit(contents);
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
  changed_.wait(lock, [&] {
    return ticket == serving_ && (held_ == 0 || (held_ <= budget_ && cost <= budget_ - held_));
  });
  held_ += cost;
  ++serving_;
  lock.unlock();
  // The next in line may fit as well.
  changed_.notify_all();
}

void MemoryBudget::Release(uint64_t cost) {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(cost, held_);
  }
  changed_.notify_all();
}

uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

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

}  // namespace tarquel::scan
