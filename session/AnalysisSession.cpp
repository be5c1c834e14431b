#include "session/AnalysisSession.h"

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <utility>

#include "analysis/FireAnalysis.h"
#include "analysis/Steps.h"
#include "edge/Schedule.h"
#include "imaging/Rules.h"
#include "platform/FileFinder.h"

namespace tarquel {

namespace {

// Runs one command; memory that cannot be obtained ends the command with a notice instead of
// ending the program. Returns false when it did.
template <typename Command>
bool Guarded(SessionView& view, Command&& command) {
  try {
    command();
    return true;
  } catch (const std::bad_alloc&) {
    view.ShowNotice(kOutOfMemoryText);
    return false;
  }
}

// The grid a command rebuilds, width x height: the kept one itself when it has that size,
// else a new one, for which the old one is freed first. Its contents are the last command's
// until the command writes them; a command that ends before Done, however it ends, drops the
// grid rather than keep half of one.
class RebuiltGrid {
 public:
  RebuiltGrid(std::optional<ByteImage>& kept, int32_t width, int32_t height) : kept_(kept) {
    if (!kept || kept->width != width || kept->height != height) {
      kept.reset();
      kept.emplace(width, height);
    }
  }
  RebuiltGrid(const RebuiltGrid&) = delete;
  RebuiltGrid& operator=(const RebuiltGrid&) = delete;
  ~RebuiltGrid() {
    if (!done_) {
      kept_.reset();
    }
  }

  ByteImage& grid() { return *kept_; }
  void Done() { done_ = true; }

