#pragma once
// The progress bar tarquel-scan draws on a terminal.

#include <cstddef>
#include <cstdio>

namespace tarquel::scan {

// A one-line bar "[#####.....] 12/40" redrawn in place on stream. When not enabled (stream is
// no terminal, or --quiet) every call does nothing. Erase() clears the line so that another
// message can be written; the next Draw() brings the bar back.
class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, std::size_t total, bool enabled);

  void Draw(std::size_t done);
  void Erase();

 private:
  std::FILE* stream_;
  std::size_t total_;
  bool enabled_;
  bool shown_ = false;
};

}  // namespace tarquel::scan
