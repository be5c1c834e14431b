#include "cli/ProgressBar.h"

#include <string>

namespace tarquel::scan {

namespace {

constexpr std::size_t kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::FILE* stream, std::size_t total, bool enabled)
    : stream_(stream), total_(total), enabled_(enabled) {}

void ProgressBar::Draw(std::size_t done) {
  if (!enabled_) {
    return;
  }
  const std::size_t filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
  std::string bar(filled, '#');
  bar.resize(kBarWidth, '.');
  std::fprintf(stream_, "\r[%s] %zu/%zu", bar.c_str(), done, total_);
  std::fflush(stream_);
  shown_ = true;
}

void ProgressBar::Erase() {
  if (!shown_) {
    return;
  }
  // Carriage return, then erase to the end of the line.
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  shown_ = false;
}

}  // namespace tarquel::scan
