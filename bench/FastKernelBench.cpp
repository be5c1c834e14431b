// The edge half's fast kernels against the byte path's stages they replace, on every shared
// photo, single-threaded, and the band-parallel detector at 1, 2, 4 and 8 threads:
//   Bytes/<stage>/<photo>    the byte stage it replaced (reference/ByteStages.h); Bytes/Edges
//                            is CannyDetectBytes
//   Fast/<stage>/<photo>     its fast kernel on the same input
// Stages: Smoothing, Suppression (with the histogram), Hysteresis (thresholds and linking),
// and Edges (the whole detector on the grey picture). Every figure has the ms_per_MP counter.
// Fast/Hysteresis/.../comb_6MP is the sweeps' worst case: with the cap, uncapped, and the
// follow alone (a cap of 0).
// Fast/Walk/chunk:N/<photo> times the local stages alone (smoothing, magnitudes, suppression)
// as the row-chunk walker runs them, N rows per chunk; Fast/Stream/threads:N/<photo> the whole
// detector fed as a decoder feeds it, 16 rows per RowsReady, on N threads (1: inline).
// Built with OpenCV, it adds the yardstick OpenCV/Edges/density-matched/<photo>: the same grey
// picture through a 5 x 5 Gaussian of sigma 0.4 and Canny (L2 magnitude), single-threaded,
// with Canny's two thresholds scaled together until its edge count is nearest to ours.
// Both halves on every photo, single-threaded, from the decoded picture:
//   Tarquel/BothHalves/<photo>                    AnalyseFire with one edge thread
//   OpenCV/BothHalves/density-matched/<photo>     inRange, two dilations, one erosion,
//       countNonZero; cvtColor to grey, the Gaussian, Canny at thresholds matched the same way
//       on that grey (counters threshold_low and threshold_high, which opencv-peer takes), and
//       the row sums the shape test reads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "bench/BenchSupport.h"
#include "edge/BitPlaneHysteresis.h"
#include "edge/EdgePlanes.h"
#include "edge/EdgeRowWalker.h"
#include "edge/EdgeStream.h"
#include "edge/FastSmoothing.h"
#include "edge/IntegerSuppression.h"
#include "edge/Schedule.h"
#include "imaging/ByteGrey.h"
#include "imaging/Workspace.h"
#include "platform/Picture.h"
#include "reference/ByteStages.h"
#include "reference/FastStages.h"
#include "tests/support/SharedPhotos.h"

#ifdef TARQUEL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace tarquel::bench {
namespace {

using reference::ComputeMagnitudesFromSmoothed;
using reference::LinkBitPlanes;
using reference::LinkStrongEdgesBytes;
using reference::SmoothBytes;
using reference::SmoothRowsFast;
using reference::ThinByIntegers;
using reference::ThinByNonMaximaBytes;

// One shared photo and the input of every stage, computed by the stages before it.
struct PhotoStages {
  std::string name;
  Picture picture;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> grey;
  std::vector<uint8_t> smoothed;
  std::vector<uint16_t> magnitudes;
  std::vector<uint8_t> candidates;
  MagnitudeHistogram histogram;
  int32_t high = 0;
  int32_t low = 0;
  int64_t edgePixels = 0;  // of our detector
  double megapixels() const { return static_cast<double>(width) * height / 1e6; }
};

std::vector<std::unique_ptr<PhotoStages>> LoadPhotos() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  const std::filesystem::path folder =
      testing::FindSharedPhotos().value_or(std::filesystem::path());
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".jpg") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::unique_ptr<PhotoStages>> photos;
  for (const auto& file : files) {
    Picture picture = DecodePictureFile(file);
    if (!picture.ok()) {
      std::fprintf(stderr, "fast-kernel-bench: %s: %s\n", file.c_str(), picture.error().c_str());
      continue;
    }
    auto stages = std::make_unique<PhotoStages>();
    PhotoStages& in = *stages;
    in.name = file.stem().string();
    in.width = picture.width();
    in.height = picture.height();
    const std::size_t count = static_cast<std::size_t>(in.width) * in.height;
    in.grey.resize(count);
    ConvertArgbToGrey(picture.pixels(), in.width, in.height, in.grey.data());
    in.smoothed.resize(count);
    SmoothBytes(in.grey.data(), in.width, in.height, kEdgeSigma, in.smoothed.data());
    in.magnitudes.resize(count);
    ComputeMagnitudesFromSmoothed(in.smoothed.data(), in.width, in.height, in.magnitudes.data());
    in.candidates.resize(count);
    ThinByNonMaximaBytes(in.magnitudes.data(), in.smoothed.data(), in.width, in.height,
                         in.candidates.data(), in.histogram);
    PickThresholdsFromHistogram(in.histogram, kHighThresholdRatio, kLowThresholdRatio, in.high,
                                in.low);
    std::vector<uint8_t> edges(count);
    EdgeWorkspace workspace;
    CannyDetectBytes(in.grey.data(), in.width, in.height, kEdgeSigma, kLowThresholdRatio,
                     kHighThresholdRatio, 1, workspace, edges.data());
    in.edgePixels = std::count(edges.begin(), edges.end(), kEdgeMark);
    in.picture = std::move(picture);
    photos.push_back(std::move(stages));
  }
  return photos;
}

