/*
 * Builds pictures in memory, edits or locates parts of their encoded bytes, and checks decoded
 * pixels against a reference. Raw samples go through TurboJPEG, libjpeg or libpng and come back as
 * byte vectors; the reference decoders turn JPEG bytes back into samples, which small converters
 * make into ARGB for the final comparison. libjpeg and libpng report fatal errors by longjmp, so
 * the code that calls them keeps objects with destructors outside the jumped-over region and frees
 * library state on both paths. The TurboJPEG and public PNG encoders throw on failure, while the
 * direct libjpeg pair returns an empty result, so a test can treat a refusal as an outcome.
 */
#include "tests/platform/PictureFixtures.h"

#include <png.h>
#include <stdlib.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <cstdio>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace tarquel::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarquel-platform-XXXXXX");
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer;
  // afterwards pattern holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Owner rights come back first because a test may have taken them from the folder, and
  // remove_all could then not list or delete its contents. Both calls use the error_code forms,
  // since a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::Write(const std::string& name, const Bytes& bytes) const {
  const std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream is also in a failed state when the file could not be opened, so this one check
  // covers both cases.
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
  return file;
}

Bytes EncodeJpeg(const Bytes& pixels, int width, int height, int pixelFormat, int subsampling,
                 int quality, int flags) {
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means tightly packed rows, and the null jpeg pointer makes TurboJPEG allocate the
  // output itself.
  const int status = tjCompress2(compressor, pixels.data(), width, 0, height, pixelFormat, &jpeg,
                                 &size, subsampling, quality, flags);
  Bytes result;
  if (status == 0) {
    result.assign(jpeg, jpeg + size);
  }
  // The bytes are already copied, so the buffer and the handle are released before the throw below
  // can leave the function.
  tjFree(jpeg);
  tjDestroy(compressor);
  if (result.empty()) {
    throw std::runtime_error("tjCompress2 failed");
  }
  return result;
}

// Red grows left to right, green top to bottom, and blue falls along the diagonal. At the default
// 48 x 32, x = 1 gives red 255 / 47 = 5 and x = 47 gives 255; the far corner has x + y = 78, so
// blue is 255 - 255 = 0. Both sides must be at least 2, as width - 1 and height - 1 are divisors.
Bytes GradientRgb(int width, int height) {
  Bytes rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb.push_back(static_cast<uint8_t>(x * 255 / (width - 1)));
      rgb.push_back(static_cast<uint8_t>(y * 255 / (height - 1)));
      rgb.push_back(static_cast<uint8_t>(255 - (x + y) * 255 / (width + height - 2)));
    }
  }
  return rgb;
}

Bytes GradientJpeg(int subsampling, int flags) {
  // The size here must match the defaults of GradientRgb, which is called without arguments.
  return EncodeJpeg(GradientRgb(), 48, 32, TJPF_RGB, subsampling, 95, flags);
}

DecodedJpeg ReferenceDecode(const Bytes& jpeg, int pixelFormat) {
  tjhandle decompressor = tjInitDecompress();
  DecodedJpeg picture;
  int subsampling = 0;
  int colorSpace = 0;
  bool ok = tjDecompressHeader3(decompressor, jpeg.data(), jpeg.size(), &picture.width,
                                &picture.height, &subsampling, &colorSpace) == 0;
  if (ok) {
    // The header has to be read first: it supplies the size from which the buffer is allocated,
    // and the decode below writes into that buffer with packed rows.
    picture.samples.resize(static_cast<std::size_t>(picture.width) * picture.height *
                           tjPixelSize[pixelFormat]);
    ok = tjDecompress2(decompressor, jpeg.data(), jpeg.size(), picture.samples.data(),
                       picture.width, 0, picture.height, pixelFormat, 0) == 0;
  }
  tjDestroy(decompressor);
  if (!ok) {
    throw std::runtime_error("reference decode failed");
  }
  return picture;
}

std::vector<Argb> OpaqueArgb(const DecodedJpeg& rgb) {
  std::vector<Argb> argb;
  // Testing i + 2 against the size, rather than subtracting from the size, keeps an empty vector
  // from wrapping around; an incomplete last pixel is dropped.
  for (std::size_t i = 0; i + 2 < rgb.samples.size(); i += 3) {
    argb.push_back(MakeArgb(0xFF, rgb.samples[i], rgb.samples[i + 1], rgb.samples[i + 2]));
  }
  return argb;
}

