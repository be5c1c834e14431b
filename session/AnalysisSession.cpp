#include "session/AnalysisSession.h"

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
// ending the program.
template <typename Command>
void Guarded(SessionView& view, Command&& command) {
  try {
    command();
  } catch (const std::bad_alloc&) {
    view.ShowNotice(kOutOfMemoryText);
  }
}

}  // namespace

AnalysisSession::AnalysisSession(SessionView& view) : m_view(view) {}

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
  return reason;
}

void AnalysisSession::SetPicture(Picture picture) {
  m_pImage.reset();  // the old picture goes before the new one is kept
  m_pImage.emplace(std::move(picture));
  m_nWidth = m_pImage->width();
  m_nHeight = m_pImage->height();
}

void AnalysisSession::OnDilate() {
  if (!m_pImage) {
    ShowNoImageNotice();
    return;
  }
  // The colour half's opening on one byte per cell; only the mask the session keeps is a
  // PixelGrid.
  Guarded(m_view, [&] {
    const PassPixels pixels(*m_pImage, m_nWidth, m_nHeight);
    const std::size_t count = static_cast<std::size_t>(m_nWidth) * m_nHeight;
    uint8_t* const mask = m_workspace.plane.Reserve<uint8_t>(count);
    BuildFireMaskPlane(pixels, mask);
    if (count > 0) {
      m_view.ShowPreview(PreviewKind::kColorMask, m_nWidth, m_nHeight, mask);
    }
    DilateFireMaskPlane(mask, m_nWidth, m_nHeight);
    m_ppColorMask.reset();
    m_ppColorMask.emplace(WidenToGrid(mask, m_nWidth, m_nHeight));
  });
}

// Erosion and colour recognition work on the mask as the earlier clicks left it, at the size
// it was built with, which may not be the current picture's.
void AnalysisSession::OnErode() {
  if (!m_ppColorMask) {
    m_view.ShowNotice(kRunDilateFirstText);
    return;
  }
  Guarded(m_view, [&] {
    PixelGrid& mask = *m_ppColorMask;
    ErodeGrid(mask, mask.width(), mask.height());
    DrawGridPreview(PreviewKind::kColorMask, mask);
  });
}

void AnalysisSession::OnColorRecognition() {
  if (!m_ppColorMask) {
    m_view.ShowNotice(kRunDilateFirstText);
    return;
  }
  const PixelGrid& mask = *m_ppColorMask;
  if (ColorVerdict(MeasureFireRows(mask, mask.width(), mask.height())) != 0) {
    m_view.ShowVerdict(kFireText);
  }
}

void AnalysisSession::OnEdgeDetect() {
  if (!m_pImage) {
    ShowNoImageNotice();
    return;
  }
  // The shape half's opening on one byte per cell.
  Guarded(m_view, [&] {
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
    if (count > 0) {
      m_view.ShowPreview(PreviewKind::kEdgeMap, m_nWidth, m_nHeight, edges);
    }
  });
}

void AnalysisSession::OnShapeRecognition() {
  if (!m_ppEdgeMap) {
    m_view.ShowNotice(kRunEdgeDetectFirstText);
    return;
  }
  const PixelGrid& edges = *m_ppEdgeMap;
  if (TestFlameShape(edges, edges.width(), edges.height()) != 0) {
    m_view.ShowVerdict(kFireText);
  }
}

void AnalysisSession::OnCombinedRecognition() {
  Guarded(m_view, [&] {
    if (RunShapePipeline() == 0) {
      return;
    }
    if (RunColorPipeline() != 0) {
      m_view.ShowVerdict(kCombinedFireText);
    }
  });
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
