// Writes the seed inputs of the three fuzz targets into <folder>/<target>/: small JPEGs
// (baseline, progressive, grey, every subsampling TurboJPEG names, and through libjpeg the
// sampling layouts it does not name), PNGs (every colour type, 16-bit, palette, interlaced),
// and one seed of each hostile class the decoder names or bounds (valid JPEG frames it cannot
// decode, a PNG chunk longer than its file, a PNG stream running on past its picture) for
// fuzz_decode, and a few hand-picked byte strings for the other two.
//   fuzz_make_seeds fuzz/corpus

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <cstdio>

#include <csetjmp>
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

// ---- Sampling layouts TurboJPEG does not name, through libjpeg's own interface.

struct SeedJpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

[[noreturn]] void OnSeedJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<SeedJpegErrors*>(info->err)->jump, 1);
}

bool CompressSampled(jpeg_compress_struct& info, SeedJpegErrors& errors, const Bytes& samples,
                     int width, int height, const std::vector<int>& factors, bool progressive,
                     bool arithmetic, unsigned char** jpeg, unsigned long* size) {
  if (setjmp(errors.jump) != 0) {
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, jpeg, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = static_cast<int>(factors.size());
  info.in_color_space = factors.size() == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  if (factors.size() == 4) {
    jpeg_set_colorspace(&info, JCS_CMYK);
  }
  jpeg_set_quality(&info, 75, TRUE);
  for (std::size_t c = 0; c < factors.size(); ++c) {
    info.comp_info[c].h_samp_factor = factors[c] >> 4;
    info.comp_info[c].v_samp_factor = factors[c] & 0x0F;
  }
  info.arith_code = arithmetic ? TRUE : FALSE;
  if (progressive) {
    jpeg_simple_progression(&info);
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t pitch = static_cast<std::size_t>(width) * factors.size();
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + info.next_scanline * pitch);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

// The flame through libjpeg with these sampling factors (h << 4 | v per component; four
// components make a CMYK picture).
Bytes SampledJpeg(int width, int height, const std::vector<int>& factors, bool progressive = false,
                  bool arithmetic = false) {
  const Bytes rgb = FlameRgb(width, height);
  Bytes samples = rgb;
  if (factors.size() == 4) {
    samples.clear();
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      samples.insert(samples.end(),
                     {static_cast<uint8_t>(255 - rgb[i]), static_cast<uint8_t>(255 - rgb[i + 1]),
                      static_cast<uint8_t>(255 - rgb[i + 2]), 200});
    }
  }
  SeedJpegErrors errors;
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnSeedJpegError;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const bool made = CompressSampled(info, errors, samples, width, height, factors, progressive,
                                    arithmetic, &jpeg, &size);
  Bytes bytes;
  if (made) {
    bytes.assign(jpeg, jpeg + size);
  }
  jpeg_destroy_compress(&info);
  std::free(jpeg);
  if (!made) {
    std::fprintf(stderr, "fuzz_make_seeds: libjpeg refused a sampling layout\n");
    std::exit(1);
  }
  return bytes;
}

// The offset of the frame header's marker (0xFF 0xC0 to 0xCF, not DHT, JPG or DAC), walking
// the segments from the start.
std::size_t FrameAt(const Bytes& jpeg) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t code = jpeg[at + 1];
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      return at;
    }
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  std::fprintf(stderr, "fuzz_make_seeds: no frame header\n");
  std::exit(1);
}

// A JPEG with its frame header's marker, precision, size or components changed; the segment
// length follows the components.
Bytes WithFrame(Bytes jpeg, int marker, int precision, int height, int width,
                std::vector<int> factors) {
  const std::size_t at = FrameAt(jpeg);
  const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
  Bytes frame = {0xFF,
                 static_cast<uint8_t>(marker),
                 0,
                 0,
                 static_cast<uint8_t>(precision),
                 static_cast<uint8_t>(height >> 8),
                 static_cast<uint8_t>(height),
                 static_cast<uint8_t>(width >> 8),
                 static_cast<uint8_t>(width),
                 static_cast<uint8_t>(factors.size())};
  for (std::size_t c = 0; c < factors.size(); ++c) {
    frame.insert(frame.end(), {static_cast<uint8_t>(c + 1), static_cast<uint8_t>(factors[c]),
                               static_cast<uint8_t>(c == 0 ? 0 : 1)});
  }
  frame[2] = static_cast<uint8_t>((frame.size() - 2) >> 8);
  frame[3] = static_cast<uint8_t>(frame.size() - 2);
  jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(at),
             jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), frame.begin(), frame.end());
  return jpeg;
}

// ---- PNGs hand-made around their chunks.

