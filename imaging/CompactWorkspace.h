#pragma once
// Working memory of the compact path that is kept from one picture to the next.
//
// A fresh block of tens of megabytes comes straight from the kernel and goes back to it on
// free, so every analysis would fault in, clear and unmap every page of its grids, and the
// threads of tarquel-scan would queue on the address space's locks while they do. Each thread
// therefore keeps one CompactWorkspace: its buffers grow to the largest picture that thread
// has analysed and stay mapped until the thread ends (or ReleaseThisThreadWorkspace). They
// hold 5 bytes per pixel of that picture: a byte plane, the smoothed plane, the 16-bit
// magnitudes and the edge plane (the colour half's mask reuses the byte plane), plus the edge
// linking's work list, which grows with the edge pixels waiting to be followed (at most about
// 1 byte per pixel on the shared photos). So one picture in flight, with its 4-byte ARGB
// pixels, stays within 12 bytes per pixel, counted on the largest picture the thread has
// seen.
//
// A workspace belongs to one thread: no other thread can reach it, so it needs no lock. The
// functions that borrow its buffers finish with them before they return and do not nest.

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

struct CompactWorkspace {
  ReusableBuffer plane;                  // the shape half's grey levels, the colour half's mask
  ReusableBuffer smoothed;               // the edge detector's smoothed grey levels
  ReusableBuffer magnitudes;             // the edge detector's 16-bit magnitudes
  ReusableBuffer edges;                  // the edge map when the caller does not keep it
  std::vector<std::ptrdiff_t> workList;  // the edge linking's pixels still to follow
};

// The calling thread's workspace, made on first use and kept until the thread ends.
CompactWorkspace& ThisThreadWorkspace();

// Frees the calling thread's buffers, for a long-lived thread that is done with large
// pictures; the next use makes them anew.
void ReleaseThisThreadWorkspace();

}  // namespace tarquel
