#include "analysis/StreamedAnalysis.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "analysis/Steps.h"
#include "edge/EdgePlanes.h"
#include "edge/EdgeStream.h"
#include "edge/Schedule.h"
#include "imaging/ByteFireMask.h"
#include "imaging/ByteGrey.h"
#include "imaging/Rules.h"
#include "platform/PictureRows.h"

namespace tarquel {
namespace {

// Bands of at most this many rows go into the workspace's row buffer, which is kept for the
// next picture; a larger band (an interlaced PNG hands over every row at once) gets a block
// of its own, freed as soon as it is used.
constexpr int32_t kKeptBandRows = 16;

// A plane of the picture: the kept grid's bytes when the caller keeps it, else the buffer's.
uint8_t* PlaneOf(ReusableBuffer& scratch, ByteImage* kept, int32_t width, int32_t height) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (kept == nullptr) {
    return scratch.Reserve<uint8_t>(count);
  }
  kept->width = width;
  kept->height = height;
  kept->bytes.resize(count);
  return kept->data();
}

// Turns each band of decoded rows into its rows of the grey plane and of the fire-colour mask,
// and feeds the grey rows to the edge detector; Finish runs the rest of both halves.
class FireRowSink final : public PictureRowSink {
 public:
  FireRowSink(AnalysisWorkspace& workspace, bool keepMask, bool keepEdges)
      : workspace_(workspace), keepMask_(keepMask), keepEdges_(keepEdges) {}

  void Begin(int32_t width, int32_t height) override {
    width_ = width;
    height_ = height;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    grey_ = workspace_.plane.Reserve<uint8_t>(count);
    mask_ = PlaneOf(workspace_.mask, keepMask_ ? &keptMask_ : nullptr, width, height);
    edges_ = PlaneOf(workspace_.edges, keepEdges_ ? &keptEdges_ : nullptr, width, height);
    // The detector's buffers and bands as DetectEdgePlane takes them from the same workspace.
    EdgeWorkspace& edge = workspace_.edge;
    const EdgeBandBuffers buffers = ReserveEdgeBandBuffers(edge, width, height);
    stream_.emplace(grey_, width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                    EdgeBandsFor(edge.threads, width, height), buffers, edges_);
  }

  Argb* RowBuffer(int32_t, int32_t count) override {
    const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(count);
    if (count <= kKeptBandRows) {
      band_ = workspace_.rows.Reserve<Argb>(pixels);
    } else {
      largeBand_ = std::make_unique_for_overwrite<Argb[]>(pixels);
      band_ = largeBand_.get();
    }
    return band_;
  }

  void RowsDone(int32_t firstRow, int32_t count) override {
    TakeRows(band_, firstRow, count);
    largeBand_.reset();
    band_ = nullptr;
  }

  // Rows firstRow .. firstRow + count - 1 of the picture, width ARGB pixels each.
  void TakeRows(const Argb* rows, int32_t firstRow, int32_t count) {
    const std::size_t offset =
        static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(width_);
    ConvertArgbToGrey(rows, width_, count, grey_ + offset);
    rulePixels_ += ConvertArgbToFireMaskCounted(rows, width_, count, mask_ + offset);
    stream_->RowsReady(firstRow + count);
  }

  // Both halves' remaining steps, once every row is in; the grids go to mask and edges when
  // given. The shape half first, as in AnalyseFire (the halves share nothing).
  FireAnalysis Finish(ByteImage* mask, ByteImage* edges) {
    FireAnalysis result;
    result.width = width_;
    result.height = height_;
    stream_->Finish();
    stream_.reset();
    result.shapeEvidence = ExamineEdgePlane(edges_, width_, height_);
    result.edgePixels = CountMarkedCells(edges_, width_, height_);
    ColorEvidence& color = result.colorEvidence;
    color.rulePixels = rulePixels_;
    color.dilatedPixels = DilateFireMaskPlane(mask_, width_, height_);
    color.measure = ErodeAndMeasureFireMaskPlane(mask_, width_, height_);
    result.shape = result.shapeEvidence.Verdict();
    result.colorMeasure = color.measure;
    result.color = color.Verdict();
    result.fire = result.shape != 0 && result.color != 0 ? 1 : 0;
    if (mask != nullptr) {
      *mask = std::move(keptMask_);
    }
    if (edges != nullptr) {
      *edges = std::move(keptEdges_);
    }
    return result;
  }

 private:
  AnalysisWorkspace& workspace_;
  const bool keepMask_;
  const bool keepEdges_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint8_t* grey_ = nullptr;
  uint8_t* mask_ = nullptr;
  uint8_t* edges_ = nullptr;
  ByteImage keptMask_;
  ByteImage keptEdges_;
  Argb* band_ = nullptr;
  std::unique_ptr<Argb[]> largeBand_;
  int64_t rulePixels_ = 0;
  std::optional<EdgeStream> stream_;
};

template <typename Decode>
FileAnalysis Analyse(Decode&& decode, AnalysisWorkspace& workspace, ByteImage* mask,
                     ByteImage* edges) {
  FireRowSink sink(workspace, mask != nullptr, edges != nullptr);
  FileAnalysis analysed;
  analysed.error = decode(sink);
  if (analysed.ok()) {
    analysed.analysis = sink.Finish(mask, edges);
  }
  return analysed;
}

}  // namespace

FireAnalysis AnalyseFire(const Picture& picture, AnalysisWorkspace& workspace, ByteImage* mask,
                         ByteImage* edges) {
  const int32_t width = picture.width();
  const int32_t height = picture.height();
  if (width <= 0 || height <= 0) {
    return AnalyseFireByHalves(picture, workspace, mask, edges);
  }
  // The decoded picture's rows go through the same sink as a decoder's bands, so both halves
  // read each pixel once, while its band is in cache, and the edge detector follows the rows.
  FireRowSink sink(workspace, mask != nullptr, edges != nullptr);
  sink.Begin(width, height);
  for (int32_t first = 0; first < height; first += kKeptBandRows) {
    sink.TakeRows(
        picture.pixels() + static_cast<std::size_t>(first) * static_cast<std::size_t>(width), first,
        std::min(kKeptBandRows, height - first));
  }
  return sink.Finish(mask, edges);
}

FileAnalysis AnalyseFireFile(const std::filesystem::path& path, AnalysisWorkspace& workspace,
                             ByteImage* mask, ByteImage* edges, const DecodeOptions& options) {
  return Analyse([&](PictureRowSink& sink) { return DecodePictureFileInto(path, sink, options); },
                 workspace, mask, edges);
}

FileAnalysis AnalyseFireBytes(std::span<const uint8_t> bytes, AnalysisWorkspace& workspace,
                              ByteImage* mask, ByteImage* edges, const DecodeOptions& options) {
  return Analyse([&](PictureRowSink& sink) { return DecodePictureBytesInto(bytes, sink, options); },
                 workspace, mask, edges);
}

}  // namespace tarquel
