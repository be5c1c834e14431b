#pragma once
// How much memory the pictures being decoded and analysed at once may take, and the gate that
// holds a picture back until its share fits.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/PictureProbe.h"

namespace tarquel::engine {

// What decoding and analysing one picture of the given declared size costs at its peak, and
// a constant for the rest. A picture decoded whole (for an overlay, a report's pictures or a
// thumbnail): about 10 bytes per pixel (measured 9.5 to 10.1 on the shared photos: the ARGB
// pixels, then the byte grids of both halves). A picture analysed as it decodes
// (AnalyseFireFile): about 8 (measured 7.2 to 7.3 on the 4 and 18 MP shared photos: six byte
// planes, the file's bytes and the decoder's own memory). Above these while it decodes: a
// progressive JPEG's coefficients (libjpeg keeps them all, 3 bytes per pixel at 4:2:0, 6 at
// 4:4:4) and an interlaced PNG's ARGB rows (4 bytes per pixel, streamed path only), which the
// declared size does not tell.
inline constexpr uint64_t kPictureBytesPerPixel = 10;
inline constexpr uint64_t kStreamedPictureBytesPerPixel = 8;
inline constexpr uint64_t kPictureFixedBytes = 1u << 20;
enum class PictureHold {
  kWhole,     // decoded into a whole ARGB picture, then analysed
  kStreamed,  // analysed band by band as it decodes
};
uint64_t PictureCostBytes(uint64_t declaredPixels, PictureHold hold = PictureHold::kWhole);

// What the picture a header (platform/PictureProbe.h) declares costs, all told: its pixels'
// PictureCostBytes, what the decoder holds besides the rows (a multi-scan JPEG's coefficients;
// an interlaced PNG's rows, 4 bytes a pixel, when analysed as it decodes), and the stored copy
// of a picture that is turned upright (4 bytes a pixel) unless keepOrientation or the header
// rules a turn out. A JPEG or PNG whose header declares no size (damaged, or beyond what the
// probe reads) is charged as the largest picture the limits allow, with every one of those
// extras; bytes of no picture kind and no size nothing, since the decoder refuses them by their
// first bytes. Not the file's own bytes: the caller adds them.
uint64_t DeclaredPictureCost(const PictureHeader& header, PictureHold hold, bool keepOrientation);

// A cgroup memory limit: v2 memory.max ("max" is no limit) or v1 memory.limit_in_bytes (which
// says "no limit" with a value near 2^63). nullopt for no limit and for anything malformed.
std::optional<uint64_t> ParseCgroupMemoryLimit(std::string_view contents);

// The tightest memory limit of the process's cgroup and its ancestors, v2 or v1.
std::optional<uint64_t> CgroupMemoryLimit();

// The machine's physical memory in bytes (0 when unknown).
uint64_t PhysicalMemoryBytes();

// The default --max-memory: the cgroup limit when there is one (never above physical memory),
// else half of physical memory; 1 GiB when neither is known.
uint64_t DefaultMemoryBudget(std::optional<uint64_t> cgroupLimit, uint64_t physicalBytes);

// A counting gate over bytes. Acquire(cost) waits until cost fits beside what is held, or
// nothing is held at all (so one picture larger than the whole budget still runs, alone), and
// serves the waiting callers strictly in the order they came, so a large picture is never
// passed over for ever by small ones. Release gives back what Acquire took.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t budgetBytes);

  void Acquire(uint64_t cost);
  void Release(uint64_t cost);

  uint64_t budget() const { return budget_; }
  uint64_t held() const;

 private:
  const uint64_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t held_ = 0;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
};

// Holds cost of budget for its lifetime; a null budget holds nothing.
class MemoryReservation {
 public:
  MemoryReservation(MemoryBudget* budget, uint64_t cost);
  ~MemoryReservation();
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;

 private:
  MemoryBudget* budget_;
  uint64_t cost_;
};

}  // namespace tarquel::engine
