// Peak memory of the edge half on one photo: decodes it, makes the grey plane and runs the
// edge detector once, then prints the peak resident memory above what the process held
// before the decode, per pixel (the decoded ARGB pixels included).
//   edge-peak --bytes FILE       CannyDetectBytes, as the analysis runs it today
//   edge-peak --bands N FILE     CannyDetectBands on N threads, with its own buffers

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/BandParallel.h"
#include "imaging/ByteEdgeDetector.h"
#include "imaging/ByteGrey.h"
#include "imaging/EdgeDetector.h"
#include "platform/Picture.h"

namespace {

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarquel;
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (!((mode == "--bytes" && argc == 3) || (mode == "--bands" && argc == 4))) {
    std::fprintf(stderr, "usage: edge-peak --bytes FILE | --bands THREADS FILE\n");
    return 2;
  }
  const long before = PeakKilobytes();
  const Picture picture = DecodePictureFile(argv[argc - 1]);
  if (!picture.ok()) {
    std::fprintf(stderr, "edge-peak: %s\n", picture.error().c_str());
    return 1;
  }
  const int32_t width = picture.width();
  const int32_t height = picture.height();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::vector<uint8_t> grey(count);
  std::vector<uint8_t> edges(count);
  ConvertArgbToGrey(picture.pixels(), width, height, grey.data());
  BitPlaneLinkReport report;
  if (mode == "--bytes") {
    EdgeWorkspace workspace;
    CannyDetectBytes(grey.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                     kHighThresholdRatio, edges.data(), workspace);
  } else {
    report = CannyDetectBands(grey.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                              kHighThresholdRatio, std::atoi(argv[2]), edges.data());
  }
  long edgePixels = 0;
  for (const uint8_t e : edges) {
    edgePixels += e == kEdgeMark;
  }
  const double bytes = static_cast<double>(PeakKilobytes() - before) * 1024.0;
  std::printf("%s %dx%d edges %ld sweeps %d handed_over %d peak_above_start %.1f MB = %.2f B/px\n",
              argv[argc - 1], width, height, edgePixels, report.sweeps, report.handedOver ? 1 : 0,
              bytes / 1e6, bytes / static_cast<double>(count));
  return 0;
}
