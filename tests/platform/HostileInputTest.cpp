// Hostile input for the decoder: headers that claim absurd sizes, a progressive JPEG with far
// too many scans, peak memory on a large picture, broken files and files that are not files.
// Every picture is built here byte by byte (hand-made JPEG and PNG streams), so the test needs
// no encoder and every byte of a hostile header is in plain sight.

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "analysis/Steps.h"
#include "platform/Picture.h"
#include "platform/PictureCodecs.h"

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator counts the heap; the
// resident size would count its shadow memory too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARQUEL_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARQUEL_TEST_UNDER_SANITIZER 1
#endif
#endif
#ifdef TARQUEL_TEST_UNDER_SANITIZER
// The sanitizer runtime's allocator interface; GCC does not install its header.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}
#endif

namespace tarquel {
namespace {

using Bytes = std::vector<uint8_t>;

void PutBigEndian16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void PutBigEndian32(Bytes& out, uint32_t value) {
  PutBigEndian16(out, value >> 16);
  PutBigEndian16(out, value & 0xFFFF);
}

// ---- Hand-made JPEG: one quantisation table of ones, one DC and one AC Huffman table that
// each hold a single one-bit code (DC difference 0, end of block), every component 1 x 1.
// Every block then costs one bit per scan and all coefficients are 0: the picture is grey 128.

void JpegSegment(Bytes& out, uint8_t marker, const Bytes& body) {
  out.push_back(0xFF);
  out.push_back(marker);
  PutBigEndian16(out, static_cast<uint32_t>(body.size() + 2));
  out.insert(out.end(), body.begin(), body.end());
}

// Sampling factors (h << 4 | v) per component, and the frame marker and precision.
struct JpegFrame {
  std::vector<uint8_t> factors;
  uint8_t marker = 0xC0;
  uint8_t precision = 8;
};

JpegFrame PlainFrame(int components, bool progressive) {
  return {std::vector<uint8_t>(static_cast<std::size_t>(components), 0x11),
          static_cast<uint8_t>(progressive ? 0xC2 : 0xC0)};
}

Bytes JpegHeader(uint32_t width, uint32_t height, const JpegFrame& frame) {
  Bytes out = {0xFF, 0xD8};
  Bytes quantisation = {0x00};
  quantisation.resize(65, 1);
  JpegSegment(out, 0xDB, quantisation);
  Bytes header = {frame.precision};
  PutBigEndian16(header, height);
  PutBigEndian16(header, width);
  header.push_back(static_cast<uint8_t>(frame.factors.size()));
  for (std::size_t c = 0; c < frame.factors.size(); ++c) {
    header.insert(header.end(), {static_cast<uint8_t>(c + 1), frame.factors[c], 0x00});
  }
  JpegSegment(out, frame.marker, header);
  for (const uint8_t tableClass : {0x00, 0x10}) {
    Bytes table = {tableClass, 1};  // one code of length 1 ...
    table.resize(17, 0);
    table.push_back(0x00);  // ... for symbol 0
    JpegSegment(out, 0xC4, table);
  }
  return out;
}

Bytes JpegHeader(uint32_t width, uint32_t height, int components, bool progressive) {
  return JpegHeader(width, height, PlainFrame(components, progressive));
}

// A scan over all components whose entropy data is `blocks` one-bit codes (DC only) or
// two-bit ones (DC and end of block), padded with ones as the format asks.
void JpegScan(Bytes& out, int components, bool dcOnly, uint64_t blocks) {
  Bytes header = {static_cast<uint8_t>(components)};
  for (int c = 0; c < components; ++c) {
    header.insert(header.end(), {static_cast<uint8_t>(c + 1), 0x00});
  }
  header.insert(header.end(), {0, static_cast<uint8_t>(dcOnly ? 0 : 63), 0});
  JpegSegment(out, 0xDA, header);
  const uint64_t bits = blocks * (dcOnly ? 1 : 2);
  out.insert(out.end(), bits / 8, 0x00);
  if (bits % 8 != 0) {
    out.push_back(static_cast<uint8_t>(0xFF >> (bits % 8)));
  }
}

uint64_t BlocksOf(uint32_t width, uint32_t height, int components) {
  return uint64_t{(width + 7) / 8} * ((height + 7) / 8) * components;
}

// Blocks of an interleaved scan over a frame with these factors: whole MCUs of each
// component's h x v blocks.
uint64_t BlocksOf(uint32_t width, uint32_t height, const JpegFrame& frame) {
  uint32_t maxH = 1, maxV = 1, perMcu = 0;
  for (const uint8_t factors : frame.factors) {
    maxH = std::max<uint32_t>(maxH, factors >> 4);
    maxV = std::max<uint32_t>(maxV, factors & 0x0F);
    perMcu += (factors >> 4) * (factors & 0x0F);
  }
  return uint64_t{(width + 8 * maxH - 1) / (8 * maxH)} * ((height + 8 * maxV - 1) / (8 * maxV)) *
         perMcu;
}

// A baseline JPEG of one interleaved scan over a frame of any layout.
Bytes SampledJpeg(uint32_t width, uint32_t height, const JpegFrame& frame) {
  Bytes out = JpegHeader(width, height, frame);
  const int components = static_cast<int>(frame.factors.size());
  JpegScan(out, components, false, BlocksOf(width, height, frame));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Bytes BaselineJpeg(uint32_t width, uint32_t height, int components) {
  Bytes out = JpegHeader(width, height, components, false);
  JpegScan(out, components, false, BlocksOf(width, height, components));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A progressive JPEG made of `scans` DC scans over all components. Repeating a first DC scan
// is a legal progression (each one rewrites the same coefficients), so only the count of
// scans can be held against it.
Bytes ProgressiveJpeg(uint32_t width, uint32_t height, int components, int scans) {
  Bytes out = JpegHeader(width, height, components, true);
  for (int scan = 0; scan < scans; ++scan) {
    JpegScan(out, components, true, BlocksOf(width, height, components));
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A JPEG whose frame claims width x height, followed by a few bytes of scan data only.
Bytes JpegBomb(uint32_t width, uint32_t height) {
  Bytes out = JpegHeader(width, height, 3, false);
  JpegScan(out, 3, false, 64);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// ---- Hand-made PNG: the image data in stored (uncompressed) deflate blocks.

uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      table[n] = c;
    }
    return table;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

void PngChunk(Bytes& out, const char* type, const Bytes& body) {
  PutBigEndian32(out, static_cast<uint32_t>(body.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  PutBigEndian32(out, Crc32(out.data() + typeAt, body.size() + 4));
}

Bytes StoredZlib(const Bytes& raw) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    out.push_back(at + length == raw.size() ? 1 : 0);
    out.insert(out.end(), {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(~length), static_cast<uint8_t>(~length >> 8)});
    out.insert(out.end(), raw.begin() + at, raw.begin() + at + length);
    at += length;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (const uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian32(out, b << 16 | a);
  return out;
}

Bytes PngHeaderChunk(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType) {
  Bytes header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  header.insert(header.end(), {bitDepth, colourType, 0, 0, 0});
  return header;
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A PNG whose header says width x height, followed by `rows` rows of mid-grey scan lines
// (all of them when rows is the height).
Bytes Png(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, uint32_t rows) {
  const int channels = colourType == 2 ? 3 : colourType == 6 ? 4 : colourType == 4 ? 2 : 1;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * bitDepth / 8;
  Bytes raw;
  for (uint32_t y = 0; y < rows; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), rowBytes, 0x80);
  }
  Bytes out = kPngSignature;
  PngChunk(out, "IHDR", PngHeaderChunk(width, height, bitDepth, colourType));
  PngChunk(out, "IDAT", StoredZlib(raw));
  PngChunk(out, "IEND", {});
  return out;
}

// A zlib stream of `copies` * 258 + 1 zero bytes in a few bytes a kilobyte: one literal 0,
// then copies of the 258 bytes before, in one block of the fixed Huffman codes.
Bytes ZlibOfZeros(uint32_t copies) {
  Bytes out = {0x78, 0x01};
  uint32_t pending = 0;
  int pendingBits = 0;
  auto putBits = [&](uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i) {
      pending |= (value >> i & 1) << pendingBits;
      if (++pendingBits == 8) {
        out.push_back(static_cast<uint8_t>(pending));
        pending = 0;
        pendingBits = 0;
      }
    }
  };
  auto putCode = [&](uint32_t code, int length) {  // Huffman codes go most significant first
    for (int i = length - 1; i >= 0; --i) {
      putBits(code >> i & 1, 1);
    }
  };
  putBits(1, 1);     // the final block
  putBits(1, 2);     // fixed Huffman codes
  putCode(0x30, 8);  // literal 0
  for (uint32_t i = 0; i < copies; ++i) {
    putCode(0xC5, 8);  // length 258
    putCode(0x00, 5);  // distance 1
  }
  putCode(0x00, 7);  // end of block
  if (pendingBits != 0) {
    putBits(0, 8 - pendingBits);
  }
  const uint32_t length = copies * 258 + 1;
  PutBigEndian32(out, (length % 65521) << 16 | 1);  // Adler-32 of zeros
  return out;
}

// Mid-grey 8-bit RGB image data, filter byte and samples per row, as the stream holds it:
// row after row, or pass after pass of Adam7 (whose passes without columns hold no rows).
Bytes GreyRows(uint32_t width, uint32_t height, bool interlaced) {
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
  Bytes raw;
  for (const Pass& pass :
       interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole)) {
    const uint32_t columns = width > pass.x0 ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const uint32_t rows = height > pass.y0 ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    for (uint32_t y = 0; columns > 0 && y < rows; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), std::size_t{columns} * 3, 0x80);
    }
  }
  return raw;
}

// A mid-grey picture whose zlib stream runs on, after the image data, for `copies` * 258 + 1
// zero bytes in 13 bits a copy: a stream that runs on far past the picture at a ratio of about
// 160 to 1. rowsEnd, when given, receives the offset where the image data ends in the file.
Bytes PngWithExcessData(uint32_t width, uint32_t height, uint32_t copies, bool interlaced = false,
                        std::size_t* rowsEnd = nullptr) {
  const Bytes raw = GreyRows(width, height, interlaced);
  if (rowsEnd != nullptr) {
    *rowsEnd = kPngSignature.size() + 25 + 8 + 2 + 5 + raw.size();
  }
  Bytes stream = StoredZlib(raw);
  stream.resize(stream.size() - 4);            // the checksum moves to the end
  stream[stream.size() - raw.size() - 5] = 0;  // the stored block is no longer the last
  const Bytes zeros = ZlibOfZeros(copies);
  stream.insert(stream.end(), zeros.begin() + 2, zeros.end() - 4);  // without its header
  uint32_t a = 1, b = 0;
  for (const uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const uint64_t excess = uint64_t{copies} * 258 + 1;
  b = static_cast<uint32_t>((b + uint64_t{a} * (excess % 65521)) % 65521);
  PutBigEndian32(stream, b << 16 | a);
  Bytes header = PngHeaderChunk(width, height, 8, 2);
  header.back() = interlaced ? 1 : 0;
  Bytes out = kPngSignature;
  PngChunk(out, "IHDR", header);
  PngChunk(out, "IDAT", stream);
  PngChunk(out, "IEND", {});
  return out;
}

// A 64 x 64 PNG header followed by a chunk that claims `length` bytes while the file ends
// after `present` of them: small to store, and a chunk reader that trusts the length
// allocates for all of it.
Bytes PngWithLongChunk(const char* type, uint32_t length, std::size_t present) {
  Bytes out = kPngSignature;
  PngChunk(out, "IHDR", PngHeaderChunk(64, 64, 8, 2));
  PutBigEndian32(out, length);
  out.insert(out.end(), type, type + 4);
  for (std::size_t i = 0; i < present; ++i) {
    out.push_back(static_cast<uint8_t>(i == 7 ? 0 : 'a' + i % 26));  // a keyword, then text
  }
  return out;
}

// ---- Files and processes.

class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/tarquel-hostile-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path Write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

uint64_t StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::stoull(line.substr(std::string(field).size()));
    }
  }
  return 0;
}

// What a piece of work did in a child process: how it ended and the figure it reported.
struct ChildOutcome {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  uint64_t figure = 0;
};

// Runs work in a forked child that is killed after `seconds`, so that a decoder which blocks
// on a pipe or reads an endless device fails the test instead of hanging it. The child's
// data segment may grow by 4 GiB at most, so an endless read ends in a refusal rather than in
// the machine running out of memory.
ChildOutcome RunInChild(const std::function<uint64_t()>& work, unsigned seconds) {
  int channel[2];
  if (pipe(channel) != 0) {
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    alarm(seconds);
    const uint64_t dataLimit = (StatusKilobytes("VmData:") << 10) + (uint64_t{4} << 30);
    const rlimit data = {dataLimit, dataLimit};
    setrlimit(RLIMIT_DATA, &data);
    const uint64_t figure = work();
    if (write(channel[1], &figure, sizeof figure) != sizeof figure) {
      _exit(3);
    }
    _exit(0);
  }
  close(channel[1]);
  ChildOutcome outcome;
  if (read(channel[0], &outcome.figure, sizeof outcome.figure) != sizeof outcome.figure) {
    outcome.figure = 0;
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.exited = WIFEXITED(status);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

// The most heap a piece of work held at once beyond what was held when it began. Under a
// sanitizer the allocator's own hooks count every block exactly; otherwise the peak
// resident size is taken, with every fresh block filled (M_PERTURB) so that memory the code
// obtains counts even if it never touches it, and with large blocks mapped and unmapped one
// by one so that a block counts only while it is held.
#ifdef TARQUEL_TEST_UNDER_SANITIZER
std::atomic<int64_t> liveHeap{0};
std::atomic<int64_t> peakHeap{0};

void CountAllocation(const volatile void* block, std::size_t size) {
  (void)block;
  const int64_t live = liveHeap += static_cast<int64_t>(size);
  int64_t peak = peakHeap.load();
  while (live > peak && !peakHeap.compare_exchange_weak(peak, live)) {
  }
}

void CountRelease(const volatile void* block) {
  liveHeap -= static_cast<int64_t>(__sanitizer_get_allocated_size(block));
}

uint64_t PeakHeapGrowth(const std::function<void()>& work) {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountRelease) != 0;
  if (!installed) {
    return UINT64_MAX;
  }
  const int64_t baseline = liveHeap.load();
  peakHeap = baseline;
  work();
  return static_cast<uint64_t>(peakHeap.load() - baseline);
}
#else

uint64_t PeakHeapGrowth(const std::function<void()>& work) {
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_PERTURB, 0xA5);
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
  const uint64_t baseline = StatusKilobytes("VmRSS:");
  work();
  return (StatusKilobytes("VmHWM:") - baseline) * 1024;
}
#endif

std::string TooLarge(uint32_t width, uint32_t height) {
  return "image too large: " + std::to_string(width) + " × " + std::to_string(height);
}

// ---- The tests.

struct OversizedRow {
  const char* name;
  Bytes bytes;
  std::string reason;  // empty where a library's own limit may speak first
};

std::vector<OversizedRow> OversizedPictures() {
  return {
      {"png 70000 x 70000", Png(70000, 70000, 8, 2, 1), TooLarge(70000, 70000)},
      {"png 10000 x 10001, one row over", Png(10000, 10001, 8, 0, 1), TooLarge(10000, 10001)},
      {"png 1 x 100000001, past libpng's default limit", Png(1, 100'000'001, 8, 0, 1),
       TooLarge(1, 100'000'001)},
      {"png 2^31-1 square", Png(0x7FFFFFFF, 0x7FFFFFFF, 16, 6, 0),
       TooLarge(0x7FFFFFFF, 0x7FFFFFFF)},
      {"jpeg 65500 x 65500", JpegBomb(65500, 65500), TooLarge(65500, 65500)},
      {"jpeg 65500 x 1527, just over", JpegBomb(65500, 1527), TooLarge(65500, 1527)},
      {"jpeg 65535 x 65535, past libjpeg's own limit", JpegBomb(65535, 65535), ""},
      {"progressive jpeg 65500 x 65500",
       [] {
         Bytes out = JpegHeader(65500, 65500, 1, true);
         JpegScan(out, 1, true, 64);
         return out;
       }(),
       TooLarge(65500, 65500)},
  };
}

TEST(PixelLimit, RefusesPicturesClaimingMoreThanTheLimitFromMemoryAndFromFiles) {
  TemporaryFolder folder;
  for (const OversizedRow& row : OversizedPictures()) {
    const Picture fromMemory = DecodePictureBytes(row.bytes);
    const Picture fromFile = DecodePictureFile(folder.Write("oversized", row.bytes));
    for (const Picture* picture : {&fromMemory, &fromFile}) {
      const char* source = picture == &fromMemory ? "bytes" : "file";
      EXPECT_FALSE(picture->ok()) << row.name << " from " << source;
      EXPECT_EQ(picture->width(), 0) << row.name << " from " << source;
      EXPECT_EQ(picture->height(), 0) << row.name << " from " << source;
      EXPECT_FALSE(picture->error().empty()) << row.name << " from " << source;
      if (!row.reason.empty()) {
        EXPECT_EQ(picture->error(), row.reason) << row.name << " from " << source;
      }
    }
  }
}

TEST(PixelLimit, DecompressionBombsAreRefusedWithoutAllocatingForTheClaimedSize) {
  constexpr uint64_t kMostBytes = 16u << 20;
  for (const OversizedRow& row : OversizedPictures()) {
    const uint64_t growth = PeakHeapGrowth([&] { (void)DecodePictureBytes(row.bytes); });
    EXPECT_LT(growth, kMostBytes) << row.name << " took " << growth << " bytes at its peak";
    std::printf("%s: refused holding %llu KiB at the peak\n", row.name,
                static_cast<unsigned long long>(growth >> 10));
  }
}

// A compressed text chunk that inflates to 100 MB ahead of a small, valid picture: the text
// is skipped unread, and the picture decodes as if it were not there.
TEST(PixelLimit, CompressedTextBombIsDroppedWithoutInflatingIt) {
  const Bytes picture = Png(16, 16, 8, 2, 16);
  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const Bytes zeros = ZlibOfZeros(100'000'000 / 258);
  text.insert(text.end(), zeros.begin(), zeros.end());
  Bytes bomb(picture.begin(), picture.begin() + kPngSignature.size() + 25);  // through IHDR
  PngChunk(bomb, "zTXt", text);
  bomb.insert(bomb.end(), picture.begin() + kPngSignature.size() + 25, picture.end());
  Picture decoded;
  const uint64_t growth = PeakHeapGrowth([&] { decoded = DecodePictureBytes(bomb); });
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.width(), 16);
  EXPECT_LT(growth, uint64_t{16} << 20) << growth << " bytes at the peak";
}

