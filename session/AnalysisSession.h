#pragma once
// The analysis session of the main dialog: the picture opened last, its size, the folder it
// came from and the two grids the commands build and reuse, with the command logic of every
// button. It reaches the screen only through SessionView, so it runs without a display. The
// commands compose the steps of analysis/; the session keeps the byte planes they borrow in
// a workspace of its own from one command to the next.
//
// The colour mask and the edge map are kept as one byte per cell (0 or 255), and "膨胀" and
// "边缘检测" rebuild them in their own memory while the size stays the same. The per-pixel work
// of the commands runs on row bands on the session's threads.
//
// Every command ends, when memory runs out, with the notice kOutOfMemoryText; nothing is thrown
// to the caller. Erosion then leaves the mask as it was. "膨胀" and "边缘检测" free a grid of
// another size before they allocate its successor, so that the two never coexist; when such a
// command fails once it has begun to rebuild its grid, the session has no such grid, as before
// the first click.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Grid.h"
#include "imaging/Workspace.h"
#include "platform/FileFinder.h"
#include "platform/Picture.h"
#include "session/SessionView.h"

namespace tarquel {

inline constexpr std::string_view kNoImageText = "没有选择图像";
inline constexpr std::string_view kFireText = "当前图像存在有火";
inline constexpr std::string_view kCombinedFireText = "当前图像中存在有火";
inline constexpr std::string_view kRunDilateFirstText = "请先执行“膨胀”";
inline constexpr std::string_view kRunEdgeDetectFirstText = "请先执行“边缘检测”";
inline constexpr std::string_view kOutOfMemoryText = "内存不足，无法完成此操作";

class AnalysisSession {
 public:
  // The session's commands may use every CPU the process may run on (one picture at a time).
  explicit AnalysisSession(SessionView& view);

  // The threads the commands may use on one picture (1 or more; 0 or below counts as 1); they
  // take as many as the picture's size is worth (EdgeBandsFor, edge/Schedule.h), as
  // tarquel-scan's pictures do. Every result is the same whatever the count.
  void SetThreads(int32_t threads);
  int32_t threads() const { return m_workspace.edge.threads; }

  // Browsing: remembers folder as the chosen one, unchanged, and returns the names of its
  // pictures in listing order (FindPictureNames: JPEG and PNG files, hidden ones as listing
  // says).
  std::vector<std::string> BrowseFolder(const std::string& folder, PictureListing listing = {});
  // Opening a list entry: appends "/" to the folder when it does not end in one, decodes
  // folder + name and makes it the current picture, whatever the outcome; the size becomes
  // the picture's (0 x 0 when it did not decode). Grids stay as they are. Returns the
  // decoder's reason when the file did not decode, else an empty string.
  // The picture comes upright, turned as its EXIF orientation tag says, unless the stored
  // layout is kept (SetKeepOrientation).
  std::string OpenImage(const std::string& name);
  void SetKeepOrientation(bool keep) { m_bKeepOrientation = keep; }
  bool keepOrientation() const { return m_bKeepOrientation; }
  // Makes picture the current one, as opening does.
  void SetPicture(Picture picture);

  // "膨胀": builds a new colour mask from the picture, draws it, dilates it twice.
  void OnDilate();
  // "腐蚀": erodes the colour mask once and draws it. Without a mask: a hint to run "膨胀".
  void OnErode();
  // "颜色识别": "当前图像存在有火" when the mask's measure is above 90; nothing otherwise.
  // Without a mask: a hint to run "膨胀".
  //
  // Every command ends by reporting what it found through SessionView::ShowStatus (before
  // its verdict box): the counts of the grid it made, the measure or the shape test's
  // account, and which picture the grid it used was built from.
  void OnColorRecognition();
  // "边缘检测": builds a new edge map from the picture and draws it.
  void OnEdgeDetect();
  // "形状识别": "当前图像存在有火" when the edge map passes the shape test. Without an edge
  // map: a hint to run "边缘检测".
  void OnShapeRecognition();
  // "综合识别": "当前图像中存在有火" when both halves say yes; the session's grids and the
  // window are left alone. The colour half runs only when the shape half said yes.
  void OnCombinedRecognition();

  // State, for the dialog and the tests.
  const Picture* image() const { return m_pImage ? &*m_pImage : nullptr; }
  int32_t width() const { return m_nWidth; }
  int32_t height() const { return m_nHeight; }
  const std::string& folder() const { return m_strFolder; }
  // The file name of the current picture as opened; empty when it was set directly.
  const std::string& imageName() const { return m_strImageName; }
  // The grids, 0 or 255 in every cell, at the size they were built with; null until their
  // command has run. Valid until the next command.
  const ByteImage* colorMask() const { return m_ppColorMask ? &*m_ppColorMask : nullptr; }
  const ByteImage* edgeMap() const { return m_ppEdgeMap ? &*m_ppEdgeMap : nullptr; }
  // The bytes the session's workspace holds for the commands. Making a picture current lets
  // them go when they grew for a much larger one; the grids stay.
  std::size_t workspaceBytes() const;

 private:
  // Which picture a grid was built from: its file name, and the serial of the picture's
  // making current, so that reopening a file also counts as another picture.
  struct GridSource {
    std::string name;
    uint64_t serial = 0;
  };
  void ShowNoImageNotice();
  CommandReport ReportFor(SessionCommand command, const GridSource& source,
                          const ByteImage* grid) const;
  // The row bands worth running on a width x height plane with the session's threads.
  int32_t BandsFor(int32_t width, int32_t height) const;
  void ReportNotRun(SessionCommand command, CommandOutcome outcome);

  SessionView& m_view;
  AnalysisWorkspace m_workspace;

  // The m_pp names are kept from the window's first design, where these were pointers to
  // row pointers; they are optional byte grids now, empty until their command has run.
  std::optional<ByteImage> m_ppColorMask;
  std::optional<ByteImage> m_ppEdgeMap;
  std::string m_strFolder;
  bool m_bKeepOrientation = false;
  std::optional<Picture> m_pImage;
  std::string m_strImageName;     // the current picture's file name; empty when not opened
  uint64_t m_nPictureSerial = 0;  // counts the pictures made current
  GridSource m_colorMaskSource;
  GridSource m_edgeMapSource;
  int32_t m_nHeight = 200;
  int32_t m_nWidth = 200;
};

}  // namespace tarquel