void PutBigEndian32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void PngChunk(Bytes& out, const char* type, const Bytes& body) {
  PutBigEndian32(out, static_cast<uint32_t>(body.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  PutBigEndian32(out, static_cast<uint32_t>(
                          crc32(0, out.data() + typeAt, static_cast<uInt>(body.size() + 4))));
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Bytes PngHeader(uint32_t width, uint32_t height) {
  Bytes header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  return header;
}

// An RGB flame whose zlib stream holds `excess` zero bytes after the last row.
Bytes PngWithExcess(int width, int height, std::size_t excess) {
  const Bytes rgb = FlameRgb(width, height);
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + static_cast<std::ptrdiff_t>(y * width * 3),
               rgb.begin() + static_cast<std::ptrdiff_t>((y + 1) * width * 3));
  }
  raw.resize(raw.size() + excess, 0);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes stream(size);
  if (compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    std::fprintf(stderr, "fuzz_make_seeds: zlib failed\n");
    std::exit(1);
  }
  stream.resize(size);
  Bytes out = kPngSignature;
  PngChunk(out, "IHDR", PngHeader(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
  PngChunk(out, "IDAT", stream);
  PngChunk(out, "IEND", {});
  return out;
}

// A PNG header, then a chunk of this type claiming 2^31 - 1 bytes of which the file holds 64.
Bytes PngWithLongChunk(const char* type) {
  Bytes out = kPngSignature;
  PngChunk(out, "IHDR", PngHeader(64, 64));
  PutBigEndian32(out, 0x7FFFFFFF);
  out.insert(out.end(), type, type + 4);
  Bytes text(64, 'x');
  text[7] = 0;  // "xxxxxxx" is the keyword, the rest its text
  out.insert(out.end(), text.begin(), text.end());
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

  // Sampling layouts only libjpeg's own interface takes.
  WriteSeed(decode, "sampled-luma-1x4.jpg", SampledJpeg(19, 37, {0x14, 0x11, 0x11}));
  WriteSeed(decode, "sampled-luma-3x1.jpg", SampledJpeg(29, 11, {0x31, 0x11, 0x11}));
  WriteSeed(decode, "sampled-luma-4x2-arithmetic.jpg",
            SampledJpeg(37, 19, {0x42, 0x11, 0x11}, false, true));
  WriteSeed(decode, "sampled-chroma-2x2.jpg", SampledJpeg(21, 21, {0x11, 0x22, 0x22}));
  WriteSeed(decode, "sampled-cb-unlike-cr-progressive.jpg",
            SampledJpeg(24, 20, {0x22, 0x11, 0x21}, true));
  WriteSeed(decode, "sampled-cmyk-2x1.jpg", SampledJpeg(16, 8, {0x21, 0x11, 0x11, 0x11}));

  // Valid frames this build cannot decode, each named by the decoder.
  const Bytes plain = SampledJpeg(16, 16, {0x11, 0x11, 0x11});
  const std::vector<int> three = {0x11, 0x11, 0x11};
  WriteSeed(decode, "unsupported-12-bit.jpg", WithFrame(plain, 0xC1, 12, 16, 16, three));
  WriteSeed(decode, "unsupported-lossless.jpg", WithFrame(plain, 0xC3, 8, 16, 16, three));
  WriteSeed(decode, "unsupported-hierarchical.jpg", WithFrame(plain, 0xC5, 8, 16, 16, three));
  WriteSeed(decode, "unsupported-65501-wide.jpg", WithFrame(plain, 0xC0, 8, 16, 65501, three));
  WriteSeed(decode, "unsupported-no-components.jpg", WithFrame(plain, 0xC0, 8, 16, 16, {}));
  WriteSeed(decode, "unsupported-2-components.jpg",
            WithFrame(plain, 0xC0, 8, 16, 16, {0x11, 0x11}));
  WriteSeed(decode, "unsupported-fractional-sampling.jpg",
            WithFrame(SampledJpeg(24, 8, {0x31, 0x11, 0x11}), 0xC0, 8, 8, 24, {0x31, 0x21, 0x21}));
  Bytes numberOfLines = WithFrame(plain, 0xC0, 8, 0, 16, three);
  numberOfLines.insert(numberOfLines.end() - 2, {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x10});
  WriteSeed(decode, "unsupported-dnl-height.jpg", numberOfLines);

  // PNGs that cost more than their picture when a reader trusts them.
  WriteSeed(decode, "hostile-png-text-claiming-2gib.png", PngWithLongChunk("tEXt"));
  WriteSeed(decode, "hostile-png-stream-past-the-picture.png", PngWithExcess(16, 16, 4 << 20));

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
