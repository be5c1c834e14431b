#include "cli/PictureScan.h"

#include <exception>
#include <new>
#include <utility>

#include "analysis/FireAnalysis.h"
#include "analysis/StreamedAnalysis.h"
#include "cli/OverlayWriter.h"
#include "cli/PngWriter.h"
#include "platform/Picture.h"

namespace tarquel::scan {

namespace {

void AppendError(std::string& errors, const std::string& error) {
  if (error.empty()) {
    return;
  }
  if (!errors.empty()) {
    errors += "; ";
  }
  errors += error;
}

// Saves with write and, when it worked, names the file in savedFile.
template <typename Write>
void Save(ScanRecord& record, const std::string& path, std::string* savedFile, Write&& write) {
  if (path.empty()) {
    return;
  }
  const std::string error = write(path);
  AppendError(record.error, error);
  if (error.empty() && savedFile != nullptr) {
    *savedFile = path;
  }
}

ScanRecord AnalyseAndSave(const ScanInput& input, const SaveTargets& targets) {
  ScanRecord record;
  record.file = input.path;
  if (!input.error.empty()) {
    record.error = input.error;
    return record;
  }
  const bool report = !targets.reportOverlayPath.empty() || !targets.thumbnailPath.empty();
  const bool overlays = report || !targets.overlayPath.empty();
  const bool needMask = overlays || !targets.maskPath.empty();
  const bool needEdges = overlays || !targets.edgesPath.empty();
  ByteImage mask;
  ByteImage edges;
  ShrunkPictures saved;
  ShrunkPictures reportOverlay;
  ShrunkPictures thumbnail;
  if (!overlays) {
    // Nothing needs the photo itself: it is analysed as it decodes and never held whole.
    FileAnalysis analysed =
        AnalyseFireFile(std::filesystem::path(input.path), ScanThreadWorkspace(),
                        needMask ? &mask : nullptr, needEdges ? &edges : nullptr);
    if (!analysed.ok()) {
      record.error = std::move(analysed.error);
      return record;
    }
    record.analysis = analysed.analysis;
    record.analysed = true;
  } else {
    // Scoped so that the decoded picture, the largest thing held, is gone before anything is
    // encoded; the shrunk copies are all that is kept of it.
    const Picture picture = DecodePictureFile(std::filesystem::path(input.path));
    if (!picture.ok()) {
      record.error = picture.error();
      return record;
    }
    record.analysis = AnalyseFire(picture, ScanThreadWorkspace(), needMask ? &mask : nullptr,
                                  needEdges ? &edges : nullptr);
    record.analysed = true;
    if (!targets.overlayPath.empty()) {
      saved = ShrinkPicture(picture, &mask, &edges, kSavedOverlayLongSide);
    }
    if (!targets.reportOverlayPath.empty()) {
      reportOverlay = ShrinkPicture(picture, &mask, &edges, kReportOverlayLongSide);
    }
    if (!targets.thumbnailPath.empty()) {
      thumbnail = ShrinkPicture(picture, &mask, &edges, kThumbnailLongSide);
    }
  }
  Save(record, targets.maskPath, &record.maskFile,
       [&](const std::string& path) { return WriteGreyPng(path, mask); });
  Save(record, targets.edgesPath, &record.edgesFile,
       [&](const std::string& path) { return WriteGreyPng(path, edges); });
  Save(record, targets.overlayPath, &record.overlayFile, [&](const std::string& path) {
    return WriteJpeg(path, ComposeOverlay(saved.photo, saved.maskLayer, saved.edgeLayer),
                     kOverlayJpegQuality);
  });
  Save(record, targets.reportOverlayPath, nullptr, [&](const std::string& path) {
    return WriteJpeg(
        path, ComposeOverlay(reportOverlay.photo, reportOverlay.maskLayer, reportOverlay.edgeLayer),
        kOverlayJpegQuality);
  });
  Save(record, targets.thumbnailPath, nullptr, [&](const std::string& path) {
    return WriteJpeg(path, thumbnail.photo, kOverlayJpegQuality);
  });
  Save(record, targets.thumbnailMaskPath, nullptr,
       [&](const std::string& path) { return WriteRgbaPng(path, thumbnail.maskLayer); });
  Save(record, targets.thumbnailEdgesPath, nullptr,
       [&](const std::string& path) { return WriteRgbaPng(path, thumbnail.edgeLayer); });
  return record;
}

}  // namespace

AnalysisWorkspace& ScanThreadWorkspace() {
  thread_local AnalysisWorkspace workspace;
  return workspace;
}

ScanRecord ScanPicture(const ScanInput& input, const SaveTargets& targets) {
  try {
    return AnalyseAndSave(input, targets);
  } catch (const std::bad_alloc&) {
    return ScanRecord{input.path, false, {}, "out of memory", {}, {}, {}};
  } catch (const std::exception& error) {
    return ScanRecord{input.path, false, {}, error.what(), {}, {}, {}};
  }
}

ScanRecord ScanPicture(const ScanInput& input, const std::string& maskPath,
                       const std::string& edgesPath) {
  SaveTargets targets;
  targets.maskPath = maskPath;
  targets.edgesPath = edgesPath;
  return ScanPicture(input, targets);
}

}  // namespace tarquel::scan
