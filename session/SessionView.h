#pragma once
// The narrow interface through which the analysis session reaches the screen. The desktop
// dialog implements it with Qt; the tests implement it with a recorder.

#include <cstdint>
#include <string_view>

namespace tarquel {

class SessionView {
 public:
  virtual ~SessionView() = default;

  // A message box owned by the main dialog: the given text, an OK button, no icon, the
  // application's name as its title. Used for the no-image notice and for hints about what
  // to run first. Returns when the box is closed.
  virtual void ShowDialogNotice(std::string_view text) = 0;
  // The application's message box, used for verdicts: the text, an OK button, no icon, the
  // application's name as its title. Returns when the box is closed.
  virtual void ShowAppMessage(std::string_view text) = 0;
  // Draws width x height grey pixels with their top-left corner at client point (x, y), one
  // window pixel per byte (row-major, grey[y * width + x]); the window cuts it off at the
  // edges of its client area.
  virtual void DrawGreyPreview(int32_t x, int32_t y, int32_t width, int32_t height,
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
