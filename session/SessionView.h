#pragma once
// The narrow interface through which the analysis session reaches the screen. The session
// says what to show; the window decides where and in which box. The desktop dialog implements
// it with Qt; the tests implement it with a recorder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/Evidence.h"

namespace tarquel {

// Which grid a preview shows.
enum class PreviewKind {
  kColorMask,  // the fire-colour mask: as built by "膨胀", or eroded by "腐蚀"
  kEdgeMap,    // the edge map of "边缘检测"
};

// The commands of the window, as the session reports them.
enum class SessionCommand {
  kDilate,               // "膨胀"
  kErode,                // "腐蚀"
  kColorRecognition,     // "颜色识别"
  kEdgeDetect,           // "边缘检测"
  kShapeRecognition,     // "形状识别"
  kCombinedRecognition,  // "综合识别"
};

// How a command ended.
enum class CommandOutcome {
  kDone,
  kNoImage,      // no picture: the no-image notice was shown
  kNeedsGrid,    // the mask or the edge map it works on was not made yet: the hint was shown
  kOutOfMemory,  // the out-of-memory notice was shown
};

// What one command found, for the window to put into words. The figures a command did not
// produce stay empty.
struct CommandReport {
  SessionCommand command = SessionCommand::kDilate;
  CommandOutcome outcome = CommandOutcome::kDone;
  // The grid the command made or used: its size, its 255 cells, and the file name of the
  // picture it was built from (empty for a picture that was not opened from a file).
  int32_t gridWidth = 0;
  int32_t gridHeight = 0;
  std::optional<int64_t> markedCells;
  std::string gridSource;
  // True when that grid was built from another picture than the one now shown.
  bool gridFromOtherPicture = false;
  // "膨胀": the cells the fire-colour rule set, before the dilations (markedCells is after).
  std::optional<int64_t> ruleCells;
  // The colour measure, for "颜色识别" and for "综合识别" when it reached the colour half.
  std::optional<int32_t> colorMeasure;
  // The shape test's account, for "形状识别" and "综合识别".
  std::optional<ShapeEvidence> shape;
  // The verdict of a recognition command: true when its fire message was shown.
  bool fire = false;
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
  // What a command found, after every command, including those that showed no message and
  // those that ended with a notice; before the command's verdict box, if any.
  virtual void ShowStatus(const CommandReport& report) = 0;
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
