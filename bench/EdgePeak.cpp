// Peak memory of the edge half on one photo as the analysis of a file runs it: the file is
// decoded band by band into a grey plane (no ARGB picture is held), the edge detector runs once
// on it, then the peak resident memory above what the process held before the decode is
// printed, per pixel.
//   edge-peak --bytes FILE       the grey rows fed to EdgeStream as they decode, in the
//                                workspace's buffers, as AnalyseFireFile runs it
//   edge-peak --bands N FILE     EdgeStream on N bands told every row after the decode, in
//                                buffers of its own

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edge/EdgePlanes.h"
#include "edge/EdgeStream.h"
#include "imaging/ByteGrey.h"
#include "imaging/Rules.h"
#include "imaging/Workspace.h"
#include "platform/PictureRows.h"

namespace {

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Keeps the grey plane of the decoded rows and, when asked, feeds them to an edge stream.
class GreyRows final : public tarquel::PictureRowSink {
 public:
  explicit GreyRows(tarquel::EdgeWorkspace* streamed) : streamed_(streamed) {}

  void Begin(int32_t width, int32_t height) override {
    using namespace tarquel;
    width_ = width;
    height_ = height;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    grey.resize(count);
    edges.resize(count);
    if (streamed_ != nullptr) {
      const EdgeBandBuffers buffers = ReserveEdgeBandBuffers(*streamed_, width, height);
      stream.emplace(grey.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                     kHighThresholdRatio, 1, buffers, edges.data());
    }
  }
  tarquel::Argb* RowBuffer(int32_t, int32_t count) override {
    band_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(count));
    return band_.data();
  }
  void RowsDone(int32_t firstRow, int32_t count) override {
    tarquel::ConvertArgbToGrey(band_.data(), width_, count,
                               grey.data() + static_cast<std::size_t>(firstRow) * width_);
    if (stream) {
      stream->RowsReady(firstRow + count);
    }
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> grey;
  std::vector<uint8_t> edges;
  std::optional<tarquel::EdgeStream> stream;

 private:
  tarquel::EdgeWorkspace* streamed_;
  std::vector<tarquel::Argb> band_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tarquel;
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (!((mode == "--bytes" && argc == 3) || (mode == "--bands" && argc == 4))) {
    std::fprintf(stderr, "usage: edge-peak --bytes FILE | --bands THREADS FILE\n");
    return 2;
  }
  const long before = PeakKilobytes();
  EdgeWorkspace workspace;
  GreyRows rows(mode == "--bytes" ? &workspace : nullptr);
  const std::string error = DecodePictureFileInto(argv[argc - 1], rows);
  if (!error.empty()) {
    std::fprintf(stderr, "edge-peak: %s\n", error.c_str());
    return 1;
  }
  const int32_t width = rows.width_;
  const int32_t height = rows.height_;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  BitPlaneLinkReport report;
  if (mode == "--bytes") {
    report = rows.stream->Finish();
  } else {
    // The smoothed plane is taken in words so that the planes can share it.
    const auto smoothed = std::make_unique_for_overwrite<uint64_t[]>((count + 7) / 8);
    const auto magnitudes = std::make_unique_for_overwrite<uint16_t[]>(count);
    std::unique_ptr<uint64_t[]> ownPlanes;
    if (!PlanesFitInSmoothed(width, height)) {
      ownPlanes = std::make_unique_for_overwrite<uint64_t[]>(HysteresisPlaneWords(width, height));
    }
    std::vector<std::ptrdiff_t> workList;
    const EdgeBandBuffers buffers{reinterpret_cast<uint8_t*>(smoothed.get()), magnitudes.get(),
                                  ownPlanes ? ownPlanes.get() : smoothed.get(), &workList};
    EdgeStream stream(rows.grey.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                      kHighThresholdRatio, std::atoi(argv[2]), buffers, rows.edges.data());
    stream.RowsReady(height);
    report = stream.Finish();
  }
  long edgePixels = 0;
  for (const uint8_t e : rows.edges) {
    edgePixels += e == kEdgeMark;
  }
  const double bytes = static_cast<double>(PeakKilobytes() - before) * 1024.0;
  std::printf("%s %dx%d edges %ld sweeps %d handed_over %d peak_above_start %.1f MB = %.2f B/px\n",
              argv[argc - 1], width, height, edgePixels, report.sweeps, report.handedOver ? 1 : 0,
              bytes / 1e6, bytes / static_cast<double>(count));
  return 0;
}