TEST(ScanLimit, ProgressiveJpegWithAThousandScansIsRefused) {
  const Picture many = DecodePictureBytes(ProgressiveJpeg(64, 64, 1, 1000));
  EXPECT_FALSE(many.ok());
  EXPECT_NE(many.error().find("more than 500 scans"), std::string::npos) << many.error();
  EXPECT_EQ(many.width(), 0);
}

// The same stream with a modest number of scans decodes, so the refusal above is the scan
// count's and not a flaw in the hand-made stream.
TEST(ScanLimit, TheSameStreamWithFewScansDecodesToMidGrey) {
  const Picture few = DecodePictureBytes(ProgressiveJpeg(64, 64, 1, 20));
  ASSERT_TRUE(few.ok()) << few.error();
  ASSERT_EQ(few.width(), 64);
  ASSERT_EQ(few.height(), 64);
  Argb pixel = 0;
  ASSERT_TRUE(few.GetPixel(63, 63, pixel));
  EXPECT_EQ(pixel, 0xFF808080u);
}

struct LargePictureRow {
  const char* name;
  Bytes bytes;
};

// Decoding a 2000 x 2000 picture and running both halves of the recognition on it, with the
// final mask and edge map kept as tarquel-scan keeps them, holds at most about 40 bytes per
// pixel at once.
TEST(PeakMemory, DecodeAndAnalysisHoldAtMostFortyBytesPerPixel) {
  constexpr uint32_t kSide = 2000;
  constexpr uint64_t kMostBytes = uint64_t{40} * kSide * kSide;
  TemporaryFolder folder;
  const std::vector<LargePictureRow> rows = {
      {"baseline jpeg, 3 components", BaselineJpeg(kSide, kSide, 3)},
      {"progressive jpeg, 3 components", ProgressiveJpeg(kSide, kSide, 3, 2)},
      {"png rgb 8-bit", Png(kSide, kSide, 8, 2, kSide)},
      {"png rgba 16-bit", Png(kSide, kSide, 16, 6, kSide)},
  };
  for (const LargePictureRow& row : rows) {
    const std::filesystem::path file = folder.Write("large", row.bytes);
    // A fresh child for each picture: the analysis keeps its working planes per thread from
    // one picture to the next, and each picture must pay for them as the first one does.
    const ChildOutcome outcome = RunInChild(
        [&]() -> uint64_t {
          int32_t decodedWidth = 0;
          const uint64_t growth = PeakHeapGrowth([&] {
            const Picture picture = DecodePictureFile(file);
            decodedWidth = picture.width();
            ByteImage mask;
            ByteImage edges;
            (void)AnalyseFire(picture, &mask, &edges);
          });
          return decodedWidth == static_cast<int32_t>(kSide) ? growth : UINT64_MAX;
        },
        300);
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0)
        << row.name << ": signal " << outcome.signal;
    ASSERT_NE(outcome.figure, UINT64_MAX) << row.name << " did not decode at its size";
    std::printf("%s: %.1f bytes per pixel at the peak\n", row.name,
                static_cast<double>(outcome.figure) / (kSide * kSide));
    EXPECT_LE(outcome.figure, kMostBytes)
        << row.name << ": " << outcome.figure / (kSide * kSide) << " bytes per pixel at the peak";
  }
}