void Register(const std::string& name, const PhotoStages& photo,
              void (*body)(benchmark::State&, const PhotoStages&)) {
  benchmark::RegisterBenchmark((name + "/" + photo.name).c_str(),
                               [body, &photo](benchmark::State& state) {
                                 body(state, photo);
                                 CountPerMegapixel(state, photo.megapixels());
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// A stage that rewrites the candidate image in place gets a fresh copy before every
// iteration, outside the timing.
template <typename Stage>
void OnFreshCandidates(benchmark::State& state, const PhotoStages& in, Stage stage) {
  std::vector<uint8_t> work(in.candidates.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), in.candidates.data(), work.size());
    state.ResumeTiming();
    stage(work.data());
    benchmark::ClobberMemory();
  }
}

#ifdef TARQUEL_BENCH_OPENCV
// OpenCV's Canny with the thresholds (30, 75) scaled by one factor, found by bisection on
// its logarithm so that the edge count is nearest to ours (the count falls as the factor
// grows).
struct DensityMatched {
  double low = 0;
  double high = 0;
  int64_t edgePixels = 0;
};

DensityMatched MatchDensity(const cv::Mat& grey, int64_t ourEdgePixels, cv::Mat& smoothed,
                            cv::Mat& edges) {
  cv::GaussianBlur(grey, smoothed, cv::Size(5, 5), 0.4);
  const auto countAt = [&](double factor) {
    cv::Canny(smoothed, edges, 30 * factor, 75 * factor, 3, true);
    return static_cast<int64_t>(cv::countNonZero(edges));
  };
  double lowFactor = 1.0 / 64;
  double highFactor = 16;
  for (int step = 0; step < 24; ++step) {
    const double middle = std::sqrt(lowFactor * highFactor);
    (countAt(middle) > ourEdgePixels ? lowFactor : highFactor) = middle;
  }
  const int64_t below = countAt(highFactor);
  const int64_t above = countAt(lowFactor);
  const double factor = std::llabs(below - ourEdgePixels) <= std::llabs(above - ourEdgePixels)
                            ? highFactor
                            : lowFactor;
  return {30 * factor, 75 * factor, countAt(factor)};
}

void RegisterOpenCvYardstick(const PhotoStages& p) {
  benchmark::RegisterBenchmark(
      ("OpenCV/Edges/density-matched/" + p.name).c_str(),
      [&p](benchmark::State& state) {
        cv::setNumThreads(1);
        cv::Mat smoothed, edges;
        const cv::Mat grey(p.height, p.width, CV_8UC1, const_cast<uint8_t*>(p.grey.data()));
        const DensityMatched match = MatchDensity(grey, p.edgePixels, smoothed, edges);
        for (auto _ : state) {
          cv::GaussianBlur(grey, smoothed, cv::Size(5, 5), 0.4);
          cv::Canny(smoothed, edges, match.low, match.high, 3, true);
          benchmark::ClobberMemory();
        }
        state.counters["opencv_edges"] = static_cast<double>(match.edgePixels);
        state.counters["our_edges"] = static_cast<double>(p.edgePixels);
        state.counters["threshold_high"] = match.high;
        CountPerMegapixel(state, p.megapixels());
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// OpenCV's both halves as opencv-peer runs them, on the decoded picture: what a user would write
// with OpenCV for the same two answers, Canny density-matched on the grey this pipeline makes.
void RegisterOpenCvBothHalves(const PhotoStages& p) {
  benchmark::RegisterBenchmark(
      ("OpenCV/BothHalves/density-matched/" + p.name).c_str(),
      [&p](benchmark::State& state) {
        cv::setNumThreads(1);
        const cv::Mat picture(p.height, p.width, CV_8UC4, const_cast<Argb*>(p.picture.pixels()));
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        cv::Mat mask, dilated, eroded, grey, smoothed, edges, rowSums;
        cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
        const DensityMatched match = MatchDensity(grey, p.edgePixels, smoothed, edges);
        for (auto _ : state) {
          cv::inRange(picture, cv::Scalar(101, 201, 255, 0), cv::Scalar(199, 255, 255, 255), mask);
          cv::dilate(mask, dilated, kernel);
          cv::dilate(dilated, mask, kernel);
          cv::erode(mask, eroded, kernel);
          benchmark::DoNotOptimize(cv::countNonZero(eroded));
          cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
          cv::GaussianBlur(grey, smoothed, cv::Size(5, 5), 0.4);
          cv::Canny(smoothed, edges, match.low, match.high, 3, true);
          cv::reduce(edges, rowSums, 1, cv::REDUCE_SUM, CV_32S);
          benchmark::ClobberMemory();
        }
        state.counters["opencv_edges"] = static_cast<double>(match.edgePixels);
        state.counters["our_edges"] = static_cast<double>(p.edgePixels);
        state.counters["threshold_low"] = match.low;
        state.counters["threshold_high"] = match.high;
        CountPerMegapixel(state, p.megapixels());
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}
#endif

void RegisterBothHalves(const PhotoStages& p) {
  benchmark::RegisterBenchmark(("Tarquel/BothHalves/" + p.name).c_str(),
                               [&p](benchmark::State& state) {
                                 AnalysisWorkspace workspace;
                                 workspace.edge.threads = 1;
                                 // Its buffers grown once before the timing, as a scan thread keeps
                                 // them from one picture to the next.
                                 benchmark::DoNotOptimize(AnalyseFire(p.picture, workspace));
                                 for (auto _ : state) {
                                   benchmark::DoNotOptimize(AnalyseFire(p.picture, workspace));
                                 }
                                 CountPerMegapixel(state, p.megapixels());
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void RegisterAll(const std::vector<std::unique_ptr<PhotoStages>>& photos) {
  for (const auto& photo : photos) {
    const PhotoStages& p = *photo;
#ifdef TARQUEL_BENCH_OPENCV
    RegisterOpenCvYardstick(p);
    RegisterOpenCvBothHalves(p);
#endif
    RegisterBothHalves(p);
    Register("Bytes/Smoothing", p, [](benchmark::State& state, const PhotoStages& in) {
      std::vector<uint8_t> out(in.grey.size());
      for (auto _ : state) {
        SmoothBytes(in.grey.data(), in.width, in.height, kEdgeSigma, out.data());
        benchmark::ClobberMemory();
      }
    });
    Register("Fast/Smoothing", p, [](benchmark::State& state, const PhotoStages& in) {
      std::vector<uint8_t> out(in.grey.size());
      std::vector<double> scratch(FastSmoothingScratch(in.width, kEdgeSigma));
      for (auto _ : state) {
        SmoothRowsFast(in.grey.data(), in.width, in.height, kEdgeSigma, 0, in.height,
                       scratch.data(), out.data());
        benchmark::ClobberMemory();
      }
    });
    Register("Bytes/Suppression", p, [](benchmark::State& state, const PhotoStages& in) {
      std::vector<uint8_t> out(in.grey.size());
      MagnitudeHistogram histogram;
      for (auto _ : state) {
        ThinByNonMaximaBytes(in.magnitudes.data(), in.smoothed.data(), in.width, in.height,
                             out.data(), histogram);
        benchmark::ClobberMemory();
      }
    });
    Register("Fast/Suppression", p, [](benchmark::State& state, const PhotoStages& in) {
      std::vector<uint8_t> out(in.grey.size());
      MagnitudeHistogram histogram;
      for (auto _ : state) {
        ThinByIntegers(in.magnitudes.data(), in.smoothed.data(), in.width, in.height, out.data(),
                       histogram);
        benchmark::ClobberMemory();
      }
    });
    Register("Bytes/Hysteresis", p, [](benchmark::State& state, const PhotoStages& in) {
      OnFreshCandidates(state, in, [&](uint8_t* edges) {
        LinkStrongEdgesBytes(in.magnitudes.data(), in.width, in.height, kLowThresholdRatio,
                             kHighThresholdRatio, in.histogram, edges);
      });
    });
    Register("Fast/Hysteresis", p, [](benchmark::State& state, const PhotoStages& in) {
      std::vector<uint64_t> planes(HysteresisPlaneWords(in.width, in.height));
      std::vector<std::ptrdiff_t> workList;
      BitPlaneLinkReport report;
      OnFreshCandidates(state, in, [&](uint8_t* edges) {
        int32_t high = 0;
        int32_t low = 0;
        PickThresholdsFromHistogram(in.histogram, kHighThresholdRatio, kLowThresholdRatio, high,
                                    low);
        report = LinkBitPlanes(in.magnitudes.data(), in.width, in.height, high, low,
                               kDefaultSweepCap, planes.data(), workList, edges);
      });
      state.counters["sweeps"] = report.sweeps;
      state.counters["handed_over"] = report.handedOver;
    });
    Register("Bytes/Edges", p, [](benchmark::State& state, const PhotoStages& in) {
      std::vector<uint8_t> edges(in.grey.size());
      EdgeWorkspace workspace;
      for (auto _ : state) {
        CannyDetectBytes(in.grey.data(), in.width, in.height, kEdgeSigma, kLowThresholdRatio,
                         kHighThresholdRatio, 1, workspace, edges.data());
        benchmark::ClobberMemory();
      }
    });
    for (const int32_t threads : {1, 2, 4, 8}) {
      const std::string name = "Fast/Edges/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(
          (name + "/" + p.name).c_str(),
          [threads, &p](benchmark::State& state) {
            const std::size_t count = p.grey.size();
            std::vector<uint8_t> smoothed(count), edges(count);
            std::vector<uint16_t> magnitudes(count);
            std::vector<uint64_t> planes(HysteresisPlaneWords(p.width, p.height));
            std::vector<std::ptrdiff_t> workList;
            const EdgeBandBuffers buffers{smoothed.data(), magnitudes.data(), planes.data(),
                                          &workList};
            for (auto _ : state) {
              EdgeStream stream(p.grey.data(), p.width, p.height, kEdgeSigma, kLowThresholdRatio,
                                kHighThresholdRatio, threads, buffers, edges.data());
              stream.RowsReady(p.height);
              stream.Finish();
              benchmark::ClobberMemory();
            }
            CountPerMegapixel(state, p.megapixels());
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    for (const int32_t chunkRows : {1, 4, 8, 16, 32, 64, 128}) {
      benchmark::RegisterBenchmark(
          ("Fast/Walk/chunk:" + std::to_string(chunkRows) + "/" + p.name).c_str(),
          [chunkRows, &p](benchmark::State& state) {
            const std::size_t count = p.grey.size();
            std::vector<uint8_t> candidates(count);
            std::vector<uint16_t> magnitudes(count);
            for (auto _ : state) {
              EdgeRowWalker walker(p.grey.data(), p.width, p.height, kEdgeSigma, 0, p.height,
                                   chunkRows, candidates.data());
              walker.Walk(p.height);
              benchmark::ClobberMemory();
            }
            CountPerMegapixel(state, p.megapixels());
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    for (const int32_t threads : {1, 2}) {
      benchmark::RegisterBenchmark(
          ("Fast/Stream/threads:" + std::to_string(threads) + "/" + p.name).c_str(),
          [threads, &p](benchmark::State& state) {
            const std::size_t count = p.grey.size();
            std::vector<uint8_t> smoothed(count), edges(count);
            std::vector<uint16_t> magnitudes(count);
            std::vector<std::ptrdiff_t> workList;
            const EdgeBandBuffers buffers{smoothed.data(), magnitudes.data(),
                                          reinterpret_cast<uint64_t*>(smoothed.data()), &workList};
            for (auto _ : state) {
              EdgeStream stream(p.grey.data(), p.width, p.height, kEdgeSigma, kLowThresholdRatio,
                                kHighThresholdRatio, threads, buffers, edges.data());
              for (int32_t rows = 16; rows < p.height; rows += 16) {
                stream.RowsReady(rows);
              }
              stream.Finish();
              benchmark::ClobberMemory();
            }
            CountPerMegapixel(state, p.megapixels());
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

// A 12 MP comb: 1000 teeth of weak candidates, two columns apart and 3000 rows tall, joined
// alternately at the bottom and the top, seeded at one end. The sweeps need one pass per
// tooth; with the cap they hand over to the follow.
struct CombPicture {
  int32_t width = 2003;
  int32_t height = 3000;
  std::vector<uint8_t> candidates;
  std::vector<uint16_t> magnitudes;
  CombPicture() {
    const std::size_t count = static_cast<std::size_t>(width) * height;
    candidates.assign(count, 0);
    magnitudes.assign(count, 0);
    const auto set = [&](int32_t x, int32_t y, uint16_t magnitude) {
      candidates[static_cast<std::size_t>(y) * width + x] = kCandidateMark;
      magnitudes[static_cast<std::size_t>(y) * width + x] = magnitude;
    };
    const int32_t teeth = (width - 3) / 2;
    for (int32_t t = 0; t < teeth; ++t) {
      for (int32_t y = 1; y <= height - 2; ++y) {
        set(2 + 2 * t, y, 10);
      }
      if (t + 1 < teeth) {
        set(3 + 2 * t, t % 2 == 0 ? height - 2 : 1, 10);
      }
    }
    set(2, 1, 100);
  }
  double megapixels() const { return static_cast<double>(width) * height / 1e6; }
};

void RegisterComb() {
  static const CombPicture comb;
  const auto run = [](benchmark::State& state, int32_t sweepCap) {
    std::vector<uint8_t> edges(comb.candidates.size());
    std::vector<uint64_t> planes(HysteresisPlaneWords(comb.width, comb.height));
    std::vector<std::ptrdiff_t> workList;
    BitPlaneLinkReport report;
    for (auto _ : state) {
      state.PauseTiming();
      std::memcpy(edges.data(), comb.candidates.data(), edges.size());
      state.ResumeTiming();
      report = LinkBitPlanes(comb.magnitudes.data(), comb.width, comb.height, 50, 5, sweepCap,
                             planes.data(), workList, edges.data());
      benchmark::ClobberMemory();
    }
    state.counters["sweeps"] = report.sweeps;
    state.counters["handed_over"] = report.handedOver;
    CountPerMegapixel(state, comb.megapixels());
  };
  benchmark::RegisterBenchmark("Fast/Hysteresis/comb_6MP",
                               [run](benchmark::State& state) { run(state, kDefaultSweepCap); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Fast/Hysteresis/uncapped/comb_6MP",
                               [run](benchmark::State& state) { run(state, 1 << 30); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Fast/Hysteresis/follow_only/comb_6MP",
                               [run](benchmark::State& state) { run(state, 0); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace
}  // namespace tarquel::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  const auto photos = tarquel::bench::LoadPhotos();
  tarquel::bench::RegisterAll(photos);
  tarquel::bench::RegisterComb();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