 private:
  std::optional<ByteImage>& kept_;
  bool done_ = false;
};

// A workspace that holds more than this many bytes per pixel of the picture made current, and
// more than kLeastReleasedWorkspaceBytes in all, grew for a much larger picture: it is let go,
// and grows again to what the new picture needs (a command needs at most about 6 per pixel).
constexpr std::size_t kWorkspaceBytesPerPixelKept = 16;
constexpr std::size_t kLeastReleasedWorkspaceBytes = std::size_t{16} << 20;

// The file name of a path: what the window names a picture by.
std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

AnalysisSession::AnalysisSession(SessionView& view) : m_view(view) {
  // The window analyses one picture at a time, so its edge detection may use every CPU the
  // process may run on (its affinity mask, as taskset sets it).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cpus = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  SetThreads(cpus);
}

void AnalysisSession::SetThreads(int32_t threads) {
  m_workspace.edge.threads = std::clamp(threads, 1, 1024);
}

int32_t AnalysisSession::BandsFor(int32_t width, int32_t height) const {
  return EdgeBandsFor(m_workspace.edge.threads, width, height);
}

std::vector<std::string> AnalysisSession::BrowseFolder(const std::string& folder,
                                                       PictureListing listing) {
  m_strFolder = folder;
  return FindPictureNames(folder, listing);
}

std::string AnalysisSession::OpenImage(const std::string& name) {
  if (m_strFolder.empty() || m_strFolder.back() != '/') {
    m_strFolder += '/';
  }
  DecodeOptions options;
  options.keepOrientation = m_bKeepOrientation;
  Picture picture = DecodePictureFile(std::filesystem::path(m_strFolder + name), options);
  std::string reason = picture.ok() ? std::string() : picture.error();
  SetPicture(std::move(picture));
  m_strImageName = FileNameOf(name);
  return reason;
}

void AnalysisSession::SetPicture(Picture picture) {
  m_pImage.reset();  // the old picture goes before the new one is kept
  m_pImage.emplace(std::move(picture));
  m_nWidth = m_pImage->width();
  m_nHeight = m_pImage->height();
  m_strImageName.clear();
  ++m_nPictureSerial;
  const std::size_t pixels = static_cast<std::size_t>(std::max(m_nWidth, 0)) *
                             static_cast<std::size_t>(std::max(m_nHeight, 0));
  const std::size_t held = workspaceBytes();
  if (held > kLeastReleasedWorkspaceBytes && held / kWorkspaceBytesPerPixelKept > pixels) {
    m_workspace.Release();
  }
}

std::size_t AnalysisSession::workspaceBytes() const {
  const AnalysisWorkspace& held = m_workspace;
  return held.plane.capacity() + held.mask.capacity() + held.rows.capacity() +
         held.edges.capacity() + held.edge.smoothed.capacity() + held.edge.magnitudes.capacity() +
         held.edge.planes.capacity() + held.edge.workList.capacity() * sizeof(std::ptrdiff_t);
}

CommandReport AnalysisSession::ReportFor(SessionCommand command, const GridSource& source,
                                         const ByteImage* grid) const {
  CommandReport report;
  report.command = command;
  report.gridSource = source.name;
  report.gridFromOtherPicture = source.serial != m_nPictureSerial;
  if (grid != nullptr) {
    report.gridWidth = grid->width;
    report.gridHeight = grid->height;
  }
  return report;
}

void AnalysisSession::ReportNotRun(SessionCommand command, CommandOutcome outcome) {
  CommandReport report;
  report.command = command;
  report.outcome = outcome;
  m_view.ShowStatus(report);
}

void AnalysisSession::OnDilate() {
  if (!m_pImage) {
    ShowNoImageNotice();
    ReportNotRun(SessionCommand::kDilate, CommandOutcome::kNoImage);
    return;
  }
  // The colour half's opening, on row bands, in the kept mask.
  int64_t ruleCells = 0;
  int64_t dilatedCells = 0;
  const bool done = Guarded(m_view, [&] {
    const PassPixels pixels(*m_pImage, m_nWidth, m_nHeight);
    const int32_t bands = BandsFor(pixels.width(), pixels.height());
    RebuiltGrid rebuilt(m_ppColorMask, pixels.width(), pixels.height());
    ByteImage& mask = rebuilt.grid();
    ruleCells = BuildFireMaskPlaneBands(pixels, mask.data(), bands);
    if (!mask.bytes.empty()) {
      m_view.ShowPreview(PreviewKind::kColorMask, mask.width, mask.height, mask.data());
    }
    dilatedCells =
        DilateFireMaskPlaneBands(mask.data(), mask.width, mask.height, m_workspace.plane, bands);
    m_colorMaskSource = GridSource{m_strImageName, m_nPictureSerial};
    rebuilt.Done();
  });
  if (!done) {
    ReportNotRun(SessionCommand::kDilate, CommandOutcome::kOutOfMemory);
    return;
  }
  CommandReport report = ReportFor(SessionCommand::kDilate, m_colorMaskSource, colorMask());
  report.ruleCells = ruleCells;
  report.markedCells = dilatedCells;
  m_view.ShowStatus(report);
}

// Erosion and colour recognition work on the mask as the earlier clicks left it, at the size
// it was built with, which may not be the current picture's.
void AnalysisSession::OnErode() {
  if (!m_ppColorMask) {
    m_view.ShowNotice(kRunDilateFirstText);
    ReportNotRun(SessionCommand::kErode, CommandOutcome::kNeedsGrid);
    return;
  }
  // The mask holds only 0 and 255 (the fire-colour rule's marks, dilated and eroded).
  int64_t markedCells = 0;
  const bool done = Guarded(m_view, [&] {
    ByteImage& mask = *m_ppColorMask;
    markedCells = ErodeMaskPlaneOnceBands(mask.data(), mask.width, mask.height, m_workspace.plane,
                                          BandsFor(mask.width, mask.height));
    if (!mask.bytes.empty()) {
      m_view.ShowPreview(PreviewKind::kColorMask, mask.width, mask.height, mask.data());
    }
  });
  if (!done) {
    ReportNotRun(SessionCommand::kErode, CommandOutcome::kOutOfMemory);
    return;
  }
  CommandReport report = ReportFor(SessionCommand::kErode, m_colorMaskSource, colorMask());
  report.markedCells = markedCells;
  m_view.ShowStatus(report);
}

void AnalysisSession::OnColorRecognition() {
  if (!m_ppColorMask) {
    m_view.ShowNotice(kRunDilateFirstText);
    ReportNotRun(SessionCommand::kColorRecognition, CommandOutcome::kNeedsGrid);
    return;
  }
  const ByteImage& mask = *m_ppColorMask;
  // The bands need bookkeeping, which may not be had; the serial measure needs nothing.
  int32_t measure = 0;
  try {
    measure = MeasureFireMaskPlaneBands(mask.data(), mask.width, mask.height,
                                        BandsFor(mask.width, mask.height));
  } catch (const std::bad_alloc&) {
    measure = MeasureFireMaskPlane(mask.data(), mask.width, mask.height);
  }
  CommandReport report =
      ReportFor(SessionCommand::kColorRecognition, m_colorMaskSource, colorMask());
  report.colorMeasure = measure;
  report.fire = ColorVerdict(measure) != 0;
  m_view.ShowStatus(report);
  if (report.fire) {
    m_view.ShowVerdict(kFireText);
  }
}

void AnalysisSession::OnEdgeDetect() {
  if (!m_pImage) {
    ShowNoImageNotice();
    ReportNotRun(SessionCommand::kEdgeDetect, CommandOutcome::kNoImage);
    return;
  }
  // The shape half's opening: the grey plane on row bands, the edge map in the kept one.
  int64_t edgeCells = 0;
  const bool done = Guarded(m_view, [&] {
    const PassPixels pixels(*m_pImage, m_nWidth, m_nHeight);
    const int32_t width = pixels.width();
    const int32_t height = pixels.height();
    const int32_t bands = BandsFor(width, height);
    uint8_t* const grey =
        m_workspace.plane.Reserve<uint8_t>(static_cast<std::size_t>(width) * height);
    BuildGreyPlaneBands(pixels, grey, bands);
    RebuiltGrid rebuilt(m_ppEdgeMap, width, height);
    ByteImage& edges = rebuilt.grid();
    {
      WaitCursorGuard waitCursor(m_view);
      DetectEdgePlane(grey, width, height, edges.data(), m_workspace.edge);
    }
    m_edgeMapSource = GridSource{m_strImageName, m_nPictureSerial};
    edgeCells = CountMarkedCellsBands(edges.data(), width, height, bands);
    if (!edges.bytes.empty()) {
      m_view.ShowPreview(PreviewKind::kEdgeMap, width, height, edges.data());
    }
    rebuilt.Done();
  });
  if (!done) {
    ReportNotRun(SessionCommand::kEdgeDetect, CommandOutcome::kOutOfMemory);
    return;
  }
  CommandReport report = ReportFor(SessionCommand::kEdgeDetect, m_edgeMapSource, edgeMap());
  report.markedCells = edgeCells;
  m_view.ShowStatus(report);
}

void AnalysisSession::OnShapeRecognition() {
  if (!m_ppEdgeMap) {
    m_view.ShowNotice(kRunEdgeDetectFirstText);
    ReportNotRun(SessionCommand::kShapeRecognition, CommandOutcome::kNeedsGrid);
    return;
  }
  const ByteImage& edges = *m_ppEdgeMap;
  // The verdict is the evidence's (ShapeEvidence::Verdict).
  ShapeEvidence evidence = ExamineEdgePlane(edges.data(), edges.width, edges.height);
  CommandReport report = ReportFor(SessionCommand::kShapeRecognition, m_edgeMapSource, edgeMap());
  report.fire = evidence.Verdict() != 0;
  report.shape = std::move(evidence);
  m_view.ShowStatus(report);
  if (report.fire) {
    m_view.ShowVerdict(kFireText);
  }
}

void AnalysisSession::OnCombinedRecognition() {
  if (!m_pImage) {
    ShowNoImageNotice();
    ReportNotRun(SessionCommand::kCombinedRecognition, CommandOutcome::kNoImage);
    return;
  }
  // The shape half first; the colour half only when the shape held, as the verdict needs.
  CommandReport report;
  report.command = SessionCommand::kCombinedRecognition;
  report.gridWidth = m_nWidth;
  report.gridHeight = m_nHeight;
  report.gridSource = m_strImageName;
  const bool done = Guarded(m_view, [&] {
    {
      WaitCursorGuard waitCursor(m_view);
      report.shape = RunShapeHalf(*m_pImage, m_nWidth, m_nHeight, m_workspace);
    }
    if (report.shape->Verdict() != 0) {
      report.colorMeasure = RunColorHalf(*m_pImage, m_nWidth, m_nHeight, m_workspace).measure;
      report.fire = ColorVerdict(*report.colorMeasure) != 0;
    }
  });
  if (!done) {
    ReportNotRun(SessionCommand::kCombinedRecognition, CommandOutcome::kOutOfMemory);
    return;
  }
  m_view.ShowStatus(report);
  if (report.fire) {
    m_view.ShowVerdict(kCombinedFireText);
  }
}

void AnalysisSession::ShowNoImageNotice() {
  m_view.ShowNotice(kNoImageText);
}

}  // namespace tarquel
