#pragma once
// What a decoding may cost and how its pixels are laid out: the deadline past which it stops,
// the bound on the work a file may declare, and whether the orientation tag is applied.

#include <chrono>
#include <cstdint>
#include <string>

namespace tarquel {

// A point in time past which a decoding stops, with the words that say so. A default Deadline
// never passes. Passed() reads the steady clock; once it said yes, expired() stays true, so
// that the caller can tell a stop for time from any other refusal. One thread checks it.
class Deadline {
 public:
  Deadline() = default;
  // seconds from now; 0 or less: never.
  static Deadline After(double seconds);

  bool Passed() const;
  bool expired() const { return expired_; }
  bool set() const { return seconds_ > 0; }
  double seconds() const { return seconds_; }
  // "took longer than 5 s" (TimeLimitText of seconds()).
  std::string Reason() const;

 private:
  std::chrono::steady_clock::time_point at_ = std::chrono::steady_clock::time_point::max();
  double seconds_ = 0;
  mutable bool expired_ = false;
};

// The reason of a picture stopped at its time limit: "took longer than 5 s", the seconds as
// the shortest decimal that reads back ("0.5 s", "2.25 s").
std::string TimeLimitText(double seconds);

// The most work a file may declare: its pixels times its passes over them, where a plain PNG
// and a baseline JPEG of one scan make one pass, an interlaced PNG seven (Adam7), and a JPEG
// one per scan. Five passes over the largest picture allowed: a 100 MP baseline photo passes,
// so does a progressive one of 50 MP in libjpeg's usual 10 scans or an interlaced PNG of 71 MP;
// a 10000 x 10000 interlaced PNG (7 x 10^8) does not. Checked before anything is decoded.
inline constexpr uint64_t kMaxDecodeCost = 500'000'000;

// Empty when width x height x passes is within kMaxDecodeCost, else "too costly to decode:
// W × H pixels × N <passName>" ("interlaced passes", "scans").
std::string CheckDecodeCost(uint32_t width, uint32_t height, uint64_t passes, const char* passName);

struct DecodeOptions {
  Deadline deadline;
  // Keep the pixels as stored, whatever the EXIF orientation says (Orientation.h).
  bool keepOrientation = false;
};

}  // namespace tarquel
