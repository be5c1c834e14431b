#pragma once
// What the tests of tarquel-scan's layers share: a scratch folder, pictures written to it, and the
// real binary run with its streams captured.

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Argb.h"

namespace tarquel::scan::testing {

namespace fs = std::filesystem;

inline constexpr Argb kBlack = 0xFF000000u;
inline constexpr Argb kFire = 0xFFFFE696u;  // (255, 230, 150)
inline constexpr Argb kBlue = 0xFF2850FFu;  // (40, 80, 255): grey enough for edges, never fire

using Painter = std::function<Argb(int32_t x, int32_t y)>;

// A flame-shaped trapezoid on black in a 100 x 100 picture: 20 wide at row 15, 90 wide at its
// base on row 98, so wide at the bottom and narrow at the top.
inline Painter Flame(Argb colour) {
  return [colour](int32_t x, int32_t y) {
    if (y < 15 || y > 98) {
      return kBlack;
    }
    const double t = (y - 15) / 83.0;
    return x >= 40 - 35 * t && x <= 60 + 35 * t ? colour : kBlack;
  };
}

// A soft diagonal ramp: neither fire-coloured nor flame-shaped.
inline Painter Ramp() {
  return [](int32_t x, int32_t y) {
    const auto level = static_cast<uint32_t>((x + y) % 256);
    return MakeArgb(255, level, level / 2, 255 - level);
  };
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string name = (fs::temp_directory_path() / "tarquel-scan-test-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = name;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The scratch folder joined with relative, as a byte string.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void MakeParentFolders(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  MakeParentFolders(path);
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline std::vector<uint8_t> PaintRgb(int32_t width, int32_t height, const Painter& paint) {
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Argb pixel = paint(x, y);
      uint8_t* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      out[0] = static_cast<uint8_t>(RedOf(pixel));
      out[1] = static_cast<uint8_t>(GreenOf(pixel));
      out[2] = static_cast<uint8_t>(BlueOf(pixel));
    }
  }
  return rgb;
}

inline void WritePng(const std::string& path, const Painter& paint, int32_t width = 100,
                     int32_t height = 100) {
  MakeParentFolders(path);
  const std::vector<uint8_t> rgb = PaintRgb(width, height, paint);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error("cannot write test PNG " + path);
  }
}

inline void WriteJpeg(const std::string& path, const Painter& paint, int32_t width = 64,
                      int32_t height = 48) {
  MakeParentFolders(path);
  const std::vector<uint8_t> rgb = PaintRgb(width, height, paint);
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size,
                                 TJSAMP_444, 95, 0);
  tjDestroy(compressor);
  if (status != 0) {
    throw std::runtime_error("cannot encode test JPEG " + path);
  }
  WriteBytes(path, std::string(reinterpret_cast<const char*>(jpeg), size));
  tjFree(jpeg);
}

// A greyscale PNG read back as 8-bit samples (a 1-bit sample of 1 as 255); gray says whether
// the file really is one grey channel.
struct GreyPng {
  bool gray = false;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bytes;
};

inline GreyPng ReadGreyPng(const std::string& path) {
  GreyPng result;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return result;
  }
  result.gray = image.format == PNG_FORMAT_GRAY;
  image.format = PNG_FORMAT_GRAY;
  result.width = static_cast<int32_t>(image.width);
  result.height = static_cast<int32_t>(image.height);
  result.bytes.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.bytes.data(), 0, nullptr)) {
    result.bytes.clear();
  }
  return result;
}

#ifdef TARQUEL_SCAN_PATH
struct ToolRun {
  int status = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
  // The peak resident size of the tool, and of any child it waited for, in KiB (ru_maxrss).
  long peakKilobytes = 0;
};

// Where the tool's standard output goes: a file the test reads back, a pipe whose reader is
// already gone, or nowhere at all (descriptor 1 closed, as `>&-` leaves it).
enum class StandardOutput { kCaptured, kBrokenPipe, kClosed };

