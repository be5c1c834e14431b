// Analyses one picture file as tarquel-scan does without overlays (AnalyseFireFile: the file
// analysed as it decodes, no ARGB picture held), or generates a picture of the given size and
// runs AnalyseFire on it, once, printing the verdicts: measured with /usr/bin/time -v, its
// peak resident memory is that of one analysis.
//   analyse-once FILE
//   analyse-once --generated WIDTH HEIGHT

#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/FireAnalysis.h"
#include "analysis/StreamedAnalysis.h"
#include "bench/BenchPictures.h"

int main(int argc, char** argv) {
  using namespace tarquel;
  FireAnalysis result;
  if (argc == 4 && std::string(argv[1]) == "--generated") {
    const Picture picture = bench::GeneratedPicture(std::atoi(argv[2]), std::atoi(argv[3]));
    if (!picture.ok()) {
      std::fprintf(stderr, "analyse-once: %s\n", picture.error().c_str());
      return 1;
    }
    result = AnalyseFire(picture);
  } else if (argc == 2) {
    AnalysisWorkspace workspace;
    const FileAnalysis analysed = AnalyseFireFile(argv[1], workspace);
    if (!analysed.ok()) {
      std::fprintf(stderr, "analyse-once: %s\n", analysed.error.c_str());
      return 1;
    }
    result = analysed.analysis;
  } else {
    std::fprintf(stderr, "usage: analyse-once FILE | --generated WIDTH HEIGHT\n");
    return 2;
  }
  std::printf("%d x %d: measure %d, colour %d, shape %d, fire %d, edge pixels %lld\n", result.width,
              result.height, result.colorMeasure, result.color, result.shape, result.fire,
              static_cast<long long>(result.edgePixels));
  return 0;
}
