#pragma once
// What every benchmark family shares: the ms-per-megapixel counter and registration.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "bench/BenchPictures.h"

namespace tarquel::bench {

// Adds the user counter ms_per_MP: wall time per iteration divided by the picture's
// megapixels.
inline void CountPerMegapixel(benchmark::State& state, double megapixels) {
  state.counters["ms_per_MP"] =
      benchmark::Counter(megapixels / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// Registers name/<picture> for every benchmark picture, timed in wall-clock milliseconds.
inline void RegisterPerPicture(const std::string& name,
                               std::function<void(benchmark::State&, const BenchPicture&)> body) {
  for (const BenchPicture& picture : BenchPictures()) {
    benchmark::RegisterBenchmark((name + "/" + picture.name).c_str(),
                                 [body, &picture](benchmark::State& state) {
                                   body(state, picture);
                                   CountPerMegapixel(state, picture.megapixels());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

void RegisterStageBenchmarks();
void RegisterWindowCommandBenchmarks();
void RegisterOpenCvBenchmarks();

}  // namespace tarquel::bench
