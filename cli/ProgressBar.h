#pragma once
// The progress bar tarquel-scan draws on a terminal.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>

namespace tarquel::scan {

// A one-line bar "[#####.....] 12/40  3.1/s  0:09 left" redrawn in place on stream, from
// "0/40" on. It is fitted to the terminal's width each time it is drawn, three columns short
// of it so that neither it nor an echoed "^C" wraps: the bar shrinks first, then the rate and
// time go. When not
// enabled (stream is no terminal, or --quiet) or total is 0 every call does nothing. Erase()
// clears the line so that another message can be written; the next Draw() brings the bar
// back. While the bar is enabled, SIGINT and SIGTERM erase it before the process dies of
// the signal as it would have (exit status 130 or 143 in the shell).
class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, std::size_t total, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Draw(std::size_t done);
  void Erase();

 private:
  std::FILE* stream_;
  std::size_t total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
};

// The line Draw shows for done of total after seconds, at most width - 3 columns (nothing at
// all below 4): what the bar draws, apart so it can be checked without a terminal.
std::string ProgressLine(std::size_t done, std::size_t total, double seconds, int width);

}  // namespace tarquel::scan
