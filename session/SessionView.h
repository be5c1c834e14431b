#pragma once
// The narrow interface through which the analysis session reaches the screen. The session
// says what to show; the window decides where and in which box. The desktop dialog implements
// it with Qt; the tests implement it with a recorder.

#include <cstdint>
#include <string_view>

namespace tarquel {

// Which grid a preview shows.
enum class PreviewKind {
  kColorMask,  // the fire-colour mask: as built by "膨胀", or eroded by "腐蚀"
  kEdgeMap,    // the edge map of "边缘检测"
};

class SessionView {
 public:
  virtual ~SessionView() = default;

  // A notice about the command itself: the no-image notice, the hints about what to run
  // first, and the out-of-memory notice. Returns when the reader has closed it.
  virtual void ShowNotice(std::string_view text) = 0;
  // A verdict of a recognition command. Returns when the reader has closed it.
  virtual void ShowVerdict(std::string_view text) = 0;
  // A preview of width x height grey levels (row-major, grey[y * width + x]), one window pixel
  // per byte. Never called with an empty grid.
  virtual void ShowPreview(PreviewKind kind, int32_t width, int32_t height,
                           const uint8_t* grey) = 0;
  // The wait cursor, shown between Begin and End; use WaitCursorGuard.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
};

// Shows the wait cursor for the guard's lifetime.
class WaitCursorGuard {
 public:
  explicit WaitCursorGuard(SessionView& view) : view_(view) { view_.BeginWaitCursor(); }
  ~WaitCursorGuard() { view_.EndWaitCursor(); }
  WaitCursorGuard(const WaitCursorGuard&) = delete;
  WaitCursorGuard& operator=(const WaitCursorGuard&) = delete;

 private:
  SessionView& view_;
};

}  // namespace tarquel
