// The OpenCV family: what a user would write instead, a few lines of OpenCV on the decoded
// picture, single-threaded and with buffers reused across iterations. The colour half is
// inRange, two 3 x 3 dilations, one erosion and countNonZero; the shape half is the grey
// conversion, a 5 x 5 Gaussian of sigma 0.4, Canny with the L2 magnitude and the row sums.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/BenchSupport.h"

namespace tarquel::bench {
namespace {

// The decoded pixels as OpenCV sees them: B, G, R, A bytes, no copy.
cv::Mat AsMat(const Picture& picture) {
  return cv::Mat(picture.height(), picture.width(), CV_8UC4, const_cast<Argb*>(picture.pixels()));
}

// Canny's thresholds are fixed here; Tarquel picks its own from the histogram.
constexpr double kCannyLow = 30;
constexpr double kCannyHigh = 75;

struct OpenCvWork {
  cv::Mat mask, dilated, eroded, grey, smoothed, edges, rowSums;
  cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));

  int ColorHalf(const cv::Mat& picture) {
    cv::inRange(picture, cv::Scalar(101, 201, 255, 0), cv::Scalar(199, 255, 255, 255), mask);
    cv::dilate(mask, dilated, kernel);
    cv::dilate(dilated, mask, kernel);
    cv::erode(mask, eroded, kernel);
    return cv::countNonZero(eroded);
  }
  void ShapeHalf(const cv::Mat& picture) {
    cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
    cv::GaussianBlur(grey, smoothed, cv::Size(5, 5), 0.4);
    cv::Canny(smoothed, edges, kCannyLow, kCannyHigh, 3, true);
    cv::reduce(edges, rowSums, 1, cv::REDUCE_SUM, CV_32S);
  }
};

// Registers an OpenCV benchmark whose body gets the picture and a work area that the stages
// before it have already filled.
template <typename Body>
void RegisterOpenCv(const std::string& name, Body body) {
  RegisterPerPicture("OpenCV/" + name, [body](benchmark::State& state, const BenchPicture& b) {
    const cv::Mat picture = AsMat(b.picture);
    OpenCvWork work;
    work.ColorHalf(picture);
    work.ShapeHalf(picture);
    for (auto _ : state) {
      body(work, picture);
      benchmark::ClobberMemory();
    }
  });
}

}  // namespace

void RegisterOpenCvBenchmarks() {
  cv::setNumThreads(1);
  RegisterOpenCv("Stage/Mask", [](OpenCvWork& w, const cv::Mat& p) {
    cv::inRange(p, cv::Scalar(101, 201, 255, 0), cv::Scalar(199, 255, 255, 255), w.mask);
  });
  RegisterOpenCv("Stage/Dilation",
                 [](OpenCvWork& w, const cv::Mat&) { cv::dilate(w.mask, w.dilated, w.kernel); });
  RegisterOpenCv("Stage/Erosion",
                 [](OpenCvWork& w, const cv::Mat&) { cv::erode(w.mask, w.eroded, w.kernel); });
  RegisterOpenCv("Stage/Measure", [](OpenCvWork& w, const cv::Mat&) {
    benchmark::DoNotOptimize(cv::countNonZero(w.eroded));
  });
  RegisterOpenCv("Stage/Grey", [](OpenCvWork& w, const cv::Mat& p) {
    cv::cvtColor(p, w.grey, cv::COLOR_BGRA2GRAY);
  });
  RegisterOpenCv("Stage/Smoothing", [](OpenCvWork& w, const cv::Mat&) {
    cv::GaussianBlur(w.grey, w.smoothed, cv::Size(5, 5), 0.4);
  });
  RegisterOpenCv("Stage/Canny", [](OpenCvWork& w, const cv::Mat&) {
    cv::Canny(w.smoothed, w.edges, kCannyLow, kCannyHigh, 3, true);
  });
  RegisterOpenCv("Stage/RowSums", [](OpenCvWork& w, const cv::Mat&) {
    cv::reduce(w.edges, w.rowSums, 1, cv::REDUCE_SUM, CV_32S);
  });
  RegisterOpenCv("ColorHalf",
                 [](OpenCvWork& w, const cv::Mat& p) { benchmark::DoNotOptimize(w.ColorHalf(p)); });
  RegisterOpenCv("ShapeHalf", [](OpenCvWork& w, const cv::Mat& p) { w.ShapeHalf(p); });
  RegisterOpenCv("BothHalves", [](OpenCvWork& w, const cv::Mat& p) {
    w.ShapeHalf(p);
    benchmark::DoNotOptimize(w.ColorHalf(p));
  });
}

}  // namespace tarquel::bench
