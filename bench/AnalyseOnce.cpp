// Decodes one picture (or generates one of the given size) and runs the whole analysis on it
// once, printing the verdicts: measured with /usr/bin/time -v, its peak resident memory is
// that of one analysis with its decoded picture.
//   analyse-once FILE
//   analyse-once --generated WIDTH HEIGHT

#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/FireAnalysis.h"
#include "bench/BenchPictures.h"

int main(int argc, char** argv) {
  using namespace tarquel;
  Picture picture;
  if (argc == 4 && std::string(argv[1]) == "--generated") {
    picture = bench::GeneratedPicture(std::atoi(argv[2]), std::atoi(argv[3]));
  } else if (argc == 2) {
    picture = DecodePictureFile(argv[1]);
  } else {
    std::fprintf(stderr, "usage: analyse-once FILE | --generated WIDTH HEIGHT\n");
    return 2;
  }
  if (!picture.ok()) {
    std::fprintf(stderr, "analyse-once: %s\n", picture.error().c_str());
    return 1;
  }
  const FireAnalysis result = AnalyseFire(picture);
  std::printf("%d x %d: measure %d, colour %d, shape %d, fire %d, edge pixels %lld\n", result.width,
              result.height, result.colorMeasure, result.color, result.shape, result.fire,
              static_cast<long long>(result.edgePixels));
  return 0;
}