struct BrokenRow {
  const char* name;
  Bytes bytes;
  // The whole reason, or the start of it when it ends in ": " (a codec's own text follows).
  std::string reason;
};

// ---- The budget that holds for every file: at most 40 bytes per pixel the header declares,
// and 16 MiB besides, however the file is made (beyond the file's own bytes, which are read
// whole).

uint64_t BudgetFor(uint64_t declaredPixels) {
  return 40 * declaredPixels + (uint64_t{16} << 20);
}

// Decodes bytes in a fresh child and gives the peak heap growth, or UINT64_MAX when the
// outcome was not the expected one: the reason, or a picture of `width` pixels when the
// reason is empty.
uint64_t PeakOfDecodeInChild(const Bytes& bytes, const std::string& reason, int32_t width,
                             std::string* seen) {
  int channel[2];
  if (pipe(channel) != 0) {
    return UINT64_MAX;
  }
  const ChildOutcome outcome = RunInChild(
      [&]() -> uint64_t {
        close(channel[0]);
        Picture picture;
        const uint64_t growth = PeakHeapGrowth([&] { picture = DecodePictureBytes(bytes); });
        const std::string what = picture.ok() ? "decoded" : picture.error();
        (void)!write(channel[1], what.data(), std::min<std::size_t>(what.size(), 200));
        close(channel[1]);
        const bool expected =
            reason.empty() ? picture.ok() && picture.width() == width : picture.error() == reason;
        return expected ? growth : UINT64_MAX;
      },
      120);
  close(channel[1]);
  char text[201] = {};
  const ssize_t count = read(channel[0], text, 200);
  close(channel[0]);
  *seen = count > 0 ? std::string(text, static_cast<std::size_t>(count)) : "no outcome";
  if (!outcome.exited || outcome.exitCode != 0) {
    *seen += " (child ended by signal " + std::to_string(outcome.signal) + ")";
    return UINT64_MAX;
  }
  return outcome.figure;
}

