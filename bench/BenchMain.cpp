// The benchmark binary: the Tarquel family (every stage of the byte path, the halves, the
// whole analysis, the plain path's halves), the window's commands, and, when built with
// OpenCV, the OpenCV family doing the same work, all single-threaded.

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  tarquel::bench::RegisterStageBenchmarks();
  tarquel::bench::RegisterWindowCommandBenchmarks();
#ifdef TARQUEL_BENCH_OPENCV
  tarquel::bench::RegisterOpenCvBenchmarks();
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