struct ToolSetup {
  std::vector<std::string> args;
  std::string input;  // standard input
  StandardOutput output = StandardOutput::kCaptured;
  bool onOneCpu = false;  // run with an affinity mask of CPU 0 alone, as `taskset -c 0` does
  // When not 0, the largest file the tool may write (RLIMIT_FSIZE, SIGXFSZ ignored): a write
  // beyond it fails with EFBIG, as on a disk that fills up. Its captured output counts too.
  uint64_t fileSizeLimit = 0;
  // When not 0, the tool is killed by SIGALRM after this many seconds (status 128 + 14), so
  // that a tool that should have stopped but runs on fails the test instead of hanging it.
  unsigned timeLimitSeconds = 0;
  std::string workingFolder = {};  // where the tool runs; empty: the test's own
};

inline ToolRun RunTool(const ToolSetup& setup) {
  const ScratchFolder streams;
  const std::string inPath = streams / "in";
  const std::string outPath = streams / "out";
  const std::string errPath = streams / "err";
  WriteBytes(inPath, setup.input);
  int pipeEnds[2] = {-1, -1};
  if (setup.output == StandardOutput::kBrokenPipe) {
    if (::pipe(pipeEnds) != 0) {
      throw std::runtime_error("pipe failed");
    }
    ::close(pipeEnds[0]);
  }
  std::vector<char*> argv;
  std::string program = TARQUEL_SCAN_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = setup.args;
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    ::dup2(in, 0);
    ::dup2(err, 2);
    switch (setup.output) {
      case StandardOutput::kCaptured:
        ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT, 0600), 1);
        break;
      case StandardOutput::kBrokenPipe:
        ::dup2(pipeEnds[1], 1);
        break;
      case StandardOutput::kClosed:
        ::close(1);
        break;
    }
    if (setup.onOneCpu) {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      CPU_SET(0, &mask);
      if (::sched_setaffinity(0, sizeof mask, &mask) != 0) {
        ::_exit(126);
      }
    }
    if (setup.fileSizeLimit != 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(126);
      }
    }
    if (setup.timeLimitSeconds != 0) {
      ::alarm(setup.timeLimitSeconds);
    }
    if (!setup.workingFolder.empty() && ::chdir(setup.workingFolder.c_str()) != 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (setup.output == StandardOutput::kBrokenPipe) {
    ::close(pipeEnds[1]);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKilobytes = usage.ru_maxrss;
  run.out = ReadBytes(outPath);
  run.err = ReadBytes(errPath);
  return run;
}

// Runs tarquel-scan with args, standard input read from input, standard output and error
// captured. With closedOutput, standard output is a pipe whose reader is already gone.
inline ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "",
                       bool closedOutput = false) {
  ToolSetup setup;
  setup.args = args;
  setup.input = input;
  setup.output = closedOutput ? StandardOutput::kBrokenPipe : StandardOutput::kCaptured;
  return RunTool(setup);
}

// Starts tarquel-scan with args and returns at once, its output thrown away: for tests that
// stop it halfway. WaitForExit reaps it.
inline pid_t StartQuietScan(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::string program = TARQUEL_SCAN_PATH;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

// The exit status of a child, or 128 + the signal that ended it.
inline int WaitForExit(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs tarquel-scan with standard output on a terminal (a pseudo-terminal in raw mode, so that
// the bytes read are the bytes written); what the terminal received.
inline std::string OnATerminal(const std::vector<std::string>& args) {
  int terminal = -1;
  int side = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&terminal, &side, nullptr, &raw, nullptr) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  std::vector<std::string> copies = args;
  copies.insert(copies.begin(), TARQUEL_SCAN_PATH);
  std::vector<char*> argv;
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(side, 1);
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(side);
  std::string shown;
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    char buffer[4096];
    if (::poll(&ready, 1, 20'000) <= 0) {
      break;
    }
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got <= 0) {
      break;  // EIO once the child has gone
    }
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  ::waitpid(child, nullptr, 0);
  ::close(terminal);
  return shown;
}

#endif  // TARQUEL_SCAN_PATH

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tarquel::scan::testing