struct BudgetRow {
  const char* name;
  Bytes bytes;
  std::string reason;  // empty: the picture decodes
  uint64_t declaredPixels;
};

void ExpectWithinBudget(const std::vector<BudgetRow>& rows, int32_t width) {
  for (const BudgetRow& row : rows) {
    std::string seen;
    const uint64_t growth = PeakOfDecodeInChild(row.bytes, row.reason, width, &seen);
    ASSERT_NE(growth, UINT64_MAX) << row.name << ": " << seen;
    std::printf("%s: %s, %llu KiB at the peak\n", row.name, seen.c_str(),
                static_cast<unsigned long long>(growth >> 10));
    EXPECT_LE(growth, BudgetFor(row.declaredPixels))
        << row.name << ": " << growth << " bytes at the peak";
  }
}

// An ancillary chunk ahead of the image data that claims 2^31 - 1 bytes (or 100 MB) in a
// file of about 150: the decoder may spend no more on it than the file holds. Chunks the tool
// does not use are not buffered at all, so each is refused as the cut file it is.
TEST(ChunkBudget, AChunkLongerThanTheFileCostsNoMoreThanTheFile) {
  std::vector<BudgetRow> rows;
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf", "iCCP",
                           "prVt" /* a private chunk */}) {
    rows.push_back({type, PngWithLongChunk(type, 0x7FFFFFFF, 100), "truncated PNG data", 64 * 64});
  }
  rows.push_back({"tEXt claiming 100 MB", PngWithLongChunk("tEXt", 100'000'000, 100),
                  "truncated PNG data", 64 * 64});
  Bytes afterImage = Png(64, 64, 8, 2, 64);
  afterImage.resize(afterImage.size() - 12);  // without IEND
  afterImage.insert(afterImage.end(), {0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 'a', 0});
  rows.push_back({"tEXt claiming 2^31 - 1 bytes after the image data", afterImage,
                  "truncated PNG data", 64 * 64});
  ExpectWithinBudget(rows, 64);
}

