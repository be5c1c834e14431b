// Decodes each JPEG file named on the command line into ARGB pixels with TurboJPEG, the way
// the image services decode it, and does nothing else: the yardstick for the cost of a whole
// scan. Prints the pixel count so that the work cannot be optimised away.

#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) {
    std::fprintf(stderr, "decode-only: %s\n", tjGetErrorStr2(nullptr));
    return 1;
  }
  uint64_t pixels = 0;
  uint64_t checksum = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    int width = 0, height = 0, subsampling = 0, colorSpace = 0;
    if (tjDecompressHeader3(handle, data.data(), static_cast<unsigned long>(data.size()), &width,
                            &height, &subsampling, &colorSpace) != 0) {
      std::fprintf(stderr, "decode-only: %s: %s\n", argv[i], tjGetErrorStr2(handle));
      return 1;
    }
    const auto argb = std::make_unique_for_overwrite<uint32_t[]>(static_cast<std::size_t>(width) *
                                                                 static_cast<std::size_t>(height));
    if (tjDecompress2(handle, data.data(), static_cast<unsigned long>(data.size()),
                      reinterpret_cast<unsigned char*>(argb.get()), width, width * 4, height,
                      TJPF_BGRA, TJFLAG_LIMITSCANS) != 0) {
      std::fprintf(stderr, "decode-only: %s: %s\n", argv[i], tjGetErrorStr2(handle));
      return 1;
    }
    pixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    checksum += argb[static_cast<std::size_t>(height / 2) * width + width / 2];
  }
  tjDestroy(handle);
  std::printf("%llu pixels (%llu)\n", static_cast<unsigned long long>(pixels),
              static_cast<unsigned long long>(checksum));
  return 0;
}
