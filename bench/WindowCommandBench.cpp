// The window's single-step commands on the large photo, with a view that draws nothing: what
// a click costs besides the drawing itself.

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "bench/BenchSupport.h"
#include "session/AnalysisSession.h"

namespace tarquel::bench {
namespace {

class SilentView : public SessionView {
 public:
  void ShowNotice(std::string_view) override {}
  void ShowVerdict(std::string_view) override {}
  void ShowPreview(PreviewKind, int32_t, int32_t, const uint8_t* grey) override {
    benchmark::DoNotOptimize(grey);
  }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
};

Picture CopyOf(const Picture& picture) {
  const std::size_t count = static_cast<std::size_t>(picture.width()) * picture.height();
  auto pixels = std::make_unique_for_overwrite<Argb[]>(count);
  std::copy_n(picture.pixels(), count, pixels.get());
  return Picture::FromPixels(picture.width(), picture.height(), std::move(pixels));
}

using Command = void (AnalysisSession::*)();

// Times one command; `setup` runs once before, outside the timing (the mask or the edge map
// that the command reads).
void RegisterCommand(const char* name, Command command, Command setup) {
  const BenchPicture& large = BenchPictures().front();
  benchmark::RegisterBenchmark((std::string("Window/") + name + "/" + large.name).c_str(),
                               [command, setup, &large](benchmark::State& state) {
                                 SilentView view;
                                 AnalysisSession session(view);
                                 session.SetPicture(CopyOf(large.picture));
                                 if (setup != nullptr) {
                                   (session.*setup)();
                                 }
                                 // One untimed run, so that the session's workspace holds its
                                 // buffers as it does after the window's first click.
                                 (session.*command)();
                                 for (auto _ : state) {
                                   (session.*command)();
                                 }
                                 CountPerMegapixel(state, large.megapixels());
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

void RegisterWindowCommandBenchmarks() {
  RegisterCommand("OnDilate", &AnalysisSession::OnDilate, nullptr);
  RegisterCommand("OnErode", &AnalysisSession::OnErode, &AnalysisSession::OnDilate);
  RegisterCommand("OnColorRecognition", &AnalysisSession::OnColorRecognition,
                  &AnalysisSession::OnDilate);
  RegisterCommand("OnEdgeDetect", &AnalysisSession::OnEdgeDetect, nullptr);
  RegisterCommand("OnShapeRecognition", &AnalysisSession::OnShapeRecognition,
                  &AnalysisSession::OnEdgeDetect);
  RegisterCommand("OnCombinedRecognition", &AnalysisSession::OnCombinedRecognition, nullptr);
}

}  // namespace tarquel::bench