// The same chunks whole, a megabyte each: skipped, and the picture decodes.
TEST(ChunkBudget, ChunksTheToolDoesNotUseAreSkippedWhole) {
  const Bytes picture = Png(64, 64, 8, 2, 64);
  const std::size_t afterHeader = kPngSignature.size() + 25;
  std::vector<BudgetRow> rows;
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf", "iCCP"}) {
    Bytes body(1 << 20, 'x');
    body[7] = 0;  // the end of a keyword
    Bytes png(picture.begin(), picture.begin() + afterHeader);
    PngChunk(png, type, body);
    png.insert(png.end(), picture.begin() + afterHeader, picture.end());
    rows.push_back({type, png, "", 64 * 64});
  }
  ExpectWithinBudget(rows, 64);
  for (const BudgetRow& row : rows) {
    const Picture decoded = DecodePictureBytes(row.bytes);
    Argb pixel = 0;
    ASSERT_TRUE(decoded.GetPixel(63, 63, pixel)) << row.name << ": " << decoded.error();
    EXPECT_EQ(pixel, 0xFF808080u) << row.name;
  }
}

// Pictures, plain and interlaced, whose zlib stream runs on for 258 MB more (a 1.6 MB file):
// each decodes, and the decoder stops reading where the last row is complete instead of
// inflating the rest, so the work follows the picture and not the file.
TEST(ExcessData, PngDecodingStopsOnceTheLastRowIsComplete) {
  struct Row {
    const char* name;
    uint32_t width, height;
    bool interlaced;
  };
  // 61 x 63 interlaced: the last row is in no row of the last pass, so the final read is
  // asked for on a row that holds no data.
  const Row rows[] = {{"64 x 64", 64, 64, false},
                      {"64 x 64, Adam7", 64, 64, true},
                      {"61 x 63, Adam7", 61, 63, true}};
  for (const Row& row : rows) {
    std::size_t rowsEnd = 0;
    const Bytes png = PngWithExcessData(row.width, row.height, 1'000'000, row.interlaced, &rowsEnd);
    ASSERT_GT(png.size(), rowsEnd + (1u << 20));
    PngDecodeWork work;
    const Picture picture = DecodePngBytes(png, &work);
    ASSERT_TRUE(picture.ok()) << row.name << ": " << picture.error();
    ASSERT_EQ(picture.width(), static_cast<int32_t>(row.width)) << row.name;
    ASSERT_EQ(picture.height(), static_cast<int32_t>(row.height)) << row.name;
    for (int32_t y = 0; y < picture.height(); ++y) {
      for (int32_t x = 0; x < picture.width(); ++x) {
        Argb pixel = 0;
        ASSERT_TRUE(picture.GetPixel(x, y, pixel));
        ASSERT_EQ(pixel, 0xFF808080u) << row.name << " at " << x << ", " << y;
      }
    }
    std::printf("%s: libpng read %zu of %zu bytes\n", row.name, work.bytesRead, png.size());
    EXPECT_LT(work.bytesRead, rowsEnd + 64 * 1024) << row.name << ": the excess was read";
    EXPECT_GE(work.bytesRead, rowsEnd) << row.name << ": the rows were not all read";
    ExpectWithinBudget({{row.name, png, "", uint64_t{row.width} * row.height}},
                       static_cast<int32_t>(row.width));
  }
}

