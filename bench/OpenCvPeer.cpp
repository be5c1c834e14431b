// The whole-process peer of `tarquel-scan --jobs 1 FILE`: what a user would write with OpenCV
// for the same two answers, as one program.
//   opencv-peer FILE --thresholds LOW HIGH [--threads N]
// Decodes the JPEG file into BGRA pixels with TurboJPEG exactly as decode-only does, then runs
// OpenCV's colour half (inRange by the fire-colour rule, two 3 x 3 dilations, one erosion,
// countNonZero) and its shape half (cvtColor to grey, a 5 x 5 Gaussian of sigma 0.4, Canny with
// the L2 magnitude at LOW and HIGH, and the row sums the shape test reads). LOW and HIGH are the
// density-matched thresholds fast-kernel-bench finds per photo (OpenCV/BothHalves/
// density-matched, counters threshold_low and threshold_high). OpenCV runs on one thread unless
// --threads says otherwise, as every OpenCV yardstick here does. Prints the counts, so that no
// work can be left out; exit status 1 on any failure, 2 on a usage error.

#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: opencv-peer FILE --thresholds LOW HIGH [--threads N]\n");
  return 2;
}

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  double low = -1;
  double high = -1;
  double threads = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--thresholds") == 0 && i + 2 < argc) {
      if (!ParseNumber(argv[i + 1], low) || !ParseNumber(argv[i + 2], high)) {
        return Usage();
      }
      i += 2;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      if (!ParseNumber(argv[++i], threads) || threads < 1) {
        return Usage();
      }
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return Usage();
    }
  }
  if (path == nullptr || low < 0 || high < low) {
    return Usage();
  }
  cv::setNumThreads(static_cast<int>(threads));

  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) {
    std::fprintf(stderr, "opencv-peer: %s\n", tjGetErrorStr2(nullptr));
    return 1;
  }
  int width = 0, height = 0, subsampling = 0, colorSpace = 0;
  if (tjDecompressHeader3(handle, data.data(), static_cast<unsigned long>(data.size()), &width,
                          &height, &subsampling, &colorSpace) != 0) {
    std::fprintf(stderr, "opencv-peer: %s: %s\n", path, tjGetErrorStr2(handle));
    return 1;
  }
  const auto bgra = std::make_unique_for_overwrite<uint32_t[]>(static_cast<std::size_t>(width) *
                                                               static_cast<std::size_t>(height));
  if (tjDecompress2(handle, data.data(), static_cast<unsigned long>(data.size()),
                    reinterpret_cast<unsigned char*>(bgra.get()), width, width * 4, height,
                    TJPF_BGRA, TJFLAG_LIMITSCANS) != 0) {
    std::fprintf(stderr, "opencv-peer: %s: %s\n", path, tjGetErrorStr2(handle));
    return 1;
  }
  tjDestroy(handle);

  const cv::Mat picture(height, width, CV_8UC4, bgra.get());
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  // The colour half: red exactly 255, green above 200, blue above 100 and below 200.
  cv::Mat mask, dilated, eroded;
  cv::inRange(picture, cv::Scalar(101, 201, 255, 0), cv::Scalar(199, 255, 255, 255), mask);
  cv::dilate(mask, dilated, kernel);
  cv::dilate(dilated, mask, kernel);
  cv::erode(mask, eroded, kernel);
  const int fireCells = cv::countNonZero(eroded);
  // The shape half.
  cv::Mat grey, smoothed, edges, rowSums;
  cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
  cv::GaussianBlur(grey, smoothed, cv::Size(5, 5), 0.4);
  cv::Canny(smoothed, edges, low, high, 3, true);
  cv::reduce(edges, rowSums, 1, cv::REDUCE_SUM, CV_32S);
  const int quarter = height / 4;
  int64_t top = 0;
  int64_t bottom = 0;
  for (int y = 0; y < height; ++y) {
    (y < quarter ? top : bottom) += y < quarter || y >= 3 * quarter ? rowSums.at<int32_t>(y) : 0;
  }
  std::printf("%s: %dx%d, %d fire-coloured cells, %d edge pixels, band sums %lld / %lld\n", path,
              width, height, fireCells, cv::countNonZero(edges), static_cast<long long>(top),
              static_cast<long long>(bottom));
  return 0;
}
