// Writes the seed inputs of the three fuzz targets into <folder>/<target>/: small JPEGs
// (baseline, progressive, grey, every subsampling) and PNGs (every colour type, 16-bit,
// palette, interlaced) for fuzz_decode, and a few hand-picked byte strings for the other two.
//   fuzz_make_seeds fuzz/corpus

#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void WriteSeed(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "fuzz_make_seeds: cannot write %s\n", (folder / name).c_str());
    std::exit(1);
  }
}

// A flame-like picture: a fire-coloured trapezoid on black with a soft gradient, so that the
// seeds reach the colour rule, the edge detector and the shape test.
Bytes FlameRgb(int width, int height) {
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double t = static_cast<double>(y) / height;
      const bool inFlame =
          y > height / 8 && x > width * (0.4 - 0.35 * t) && x < width * (0.6 + 0.35 * t);
      uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      pixel[0] = inFlame ? 255 : static_cast<uint8_t>(x * 4);
      pixel[1] = inFlame ? 230 : static_cast<uint8_t>(y * 4);
      pixel[2] = inFlame ? 150 : 20;
    }
  }
  return rgb;
}

Bytes Jpeg(int width, int height, int subsampling, int quality, int flags) {
  const Bytes rgb = FlameRgb(width, height);
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, subsampling,
                  quality, flags) != 0) {
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", tjGetErrorStr2(handle));
    std::exit(1);
  }
  Bytes bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

// A CMYK JPEG (stored as YCCK), the one colour space the RGB seeds do not reach.
Bytes CmykJpeg(int width, int height) {
  const Bytes rgb = FlameRgb(width, height);
  Bytes cmyk;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    cmyk.insert(cmyk.end(),
                {static_cast<uint8_t>(255 - rgb[i]), static_cast<uint8_t>(255 - rgb[i + 1]),
                 static_cast<uint8_t>(255 - rgb[i + 2]), 10});
  }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, cmyk.data(), width, 0, height, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 80,
                  0) != 0) {
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", tjGetErrorStr2(handle));
    std::exit(1);
  }
  Bytes bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A PNG of the flame in the given colour type and depth; rows are built from the RGB flame.
Bytes Png(int width, int height, int colourType, int bitDepth, bool interlaced) {
  const Bytes rgb = FlameRgb(width, height);
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "fuzz_make_seeds: libpng failed\n");
    std::exit(1);
  }
  png_set_write_fn(png, &out, AppendToBytes, nullptr);
  png_set_IHDR(png, info, width, height, bitDepth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 4; ++i) {
      palette.push_back({static_cast<png_byte>(i == 3 ? 255 : i * 60),
                         static_cast<png_byte>(i == 3 ? 230 : i * 40), 150});
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_byte alphas[] = {0, 128};
    png_set_tRNS(png, info, alphas, 2, nullptr);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const int bytesPerSample = bitDepth == 16 ? 2 : 1;
  std::vector<Bytes> rows(height);
  for (int y = 0; y < height; ++y) {
    Bytes& row = rows[y];
    row.assign(png_get_rowbytes(png, info), 0);
    for (int x = 0; x < width; ++x) {
      const uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      if (colourType == PNG_COLOR_TYPE_PALETTE) {
        const int index = (pixel[0] == 255) ? 3 : (x + y) % 3;
        const int perByte = 8 / bitDepth;
        row[x / perByte] |= static_cast<uint8_t>(index << (8 - bitDepth * (x % perByte + 1)));
        continue;
      }
      const uint8_t samples[4] = {pixel[0], pixel[1], pixel[2], static_cast<uint8_t>(x * 16)};
      const bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
      for (int c = 0; c < channels; ++c) {
        const uint8_t value = grey ? (c == 0 ? samples[1] : samples[3]) : samples[c];
        const std::size_t at = (static_cast<std::size_t>(x) * channels + c) * bytesPerSample;
        row[at] = value;
        if (bytesPerSample == 2) {
          row[at + 1] = static_cast<uint8_t>(value ^ 0x5A);
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) {
    pointers.push_back(row.data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path decode = root / "fuzz_decode";
  WriteSeed(decode, "baseline-420.jpg", Jpeg(24, 16, TJSAMP_420, 75, 0));
  WriteSeed(decode, "baseline-444.jpg", Jpeg(17, 9, TJSAMP_444, 90, 0));
  WriteSeed(decode, "baseline-422.jpg", Jpeg(16, 16, TJSAMP_422, 50, 0));
  WriteSeed(decode, "grey.jpg", Jpeg(9, 9, TJSAMP_GRAY, 80, 0));
  WriteSeed(decode, "progressive-420.jpg", Jpeg(20, 20, TJSAMP_420, 75, TJFLAG_PROGRESSIVE));
  WriteSeed(decode, "cmyk.jpg", CmykJpeg(8, 8));
  WriteSeed(decode, "flame.jpg", Jpeg(40, 40, TJSAMP_444, 95, 0));
  WriteSeed(decode, "rgb.png", Png(12, 10, PNG_COLOR_TYPE_RGB, 8, false));
  WriteSeed(decode, "rgba.png", Png(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false));
  WriteSeed(decode, "grey.png", Png(7, 5, PNG_COLOR_TYPE_GRAY, 8, false));
  WriteSeed(decode, "grey-alpha-16.png", Png(5, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false));
  WriteSeed(decode, "rgb-16.png", Png(4, 4, PNG_COLOR_TYPE_RGB, 16, false));
  WriteSeed(decode, "palette-2bit.png", Png(9, 6, PNG_COLOR_TYPE_PALETTE, 2, false));
  WriteSeed(decode, "interlaced.png", Png(11, 11, PNG_COLOR_TYPE_RGB, 8, true));
  WriteSeed(decode, "flame.png", Png(40, 40, PNG_COLOR_TYPE_RGB, 8, false));

  // fuzz_operators: width, height, filling, requested width and height, sigma, then cells.
  const std::filesystem::path operators = root / "fuzz_operators";
  WriteSeed(operators, "mask-8x8",
            {8, 8, 0, 11, 11, 0, 0x00, 0x18, 0x3C, 0x7E, 0x7E, 0x3C, 0x18, 0x00});
  WriteSeed(operators, "tricky-5x6-oversized", {5, 6, 1, 130, 130, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                1, 1, 1, 1,   1,   1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  WriteSeed(operators, "empty-0x0", {0, 0, 0, 5, 5, 0});
  WriteSeed(operators, "grey-ramp-16x3", [] {
    Bytes input = {16, 3, 3, 16, 3, 2};
    for (int i = 0; i < 48; ++i) {
      input.push_back(static_cast<uint8_t>(i * 5));
    }
    return input;
  }());

  // fuzz_session: a command byte per step; 0 opens a picture of the sizes and pixels that follow.
  const std::filesystem::path session = root / "fuzz_session";
  WriteSeed(session, "all-commands-without-picture", {4, 5, 6, 7, 8, 9, 11});
  WriteSeed(session, "flame-then-everything",
            {0, 20, 20, 0, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 4, 5, 6, 7, 8, 9, 2, 5, 6, 8, 9});
  WriteSeed(session, "shrink-between-commands",
            {0, 30, 30, 0xF9, 4, 7, 0, 3, 2, 1, 5, 6, 8, 0, 0, 0, 9, 5, 11, 3, 4, 0, 0, 0});
  return 0;
}
