#include "session/AnalysisSession.h"

#include <filesystem>
#include <new>
#include <utility>

#include "imaging/CompactEdgeDetector.h"
#include "imaging/CompactFireMask.h"
#include "imaging/CompactGrey.h"
#include "imaging/CompactMorphology.h"
#include "imaging/CompactWorkspace.h"
#include "imaging/EdgeDetector.h"
#include "imaging/FireMeasures.h"
#include "imaging/Morphology.h"
#include "platform/FileFinder.h"
#include "session/Recognition.h"

namespace tarquel {

namespace {

// Runs one command; a grid that cannot be allocated ends the command with a notice instead
// of ending the program.
template <typename Command>
void Guarded(SessionView& view, Command&& command) {
  try {
    command();
  } catch (const std::bad_alloc&) {
    view.ShowDialogNotice(kOutOfMemoryText);
  }
}

// Copies 0/255 bytes into the cells of grid, which holds as many.
void WidenIntoGrid(const uint8_t* bytes, PixelGrid& grid) {
  int32_t* cells = grid.data();
  for (std::size_t i = 0; i < grid.size(); ++i) {
    cells[i] = bytes[i];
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
  // ReadChannelGrids, BuildFireColorMask and two DilateGrid calls, on one byte per cell: the
  // byte mask is BuildFireColorMask's (the channel grids are never looked at afterwards) and
  // DilateMaskBytes is DilateGrid on 0/255 cells, frame included. Only the mask the session
  // keeps is a PixelGrid. The session's size is always its picture's, so every read succeeds.
  Guarded(m_view, [&] {
    const std::size_t count = static_cast<std::size_t>(m_nWidth) * m_nHeight;
    uint8_t* const mask = ThisThreadWorkspace().plane.Reserve<uint8_t>(count);
    ConvertArgbToFireMask(m_pImage->pixels(), m_nWidth, m_nHeight, mask);
    if (count > 0) {
      m_view.DrawGreyPreview(kPreviewOriginX, kPreviewOriginY, m_nWidth, m_nHeight, mask);
    }
    DilateMaskBytes(mask, m_nWidth, m_nHeight);
    DilateMaskBytes(mask, m_nWidth, m_nHeight);
    m_ppColorMask.reset();
    m_ppColorMask.emplace(AllocatePixelGrid(m_nWidth, m_nHeight));
    WidenIntoGrid(mask, *m_ppColorMask);
  });
}

// Erosion and colour recognition work on the mask as the earlier clicks left it, at the size
// it was built with, which may not be the current picture's.
void AnalysisSession::OnErode() {
  if (!m_ppColorMask) {
    m_view.ShowDialogNotice(kRunDilateFirstText);
    return;
  }
  PixelGrid& mask = *m_ppColorMask;
  ErodeGrid(mask, mask.width(), mask.height());
  DrawGridPreview(mask);
}

void AnalysisSession::OnColorRecognition() {
  if (!m_ppColorMask) {
    m_view.ShowDialogNotice(kRunDilateFirstText);
    return;
  }
  const PixelGrid& mask = *m_ppColorMask;
  if (MeasureFireRows(mask, mask.width(), mask.height()) > kFirePixelThreshold) {
    m_view.ShowAppMessage(kFireText);
  }
}

void AnalysisSession::OnEdgeDetect() {
  if (!m_pImage) {
    ShowNoImageNotice();
    return;
  }
  // ToGrayGrid and DetectEdgesInGrid on one byte per cell: the same grey levels and the same
  // detector, without the int32 grey grid and its two conversions.
  Guarded(m_view, [&] {
    const std::size_t count = static_cast<std::size_t>(m_nWidth) * m_nHeight;
    CompactWorkspace& workspace = ThisThreadWorkspace();
    uint8_t* const grey = workspace.plane.Reserve<uint8_t>(count);
    uint8_t* const edges = workspace.edges.Reserve<uint8_t>(count);
    ConvertArgbToGrey(m_pImage->pixels(), m_nWidth, m_nHeight, grey);
    {
      WaitCursorGuard waitCursor(m_view);
      CannyDetectCompact(grey, m_nWidth, m_nHeight, kEdgeSigma, kLowThresholdRatio,
                         kHighThresholdRatio, edges);
    }
    m_ppEdgeMap.reset();
    m_ppEdgeMap.emplace(AllocatePixelGrid(m_nWidth, m_nHeight));
    WidenIntoGrid(edges, *m_ppEdgeMap);
    if (count > 0) {
      m_view.DrawGreyPreview(kPreviewOriginX, kPreviewOriginY, m_nWidth, m_nHeight, edges);
    }
  });
}

void AnalysisSession::OnShapeRecognition() {
  if (!m_ppEdgeMap) {
    m_view.ShowDialogNotice(kRunEdgeDetectFirstText);
    return;
  }
  const PixelGrid& edges = *m_ppEdgeMap;
  if (TestFlameShape(edges, edges.width(), edges.height()) != 0) {
    m_view.ShowAppMessage(kFireText);
  }
}

void AnalysisSession::OnCombinedRecognition() {
  Guarded(m_view, [&] {
    if (RunShapePipeline() == 0) {
      return;
    }
    if (RunColorPipeline() != 0) {
      m_view.ShowAppMessage(kCombinedFireText);
    }
  });
}

int32_t AnalysisSession::RunShapePipeline() {
  if (!m_pImage) {
    ShowNoImageNotice();
    return 0;
  }
  WaitCursorGuard waitCursor(m_view);
  return RunShapeHalf(*m_pImage, m_nWidth, m_nHeight);
}

int32_t AnalysisSession::RunColorPipeline() {
  if (!m_pImage) {
    ShowNoImageNotice();
    return 0;
  }
  return RunColorHalf(*m_pImage, m_nWidth, m_nHeight);
}

void AnalysisSession::ReadChannelGrids(PixelGrid& red, PixelGrid& green, PixelGrid& blue) const {
  tarquel::ReadChannelGrids(*m_pImage, m_nWidth, m_nHeight, red, green, blue);
}

void AnalysisSession::DetectEdgesInGrid(PixelGrid& grid) {
  WaitCursorGuard waitCursor(m_view);
  DetectEdges(grid, m_nWidth, m_nHeight);
}

void AnalysisSession::DrawGridPreview(const PixelGrid& grid) {
  if (grid.size() == 0) {
    return;
  }
  std::vector<uint8_t> grey(grid.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<uint8_t>(grid.data()[i] & 0xFF);  // the low byte, also of -1 or 300
  }
  m_view.DrawGreyPreview(kPreviewOriginX, kPreviewOriginY, grid.width(), grid.height(),
                         grey.data());
}

void AnalysisSession::ShowNoImageNotice() {
  m_view.ShowDialogNotice(kNoImageText);
}

}  // namespace tarquel
