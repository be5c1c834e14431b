// The result view on the large photo, offscreen: what building its pyramids costs once per
// picture and per command, and what one frame costs at the scales a user zooms through, beside
// rescaling the whole photo for every frame (what the pyramid avoids).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QImage>

#include "bench/BenchPictures.h"
#include "ui/ResultView.h"
#include "ui/TarquelDlg.h"

namespace tarquel::bench {
namespace {

// The outer size of the result view. The naive rescale uses it too, less 200 in width, so both
// draw into windows of a similar size.
constexpr QSize kViewSize(1200, 800);

// Hands out a separate pixel buffer because FromPixels takes ownership of what it is given, while
// the benchmark picture has to survive for later runs. The array starts uninitialised, which is
// fine since copy_n writes all of it.
Picture CopyOf(const Picture& picture) {
  const std::size_t count = static_cast<std::size_t>(picture.width()) * picture.height();
  auto pixels = std::make_unique_for_overwrite<Argb[]>(count);
  std::copy_n(picture.pixels(), count, pixels.get());
  return Picture::FromPixels(picture.width(), picture.height(), std::move(pixels));
}

// The dialog with the large photo, its mask and its edge map, and a shown result view.
struct ViewOnLargePhoto {
  CTarquelDlg dialog;
  // Not owned here: it points at a descendant of the dialog and is valid only as long as the
  // dialog lives.
  CResultView* view = nullptr;

  explicit ViewOnLargePhoto(const Picture& picture) {
    // Messages are swallowed, and the sink is set before the session does any work.
    dialog.SetMessageSink([](MessageOwner, const QString&, const QString&) {});
    // Order matters: the picture has to be in place before the dilation and the edge detection run
    // on it, and both layers exist before the view opens.
    dialog.session().SetPicture(CopyOf(picture));
    dialog.session().OnDilate();
    dialog.session().OnEdgeDetect();
    dialog.OnViewResult();
    view = dialog.findChild<CResultView*>();
    view->resize(kViewSize);
    // Lets Qt deliver the pending resize and layout events, so that the canvas has its final size
    // before a caller reads it.
    QApplication::processEvents();
  }
};

// A zoom of 0 keeps the fitted scale; a positive zoom is the absolute scale wanted.
void Frame(benchmark::State& state, const Picture& picture, double zoom) {
  ViewOnLargePhoto run(picture);
  CResultCanvas& canvas = *run.view->canvas();
  canvas.FitToWindow();
  if (zoom > 0) {
    // ZoomAt gets a factor relative to the current scale. If fitting gave 0.25 and zoom is 0.5,
    // the factor is 2. The anchor is the canvas centre.
    canvas.ZoomAt(QPointF(canvas.width() / 2.0, canvas.height() / 2.0), zoom / canvas.scale());
  }
  QImage frame(canvas.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    canvas.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
  // Reports the scale actually reached and the pyramid level in use, so a timing can be read
  // against them.
  state.counters["scale"] = canvas.scale();
  state.counters["level"] = canvas.PictureLevel();
}

// The bodies run later, from RunSpecifiedBenchmarks, and hold the picture by reference, so the
// caller's BenchPicture must outlive that call.
void Register(const BenchPicture& large) {
  const Picture& picture = large.picture;
  const auto name = [&](const char* what) {
    return std::string("ResultView/") + what + "/" + large.name;
  };
  benchmark::RegisterBenchmark(
      name("RefreshNewPicture").c_str(),
      [&picture](benchmark::State& state) {
        ViewOnLargePhoto run(picture);
        for (auto _ : state) {
          state.PauseTiming();
          run.dialog.session().SetPicture(CopyOf(picture));  // same size: the grids stay drawn
          state.ResumeTiming();
          run.view->Refresh();
        }
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(name("LayerChangedAfterDilate").c_str(),
                               [&picture](benchmark::State& state) {
                                 // The dilation happened once, in the constructor. The loop
                                 // announces the same mask again, so only the view's response is
                                 // timed.
                                 ViewOnLargePhoto run(picture);
                                 for (auto _ : state) {
                                   run.view->LayerChanged(ResultLayer::Mask);
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const auto& [label, zoom] :
       {std::pair{"FrameFitted", 0.0}, std::pair{"FrameAtHalf", 0.5}, std::pair{"FrameAt0.9", 0.9},
        std::pair{"FrameOneToOne", 1.0}, std::pair{"FrameAt8", 8.0}}) {
    // The zoom is captured by value because the loop variable is gone by the time the body runs.
    benchmark::RegisterBenchmark(
        name(label).c_str(),
        [&picture, zoom](benchmark::State& state) { Frame(state, picture, zoom); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark(
      name("NaiveRescalePerFrame").c_str(),
      [&picture](benchmark::State& state) {
        // Wraps the pixels without copying, at four bytes a pixel with no row padding.
        const QImage wrapped(reinterpret_cast<const uchar*>(picture.pixels()), picture.width(),
                             picture.height(), static_cast<qsizetype>(picture.width()) * 4,
                             QImage::Format_ARGB32);
        for (auto _ : state) {
          // The target box is 1000 x 800; a 4000 x 3000 photo would become 1000 x 750.
          QImage frame = wrapped.scaled(kViewSize - QSize(200, 0), Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation);
          benchmark::DoNotOptimize(frame.constBits());
        }
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace
}  // namespace tarquel::bench

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform plugin while it is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets need the application object, so it is built before any benchmark body can run. It also
  // takes Qt's own options out of argv before the benchmark library parses the rest.
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  const auto& pictures = tarquel::bench::BenchPictures();
  if (pictures.empty()) {
    std::fprintf(stderr, "tarquel_ui_bench: no benchmark picture\n");
    return 1;
  }
  // Only the first picture is used, as the large photo.
  tarquel::bench::Register(pictures.front());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