namespace {

// libjpeg's error exit jumps back to the call that set the target.
struct LibjpegFixtureErrors {
  // Must stay the first member: libjpeg only knows the address of manager, and JumpOnLibjpegError
  // casts that address back to the whole struct to reach jump.
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

// libjpeg requires that an error exit never returns, and its default one ends the process.
// Printing the message and jumping lets the test program go on.
[[noreturn]] void JumpOnLibjpegError(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  std::fprintf(stderr, "libjpeg (test fixture): %s\n", message);
  std::longjmp(reinterpret_cast<LibjpegFixtureErrors*>(info->err)->jump, 1);
}

// Takes warnings and trace messages, so data that libjpeg merely warns about still counts as
// decoded.
void IgnoreLibjpegMessage(j_common_ptr, int) {}

// Runs the compression; false when libjpeg refused. Holds nothing with a destructor.
bool CompressSampled(jpeg_compress_struct& info, LibjpegFixtureErrors& errors, const Bytes& samples,
                     int width, int height, const std::vector<Sampling>& factors,
                     LibjpegEncoding encoding, unsigned char** jpeg, unsigned long* size) {
  // The target is set before the first libjpeg call, as any of them may jump. It is valid only
  // while this function is running.
  if (setjmp(errors.jump) != 0) {
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, jpeg, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = static_cast<int>(factors.size());
  // jpeg_set_defaults chooses the stored colour space from this value, so it has to be set first.
  info.in_color_space = factors.size() == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  if (factors.size() == 4) {
    jpeg_set_colorspace(&info, JCS_CMYK);
  }
  jpeg_set_quality(&info, 90, TRUE);
  for (std::size_t c = 0; c < factors.size(); ++c) {
    // These replace the factors that jpeg_set_defaults filled in, so the loop must come after it.
    info.comp_info[c].h_samp_factor = factors[c].h;
    info.comp_info[c].v_samp_factor = factors[c].v;
  }
  info.arith_code = encoding.arithmetic ? TRUE : FALSE;
  info.restart_in_rows = encoding.restartRows;
  if (encoding.progressive) {
    // The scan script is built from the component count and the stored colour space, so both must
    // be settled by now.
    jpeg_simple_progression(&info);
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t pitch = static_cast<std::size_t>(width) * factors.size();
  while (info.next_scanline < info.image_height) {
    // libjpeg advances next_scanline itself, which moves the row pointer on. The cast is needed
    // because JSAMPROW is not const, though compression only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + info.next_scanline * pitch);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

bool DecompressReference(jpeg_decompress_struct& info, LibjpegFixtureErrors& errors,
                         const Bytes& jpeg, DecodedJpeg& picture) {
  if (setjmp(errors.jump) != 0) {
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Reading the header picks a default output space, so the override goes after it and before
  // decompression starts. Grey pictures come out as RGB too.
  info.out_color_space = info.num_components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t pitch = std::size_t{info.output_width} * info.output_components;
  // The output size is settled by jpeg_start_decompress. The vector belongs to the caller, so a
  // later jump out of this function leaves it intact to be destroyed there.
  picture.samples.resize(pitch * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.samples.data() + info.output_scanline * pitch;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  return true;
}

}  // namespace

Bytes EncodeJpegSampled(const Bytes& samples, int width, int height,
                        const std::vector<Sampling>& factors, LibjpegEncoding encoding) {
  LibjpegFixtureErrors errors;
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOnLibjpegError;
  errors.manager.emit_message = IgnoreLibjpegMessage;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  Bytes result;
  if (CompressSampled(info, errors, samples, width, height, factors, encoding, &jpeg, &size)) {
    result.assign(jpeg, jpeg + size);
  }
  // Runs after success and refusal alike; info starts zeroed, so destroying it is valid even if
  // creation failed. The memory destination allocates with malloc, hence free.
  jpeg_destroy_compress(&info);
  std::free(jpeg);
  return result;
}

DecodedJpeg LibjpegReferenceDecode(const Bytes& jpeg) {
  LibjpegFixtureErrors errors;
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOnLibjpegError;
  errors.manager.emit_message = IgnoreLibjpegMessage;
  DecodedJpeg picture;
  if (!DecompressReference(info, errors, jpeg, picture)) {
    // A failure midway can leave rows in samples, so they are discarded to give the 0 x 0 result.
    picture = {};
  }
  jpeg_destroy_decompress(&info);
  return picture;
}

// In inverted CMYK 255 means no ink, so each colour is simply multiplied by key / 255 and rounded.
// A sample of 200 with key 128 gives 100.39, stored as 100; key 0 gives black and key 255 leaves
// the colour as it is.
std::vector<Argb> InvertedCmykAsArgb(const DecodedJpeg& cmyk) {
  std::vector<Argb> argb;
  for (std::size_t i = 0; i + 3 < cmyk.samples.size(); i += 4) {
    const double key = cmyk.samples[i + 3];
    auto scaled = [&](std::size_t at) {
      return static_cast<uint32_t>(std::lround(cmyk.samples[at] * key / 255.0));
    };
    argb.push_back(MakeArgb(0xFF, scaled(i), scaled(i + 1), scaled(i + 2)));
  }
  return argb;
}

std::optional<std::size_t> FindJpegSegment(const Bytes& jpeg, uint8_t code) {
  // Skips the two-byte start-of-image marker, which has no length field.
  std::size_t position = 2;
  while (position + 4 <= jpeg.size() && jpeg[position] == 0xFF) {
    const uint8_t here = jpeg[position + 1];
    if (here == code) {
      return position;
    }
    // Compressed data without a length follows the scan header, so the walk cannot go on. The
    // match is tested first, so searching for 0xDA itself still finds the first scan.
    if (here == 0xDA) {
      break;
    }
    // The big-endian length counts its own two bytes but not the marker's two: a segment at 2 with
    // length 16 is followed by one at 20.
    position += 2 + (std::size_t{jpeg[position + 2]} << 8 | jpeg[position + 3]);
  }
  return std::nullopt;
}

namespace {

// Samples of one row packed as PNG stores them: below 8 bits the first sample in the high
// bits of a byte, 16-bit samples big-endian.
Bytes PackRow(const uint16_t* samples, std::size_t count, int bitDepth) {
  Bytes row;
  if (bitDepth == 16) {
    for (std::size_t i = 0; i < count; ++i) {
      row.push_back(static_cast<uint8_t>(samples[i] >> 8));
      row.push_back(static_cast<uint8_t>(samples[i] & 0xFF));
    }
    return row;
  }
  // Starting as full makes the first sample open a new byte.
  int filled = 8;
  for (std::size_t i = 0; i < count; ++i) {
    if (filled == 8) {
      row.push_back(0);
      filled = 0;
    }
    filled += bitDepth;
    // With 4-bit samples 0xA and 0x3, filled is 4 and then 8, giving 0xA0 and then 0xA3. Samples
    // must fit in bitDepth bits, or they would spill into their neighbours; unused low bits of the
    // last byte stay 0.
    row.back() |= static_cast<uint8_t>(samples[i] << (8 - filled));
  }
  return row;
}

void AppendToBytes(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// Writes the picture with libpng; without rows, a token IDAT chunk follows the header.
// Empty on an error.
Bytes WritePng(const PngImage& image, const std::vector<Bytes>* rows) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_color> colours;
  std::vector<png_byte> alphas;
  for (Argb entry : image.palette) {
    colours.push_back({static_cast<png_byte>(RedOf(entry)), static_cast<png_byte>(GreenOf(entry)),
                       static_cast<png_byte>(BlueOf(entry))});
    alphas.push_back(static_cast<png_byte>(AlphaOf(entry)));
  }
  // Alphas {0, 255, 255} shrink to {0}, and a fully opaque palette leaves none, so no tRNS chunk
  // is written.
  while (!alphas.empty() && alphas.back() == 0xFF) {
    alphas.pop_back();  // tRNS may stop early; the entries after it are opaque
  }
  png_color_16 key{};
  std::vector<png_bytep> rowPointers;
  // The containers above are declared before this point so that a jump from libpng skips no
  // destructor.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // libpng's default limit of a million pixels a side would reject the larger sizes PngClaiming
  // may ask for.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_write_fn(png, &out, AppendToBytes, FlushNothing);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!colours.empty()) {
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  }
  if (!alphas.empty()) {
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  if (image.transparentColour) {
    const auto& colour = *image.transparentColour;
    // One entry is a grey level; otherwise three are read as red, green and blue.
    if (colour.size() == 1) {
      key.gray = colour[0];
    } else {
      key.red = colour[0];
      key.green = colour[1];
      key.blue = colour[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  if (rows == nullptr) {
    const png_byte someData[] = {0x78, 0x9C, 0x63, 0x00, 0x00};
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), someData, sizeof someData);
    // Written by hand because png_write_end raises an error when libpng has written no image data
    // of its own. png_write_chunk adds the length and CRC without looking at the contents.
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  } else {
    for (const Bytes& row : *rows) {
      rowPointers.push_back(const_cast<png_bytep>(row.data()));
    }
    // Takes full rows even for an interlaced picture, as libpng goes over them once per pass and
    // picks out the pixels itself.
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

Bytes EncodePng(const PngImage& image) {
  const std::size_t perRow = std::size_t{image.width} * PngChannels(image.colorType);
  std::vector<Bytes> rows;
  for (uint32_t y = 0; y < image.height; ++y) {
    // PackRow does no bounds check, so samples must hold height * perRow values.
    rows.push_back(PackRow(image.samples.data() + y * perRow, perRow, image.bitDepth));
  }
  Bytes png = WritePng(image, &rows);
  if (png.empty()) {
    throw std::runtime_error("libpng could not write the picture");
  }
  return png;
}

Bytes PngClaiming(uint32_t width, uint32_t height) {
  const PngImage image(width, height, PNG_COLOR_TYPE_RGB);
  Bytes png = WritePng(image, nullptr);
  if (png.empty()) {
    throw std::runtime_error("libpng could not write the header");
  }
  return png;
}

int PngChannels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    // Grey and palette pictures have one sample a pixel.
    default:
      return 1;
  }
}

// Reads four big-endian bytes, which the caller must know to be inside the vector; FindPngChunk
// makes sure of that before calling.
std::size_t PngChunkLength(const Bytes& png, std::size_t chunk) {
  return std::size_t{png[chunk]} << 24 | std::size_t{png[chunk + 1]} << 16 |
         std::size_t{png[chunk + 2]} << 8 | png[chunk + 3];
}

std::optional<std::size_t> FindPngChunk(const Bytes& png, const char type[4]) {
  // Skips the 8-byte PNG signature.
  std::size_t position = 8;
  while (position + 12 <= png.size()) {
    if (std::memcmp(png.data() + position + 4, type, 4) == 0) {
      return position;
    }
    // Length, type and CRC take 4 bytes each around the data, so a 13-byte header chunk at 8 is
    // followed by a chunk at 33.
    position += 12 + PngChunkLength(png, position);
  }
  return std::nullopt;
}

::testing::AssertionResult HasPixels(const Picture& picture, int32_t width, int32_t height,
                                     const std::vector<Argb>& expected) {
  // Decoding and size are checked before any pixel, so a failed decode reports its own error and
  // the loops below stay within the picture.
  if (!picture.ok()) {
    return ::testing::AssertionFailure() << "did not decode: " << picture.error();
  }
  if (picture.width() != width || picture.height() != height) {
    return ::testing::AssertionFailure() << "size " << picture.width() << " x " << picture.height()
                                         << ", expected " << width << " x " << height;
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      Argb actual = 0;
      picture.GetPixel(x, y, actual);
      // Expected is row-major and must hold width * height entries; at width 45, pixel (2, 1) is
      // entry 47.
      const Argb wanted = expected[static_cast<std::size_t>(y) * width + x];
      if (actual != wanted) {
        std::ostringstream message;
        // The fill and number base persist in the stream but setw covers just the next value, so
        // the width is repeated and coordinates switch to decimal.
        message << std::hex << std::setfill('0') << "first mismatch at (" << std::dec << x << ", "
                << y << "): 0x" << std::hex << std::setw(8) << actual << ", expected 0x"
                << std::setw(8) << wanted;
        return ::testing::AssertionFailure() << message.str();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tarquel::testing