// Stopping early does not stop checking: the rest of the file is walked, without inflating,
// for a cut, a broken checksum of a critical chunk and a missing end chunk.
TEST(ExcessData, TheRestOfThePngIsStillCheckedWithoutInflatingIt) {
  const Bytes png = PngWithExcessData(64, 64, 100'000);
  const std::size_t idatCrc = png.size() - 12 - 4;
  Bytes badCrc = png;
  badCrc[idatCrc] ^= 0x01;
  Bytes noEnd(png.begin(), png.end() - 12);
  Bytes cutInExcess(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  Bytes extraIdat(png.begin(), png.end() - 12);
  PngChunk(extraIdat, "IDAT", Bytes(1000, 0x55));
  PngChunk(extraIdat, "tEXt", {'k', 0, 'v'});
  PngChunk(extraIdat, "IEND", {});
  Bytes secondHeader(png.begin(), png.end() - 12);
  PngChunk(secondHeader, "IHDR", PngHeaderChunk(64, 64, 8, 2));
  PngChunk(secondHeader, "IEND", {});
  Bytes badName(png.begin(), png.end() - 12);
  PngChunk(badName,
           "IE\x01"
           "D",
           {});
  Bytes textFirst = kPngSignature;
  PngChunk(textFirst, "tEXt", {'k', 0, 'v'});
  textFirst.insert(textFirst.end(), png.begin() + 8, png.end());
  const std::vector<BrokenRow> rows = {
      {"intact", png, ""},
      {"a second header after the image", secondHeader, "corrupt PNG data: IHDR: out of place"},
      {"a chunk name that is not letters after the image", badName,
       "corrupt PNG data: IE[01]D: invalid chunk type"},
      {"a text chunk, which is skipped unread, before the header", textFirst,
       "corrupt PNG data: tEXt: missing IHDR"},
      {"the last image data chunk's checksum broken", badCrc, "corrupt PNG data: IDAT: CRC error"},
      {"no end chunk", noEnd, "truncated PNG data"},
      {"cut inside the excess", cutInExcess, "truncated PNG data"},
      {"another image data chunk and a text after the stream", extraIdat, ""},
  };
  for (const BrokenRow& row : rows) {
    PngDecodeWork work;
    const Picture picture = DecodePngBytes(row.bytes, &work);
    EXPECT_EQ(picture.error(), row.reason) << row.name;
    EXPECT_LT(work.bytesRead, std::size_t{64 * 1024}) << row.name;
  }
}

// Frames that are valid JPEG but that this build of libjpeg cannot decode are named as such,
// before anything is allocated for them; beside each, the same stream without the feature
// decodes, so the refusal is the feature's.
TEST(UnsupportedJpeg, ValidFramesThisBuildCannotDecodeAreNamed) {
  auto frame = [](uint8_t marker, uint8_t precision, std::vector<uint8_t> factors) {
    return JpegFrame{std::move(factors), marker, precision};
  };
  Bytes numberOfLines = JpegHeader(64, 0, PlainFrame(1, false));
  JpegScan(numberOfLines, 1, false, BlocksOf(64, 64, 1));
  numberOfLines.insert(numberOfLines.end(), {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x40, 0xFF, 0xD9});
  Bytes noComponents = JpegHeader(64, 64, frame(0xC0, 8, {}));
  JpegScan(noComponents, 0, false, 0);
  noComponents.insert(noComponents.end(), {0xFF, 0xD9});
  const std::vector<BrokenRow> rows = {
      {"12-bit, extended", SampledJpeg(64, 64, frame(0xC1, 12, {0x11})),
       "unsupported JPEG: 12-bit samples"},
      {"12-bit, progressive", SampledJpeg(64, 64, frame(0xC2, 12, {0x22, 0x11, 0x11})),
       "unsupported JPEG: 12-bit samples"},
      {"8-bit, extended", SampledJpeg(64, 64, frame(0xC1, 8, {0x11})), ""},
      {"lossless", SampledJpeg(64, 64, frame(0xC3, 8, {0x11})),
       "unsupported JPEG: lossless coding"},
      {"lossless, 16-bit", SampledJpeg(64, 64, frame(0xC3, 16, {0x11})),
       "unsupported JPEG: lossless coding"},
      {"lossless, arithmetic", SampledJpeg(64, 64, frame(0xCB, 8, {0x11})),
       "unsupported JPEG: lossless coding"},
      {"lossless, hierarchical", SampledJpeg(64, 64, frame(0xC7, 8, {0x11})),
       "unsupported JPEG: lossless coding"},
      {"hierarchical", SampledJpeg(64, 64, frame(0xC5, 8, {0x11})),
       "unsupported JPEG: hierarchical coding"},
      {"height set by a DNL marker", numberOfLines, "unsupported JPEG: height set by a DNL marker"},
      {"height 64 in the frame", BaselineJpeg(64, 64, 1), ""},
      {"65501 wide", BaselineJpeg(65501, 8, 1),
       "unsupported JPEG: wider or taller than 65500 pixels"},
      {"65501 tall", BaselineJpeg(8, 65501, 1),
       "unsupported JPEG: wider or taller than 65500 pixels"},
      {"65535 x 65535", BaselineJpeg(65535, 65535, 1),
       "unsupported JPEG: wider or taller than 65500 pixels"},
      {"65500 wide", BaselineJpeg(65500, 8, 1), ""},
      {"no components", noComponents, "unsupported JPEG: no colour components"},
      {"2 components", SampledJpeg(64, 64, frame(0xC0, 8, {0x11, 0x11})),
       "unsupported JPEG: 2 or more than 4 colour components"},
      {"5 components", SampledJpeg(64, 64, frame(0xC0, 8, {0x11, 0x11, 0x11, 0x11, 0x11})),
       "unsupported JPEG: 2 or more than 4 colour components"},
      {"4 components", SampledJpeg(64, 64, frame(0xC0, 8, {0x11, 0x11, 0x11, 0x11})), ""},
  };
  for (const BrokenRow& row : rows) {
    const Picture picture = DecodePictureBytes(row.bytes);
    EXPECT_EQ(picture.error(), row.reason) << row.name;
    if (!row.reason.empty()) {
      EXPECT_EQ(picture.pixels(), nullptr) << row.name;
      std::string seen;
      const uint64_t growth = PeakOfDecodeInChild(row.bytes, row.reason, 0, &seen);
      EXPECT_LT(growth, uint64_t{1} << 20)
          << row.name << ": " << seen << ", " << growth << " bytes at the peak";
    }
  }
}

// Every sampling layout libjpeg decodes, at a megapixel or more and as a strip and a column
// at libjpeg's widest, baseline and progressive: within the budget of the declared pixels.
TEST(PeakMemory, EverySamplingLayoutDecodesWithinTheBudget) {
  struct Layout {
    const char* name;
    std::vector<uint8_t> factors;
  };
  const Layout layouts[] = {
      {"luma 1 x 4", {0x14, 0x11, 0x11}},
      {"luma 3 x 1", {0x31, 0x11, 0x11}},
      {"luma 4 x 2", {0x42, 0x11, 0x11}},
      {"luma 1 x 1, chroma 2 x 2", {0x11, 0x22, 0x22}},
      {"luma 2 x 2, Cb 1 x 1, Cr 2 x 1", {0x22, 0x11, 0x21}},
      {"4:2:0", {0x22, 0x11, 0x11}},
      {"CMYK, C 1 x 4", {0x14, 0x11, 0x11, 0x11}},
  };
  struct Shape {
    uint32_t width, height;
  };
  const Shape shapes[] = {{1200, 1000}, {65500, 16}, {16, 65500}};
  for (const Layout& layout : layouts) {
    for (const Shape& shape : shapes) {
      for (const bool progressive : {false, true}) {
        const JpegFrame frame = {layout.factors, static_cast<uint8_t>(progressive ? 0xC2 : 0xC0)};
        Bytes jpeg = JpegHeader(shape.width, shape.height, frame);
        const int components = static_cast<int>(layout.factors.size());
        JpegScan(jpeg, components, progressive, BlocksOf(shape.width, shape.height, frame));
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        const std::string name = std::string(layout.name) + ", " + std::to_string(shape.width) +
                                 " x " + std::to_string(shape.height) +
                                 (progressive ? ", progressive" : "");
        std::vector<BudgetRow> row;
        row.push_back({name.c_str(), std::move(jpeg), "", uint64_t{shape.width} * shape.height});
        ExpectWithinBudget(row, static_cast<int32_t>(shape.width));
      }
    }
  }
}

TEST(BrokenFiles, AreRefusedWithAReasonAndNoPixels) {
  Bytes badCrc = Png(4, 4, 8, 2, 4);
  badCrc[kPngSignature.size() + 8 + 13] ^= 0xFF;  // the header chunk's checksum
  Bytes noImageData = kPngSignature;
  PngChunk(noImageData, "IHDR", PngHeaderChunk(4, 4, 8, 2));
  PngChunk(noImageData, "IEND", {});
  Bytes jpegWithoutScan = JpegHeader(16, 16, 3, false);
  jpegWithoutScan.insert(jpegWithoutScan.end(), {0xFF, 0xD9});
  const Bytes jpeg = BaselineJpeg(64, 64, 3);
  const Bytes png = Png(16, 16, 8, 6, 16);
  const std::vector<BrokenRow> rows = {
      {"empty", {}, "empty file"},
      {"one byte", {0xFF}, "not an image"},
      {"jpeg start marker only", {0xFF, 0xD8}, "not an image"},
      {"jpeg cut inside its frame header", Bytes(jpeg.begin(), jpeg.begin() + 80),
       "truncated JPEG data"},
      {"jpeg cut inside its scan", Bytes(jpeg.begin(), jpeg.end() - 20), "truncated JPEG data"},
      {"jpeg without a scan", jpegWithoutScan, "corrupt JPEG data: "},
      {"jpeg of width 0", BaselineJpeg(0, 16, 3), "corrupt JPEG data: "},
      {"jpeg of height 0", BaselineJpeg(16, 0, 3), "corrupt JPEG data: "},
      {"png signature only", kPngSignature, "truncated PNG data"},
      {"png with a broken header checksum", badCrc, "corrupt PNG data: "},
      {"png without image data", noImageData, "corrupt PNG data: "},
      {"png cut inside its image data", Bytes(png.begin(), png.end() - 400), "truncated PNG data"},
      {"png of width 0", Png(0, 4, 8, 2, 4), "corrupt PNG data: "},
      {"png of bit depth 3", Png(4, 4, 3, 0, 4), "corrupt PNG data: "},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an image"},
  };
  for (const BrokenRow& row : rows) {
    const Picture picture = DecodePictureBytes(row.bytes);
    EXPECT_FALSE(picture.ok()) << row.name;
    if (row.reason.ends_with(": ")) {
      EXPECT_TRUE(picture.error().starts_with(row.reason)) << row.name << ": " << picture.error();
      EXPECT_GT(picture.error().size(), row.reason.size()) << row.name;
    } else {
      EXPECT_EQ(picture.error(), row.reason) << row.name;
    }
    EXPECT_EQ(picture.width(), 0) << row.name;
    EXPECT_EQ(picture.height(), 0) << row.name;
    EXPECT_EQ(picture.pixels(), nullptr) << row.name;
  }
}

TEST(SpecialFiles, MissingVanishedAndDirectoryPathsAreRefusedByName) {
  TemporaryFolder folder;
  const std::filesystem::path vanished = folder.Write("vanished.jpg", BaselineJpeg(8, 8, 3));
  std::filesystem::remove(vanished);  // listed a moment ago, gone when opened
  std::filesystem::create_directory(folder.path() / "folder.jpg");
  EXPECT_EQ(DecodePictureFile(folder.path() / "never-there.jpg").error(), "file not found");
  EXPECT_EQ(DecodePictureFile(vanished).error(), "file not found");
  EXPECT_EQ(DecodePictureFile(folder.path() / "folder.jpg").error(), "is a directory");
}

// Permission bits do not bind root, so as root the decoding runs in a child that has become
// nobody; the test is skipped only where that is impossible.
TEST(SpecialFiles, AnUnreadableFileIsRefusedAsPermissionDenied) {
  constexpr uint64_t kCannotDropRoot = 2;
  TemporaryFolder folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
  const std::filesystem::path file = folder.Write("locked.jpg", BaselineJpeg(8, 8, 3));
  std::filesystem::permissions(file, std::filesystem::perms::none);
  const ChildOutcome outcome = RunInChild(
      [&]() -> uint64_t {
        constexpr uid_t kNobody = 65534;
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
          return kCannotDropRoot;
        }
        const std::string reason = DecodePictureFile(file).error();
        std::fprintf(stderr, "decoding %s as uid %d: %s\n", file.c_str(),
                     static_cast<int>(geteuid()), reason.c_str());
        return reason == "permission denied" ? 1 : 0;
      },
      20);
  if (outcome.figure == kCannotDropRoot) {
    GTEST_SKIP() << "running as root, and unable to become an unprivileged user";
  }
  EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.figure, 1u);
}

// A pipe without a writer, an endless device and an endless random stream named like
// pictures: each must come back refused, within the child's time limit.
TEST(SpecialFiles, PipesAndDevicesAreRefusedWithoutHanging) {
  TemporaryFolder folder;
  const std::filesystem::path fifo = folder.path() / "pipe.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder.path() / "zero.jpg");
  std::filesystem::create_symlink("/dev/urandom", folder.path() / "random.png");
  for (const char* name : {"pipe.jpg", "zero.jpg", "random.png"}) {
    const std::filesystem::path path = folder.path() / name;
    const ChildOutcome outcome = RunInChild(
        [&] {
          const Picture picture = DecodePictureFile(path);
          return static_cast<uint64_t>(!picture.ok() && !picture.error().empty() ? 1 : 0);
        },
        20);
    EXPECT_TRUE(outcome.exited) << name << " ended by signal " << outcome.signal
                                << (outcome.signal == SIGALRM ? " (it hung)" : "");
    EXPECT_EQ(outcome.figure, 1u) << name << " was not refused";
  }
}

}  // namespace
}  // namespace tarquel
