#include "session/AnalysisSession.h"

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <utility>

#include "analysis/FireAnalysis.h"
#include "analysis/GridSteps.h"
#include "analysis/Steps.h"
#include "imaging/FireMeasures.h"
#include "imaging/Morphology.h"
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

int64_t CountMaskMarks(const PixelGrid& grid) {
  int64_t count = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    count += grid.data()[i] == kMaskMark ? 1 : 0;
  }
  return count;
}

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
  m_workspace.edge.threads = std::clamp(cpus, 1, 1024);
}

std::vector<std::string> AnalysisSession::BrowseFolder(const std::string& folder) {
  m_strFolder = folder;
  return FindJpegNames(folder);
}

std::string AnalysisSession::OpenImage(const std::string& name) {
  if (m_strFolder.empty() || m_strFolder.back() != '/') {
    m_strFolder += '/';
  }
  Picture picture = DecodePictureFile(std::filesystem::path(m_strFolder + name));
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
}

CommandReport AnalysisSession::ReportFor(SessionCommand command, const GridSource& source,
                                         const PixelGrid* grid) const {
  CommandReport report;
  report.command = command;
  report.gridSource = source.name;
  report.gridFromOtherPicture = source.serial != m_nPictureSerial;
  if (grid != nullptr) {
    report.gridWidth = grid->width();
    report.gridHeight = grid->height();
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
  // The colour half's opening on one byte per cell; only the mask the session keeps is a
  // PixelGrid.
  int64_t ruleCells = 0;
  int64_t dilatedCells = 0;
  const bool done = Guarded(m_view, [&] {
    const PassPixels pixels(*m_pImage, m_nWidth, m_nHeight);
    const std::size_t count = static_cast<std::size_t>(m_nWidth) * m_nHeight;
    uint8_t* const mask = m_workspace.plane.Reserve<uint8_t>(count);
    ruleCells = BuildFireMaskPlane(pixels, mask);
    if (count > 0) {
      m_view.ShowPreview(PreviewKind::kColorMask, m_nWidth, m_nHeight, mask);
    }
    dilatedCells = DilateFireMaskPlane(mask, m_nWidth, m_nHeight);
    m_ppColorMask.reset();
    m_ppColorMask.emplace(WidenToGrid(mask, m_nWidth, m_nHeight));
    m_colorMaskSource = GridSource{m_strImageName, m_nPictureSerial};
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
  const bool done = Guarded(m_view, [&] {
    PixelGrid& mask = *m_ppColorMask;
    ErodeGrid(mask, mask.width(), mask.height());
    DrawGridPreview(PreviewKind::kColorMask, mask);
  });
  if (!done) {
    ReportNotRun(SessionCommand::kErode, CommandOutcome::kOutOfMemory);
    return;
  }
  CommandReport report = ReportFor(SessionCommand::kErode, m_colorMaskSource, colorMask());
  report.markedCells = CountMaskMarks(*m_ppColorMask);
  m_view.ShowStatus(report);
}

void AnalysisSession::OnColorRecognition() {
  if (!m_ppColorMask) {
    m_view.ShowNotice(kRunDilateFirstText);
    ReportNotRun(SessionCommand::kColorRecognition, CommandOutcome::kNeedsGrid);
    return;
  }
  const PixelGrid& mask = *m_ppColorMask;
  const int32_t measure = MeasureFireRows(mask, mask.width(), mask.height());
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
  // The shape half's opening on one byte per cell.
  int64_t edgeCells = 0;
  const bool done = Guarded(m_view, [&] {
    const PassPixels pixels(*m_pImage, m_nWidth, m_nHeight);
    const std::size_t count = static_cast<std::size_t>(m_nWidth) * m_nHeight;
    uint8_t* const grey = m_workspace.plane.Reserve<uint8_t>(count);
    uint8_t* const edges = m_workspace.edges.Reserve<uint8_t>(count);
    BuildGreyPlane(pixels, grey);
    {
      WaitCursorGuard waitCursor(m_view);
      DetectEdgePlane(grey, m_nWidth, m_nHeight, edges, m_workspace.edge);
    }
    m_ppEdgeMap.reset();
    m_ppEdgeMap.emplace(WidenToGrid(edges, m_nWidth, m_nHeight));
    m_edgeMapSource = GridSource{m_strImageName, m_nPictureSerial};
    edgeCells = CountMarkedCells(edges, m_nWidth, m_nHeight);
    if (count > 0) {
      m_view.ShowPreview(PreviewKind::kEdgeMap, m_nWidth, m_nHeight, edges);
    }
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
  const PixelGrid& edges = *m_ppEdgeMap;
  // The verdict is the evidence's, which is the early-return test's (tests/imaging).
  ShapeEvidence evidence = ExamineFlameShape(edges, edges.width(), edges.height());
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

int32_t AnalysisSession::RunShapePipeline() {
  if (!m_pImage) {
    ShowNoImageNotice();
    return 0;
  }
  WaitCursorGuard waitCursor(m_view);
  return RunShapeHalf(*m_pImage, m_nWidth, m_nHeight, m_workspace).Verdict();
}

int32_t AnalysisSession::RunColorPipeline() {
  if (!m_pImage) {
    ShowNoImageNotice();
    return 0;
  }
  return RunColorHalf(*m_pImage, m_nWidth, m_nHeight, m_workspace).Verdict();
}

void AnalysisSession::ReadChannelGrids(PixelGrid& red, PixelGrid& green, PixelGrid& blue) const {
  tarquel::ReadChannelGrids(*m_pImage, m_nWidth, m_nHeight, red, green, blue);
}

void AnalysisSession::DetectEdgesInGrid(PixelGrid& grid) {
  WaitCursorGuard waitCursor(m_view);
  DetectEdges(grid, m_nWidth, m_nHeight, m_workspace);
}

void AnalysisSession::DrawGridPreview(PreviewKind kind, const PixelGrid& grid) {
  if (grid.size() == 0) {
    return;
  }
  std::vector<uint8_t> grey(grid.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<uint8_t>(grid.data()[i] & 0xFF);  // the low byte, also of -1 or 300
  }
  m_view.ShowPreview(kind, grid.width(), grid.height(), grey.data());
}

void AnalysisSession::ShowNoImageNotice() {
  m_view.ShowNotice(kNoImageText);
}

}  // namespace tarquel
