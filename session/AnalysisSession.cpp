#include "session/AnalysisSession.h"

#include <filesystem>
#include <new>
#include <utility>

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
  Guarded(m_view, [&] {
    PixelGrid red, green, blue;
    ReadChannelGrids(red, green, blue);
    m_ppColorMask.reset();
    m_ppColorMask.emplace(AllocatePixelGrid(m_nWidth, m_nHeight));
    BuildFireColorMask(red, green, blue, *m_ppColorMask, m_nWidth, m_nHeight);
    DrawGridPreview(*m_ppColorMask);
    DilateGrid(*m_ppColorMask, m_nWidth, m_nHeight);
    DilateGrid(*m_ppColorMask, m_nWidth, m_nHeight);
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
  Guarded(m_view, [&] {
    m_ppEdgeMap.reset();
    m_ppEdgeMap.emplace(AllocatePixelGrid(m_nWidth, m_nHeight));
    ToGrayGrid(*m_pImage, m_nWidth, m_nHeight, *m_ppEdgeMap);
    DetectEdgesInGrid(*m_ppEdgeMap);
    DrawGridPreview(*m_ppEdgeMap);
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

void AnalysisSession::ShowNoImageNotice() { m_view.ShowDialogNotice(kNoImageText); }

}  // namespace tarquel
