#include "cli/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace tarquel::scan {

namespace {

constexpr int kFallbackColumns = 80;
constexpr std::size_t kWidestBar = 30;
constexpr std::size_t kNarrowestBar = 5;
constexpr char kEraseLine[] = "\r\033[K";

// What the signal handler needs, kept where it may read it safely: the descriptor and whether
// a bar is on the line now.
volatile std::sig_atomic_t gBarShown = 0;
volatile std::sig_atomic_t gBarDescriptor = -1;

// Only async-signal-safe calls: write, sigaction, raise.
void EraseAndDie(int signal) {
  if (gBarShown != 0 && gBarDescriptor >= 0) {
    const ssize_t ignored = ::write(gBarDescriptor, kEraseLine, sizeof kEraseLine - 1);
    static_cast<void>(ignored);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  ::raise(signal);
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kFallbackColumns;
}

std::string Clock(double seconds) {
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(std::size_t done, std::size_t total, double seconds, int width) {
  // Three columns short of the width: the bar never reaches the last column, where the next
  // character would wrap, and the "^C" a terminal echoes on interrupt still lands on the
  // bar's line, which is the one the signal handler erases.
  const std::size_t room = width > 3 ? static_cast<std::size_t>(width - 3) : 0;
  const std::string count = std::to_string(done) + "/" + std::to_string(total);
  std::string pace;
  if (done > 0 && seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    char text[64];
    std::snprintf(text, sizeof text, "  %.1f/s  %s left", rate,
                  Clock(static_cast<double>(total - std::min(done, total)) / rate).c_str());
    pace = text;
  }
  // "[" bar "] " count pace: the bar takes what is left, up to its widest.
  for (const std::string& tail : {count + pace, count}) {
    if (tail.size() + 3 + kNarrowestBar <= room) {
      const std::size_t barWidth = std::min(kWidestBar, room - tail.size() - 3);
      const std::size_t filled = total == 0 ? barWidth : std::min(done, total) * barWidth / total;
      std::string bar(filled, '#');
      bar.resize(barWidth, '.');
      return "[" + bar + "] " + tail;
    }
    if (tail.size() <= room && tail == count) {
      return count;
    }
  }
  return count.substr(0, room);
}

ProgressBar::ProgressBar(std::FILE* stream, std::size_t total, bool enabled)
    : stream_(stream),
      total_(total),
      enabled_(enabled && total > 0),
      start_(std::chrono::steady_clock::now()) {
  if (!enabled_) {
    return;
  }
  gBarDescriptor = ::fileno(stream_);
  gBarShown = 0;
  struct sigaction handler {};
  handler.sa_handler = EraseAndDie;
  sigemptyset(&handler.sa_mask);
  ::sigaction(SIGINT, &handler, &previousInterrupt_);
  ::sigaction(SIGTERM, &handler, &previousTerminate_);
}

ProgressBar::~ProgressBar() {
  if (!enabled_) {
    return;
  }
  Erase();
  ::sigaction(SIGINT, &previousInterrupt_, nullptr);
  ::sigaction(SIGTERM, &previousTerminate_, nullptr);
  gBarDescriptor = -1;
}

void ProgressBar::Draw(std::size_t done) {
  if (!enabled_) {
    return;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string line = ProgressLine(done, total_, seconds, TerminalColumns(stream_));
  std::fprintf(stream_, "%s%s", kEraseLine, line.c_str());
  std::fflush(stream_);
  shown_ = true;
  gBarShown = 1;
}

void ProgressBar::Erase() {
  if (!shown_) {
    return;
  }
  gBarShown = 0;
  std::fputs(kEraseLine, stream_);
  std::fflush(stream_);
  shown_ = false;
}

}  // namespace tarquel::scan
