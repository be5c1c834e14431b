#pragma once
// Working memory of the byte operators that a caller keeps from one picture to the next.
//
// A fresh block of tens of megabytes comes straight from the kernel and goes back to it on
// free, so every analysis would fault in, clear and unmap every page of its grids, and the
// threads of tarquel-scan would queue on the address space's locks while they do. A caller
// that analyses many pictures therefore keeps one AnalysisWorkspace and passes it in: its
// buffers grow to the largest picture analysed with it and stay mapped until Release or
// destruction. An analysis (AnalyseFire on a decoded picture, AnalyseFireFile on a file as it
// decodes) reserves 6 bytes per pixel: the grey plane, the mask plane, the edge plane, the
// smoothed plane (the room of the hysteresis's two bit planes) and the 16-bit magnitudes. The
// edge detector keeps its smoothed rows and magnitudes in rings of its own and touches the
// magnitudes plane only for thresholds above 255 (edge/EdgePlanes.h), so of those two planes a
// detection touches the planes' quarter byte per pixel: about 3.3 bytes per pixel in all, and a
// band of decoded rows; with a decoded picture's 4-byte ARGB pixels, well within 10 bytes per
// pixel. The window's single steps use the byte plane alone for one half at a time. The
// follow's work list grows only when the hysteresis hands over to it (never on the shared
// photos). All counted on the largest picture the workspace has seen.
//
// A workspace has no lock: one thread uses it at a time. The operators that take it finish
// with its buffers before they return. tarquel-scan keeps one per scan thread, the window's
// session one of its own.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarquel {

// One block of bytes that grows to the largest size asked of it and is kept until Release
// or destruction. A block of 2 MiB or more is aligned to 2 MiB and marked for transparent
// huge pages, so that its first use faults in 512 times fewer pages and the random reads of
// the edge linking miss the TLB less.
class ReusableBuffer {
 public:
  ReusableBuffer() = default;
  ReusableBuffer(const ReusableBuffer&) = delete;
  ReusableBuffer& operator=(const ReusableBuffer&) = delete;
  ~ReusableBuffer();

  // At least count objects of T, contents unspecified (what the last user left). Valid until
  // the next Reserve or Release on this buffer. A larger request frees the old block before
  // taking the new one, so growing never holds both. Throws std::bad_alloc.
  template <typename T>
  T* Reserve(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) {
      ThrowTooLarge();
    }
    return static_cast<T*>(ReserveBytes(count * sizeof(T)));
  }
  // Frees the block; the next Reserve takes a new one.
  void Release();
  std::size_t capacity() const { return capacity_; }

 private:
  void* ReserveBytes(std::size_t bytes);
  [[noreturn]] static void ThrowTooLarge();

  void* block_ = nullptr;
  std::size_t capacity_ = 0;
};

// The edge detector's working buffers (ReserveEdgeBandBuffers, edge/EdgePlanes.h).
struct EdgeWorkspace {
  ReusableBuffer smoothed;               // the smoothed grey levels
  ReusableBuffer magnitudes;             // the 16-bit magnitudes
  ReusableBuffer planes;                 // the hysteresis's bit planes, for widths below 16
  std::vector<std::ptrdiff_t> workList;  // the follow's pixels, after a hand-over only
  // The CPUs granted to one picture's analysis (1 or more): the analysis runs as many bands as
  // the picture's size is worth within them (EdgeBandsFor, edge/Schedule.h). The figures and
  // grids are the same whatever the count.
  int32_t threads = 1;

  // Frees every buffer; the next use takes them anew.
  void Release();
};

// Everything one analysis of a picture borrows.
struct AnalysisWorkspace {
  ReusableBuffer plane;  // the shape half's grey levels, the colour half's mask
  ReusableBuffer mask;   // the colour half's mask while the grey plane is still in use
  ReusableBuffer rows;   // a band of decoded ARGB rows, while a file is analysed as it decodes
  ReusableBuffer edges;  // the edge map when the caller does not keep it
  EdgeWorkspace edge;

  // Frees every buffer, for a long-lived holder that is done with large pictures.
  void Release();
};

}  // namespace tarquel
