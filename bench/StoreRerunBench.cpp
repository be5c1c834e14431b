// A rerun over many unchanged files with --store: how many files a second the store answers,
// the whole run included (gathering, stat, lookup, formatting), and the store's size per row.
//   store-rerun [--files N] [benchmark flags]

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/ScanOptions.h"
#include "cli/ScanRun.h"
#include "export/PngWriter.h"
#include "util/Messages.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string folder;
  std::string store;
  int files = 10'000;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// files distinct 16 x 16 grey PNGs: each holds its own number in its first bytes.
void WritePictures(const std::string& folder, int files) {
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    tarquel::ByteImage image(16, 16);
    for (std::size_t b = 0; b < image.bytes.size(); ++b) {
      image.bytes[b] = static_cast<uint8_t>((b * 7 + static_cast<std::size_t>(i)) & 0xFF);
    }
    image.bytes[0] = static_cast<uint8_t>(i & 0xFF);
    image.bytes[1] = static_cast<uint8_t>((i >> 8) & 0xFF);
    image.bytes[2] = static_cast<uint8_t>((i >> 16) & 0xFF);
    char name[32];
    std::snprintf(name, sizeof name, "/p%06d.png", i);
    if (!tarquel::exports::WriteGreyPng(folder + name, image).empty()) {
      std::abort();
    }
  }
}

int Scan(const Fixture& fixture, unsigned jobs) {
  tarquel::scan::ScanOptions options;
  options.paths = {fixture.folder};
  options.format = tarquel::records::RecordFormat::kJson;
  options.store = tarquel::store::StoreOptions{fixture.store};
  options.quiet = true;
  options.jobs = jobs;
  std::FILE* sink = std::fopen("/dev/null", "w");
  const int status =
      tarquel::scan::RunScan(options, sink, tarquel::util::Messages(stderr, "store-rerun"));
  std::fclose(sink);
  return status;
}

void BM_StoreRerun(benchmark::State& state) {
  const Fixture& fixture = TheFixture();
  const auto jobs = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    if (Scan(fixture, jobs) != 0) {
      state.SkipWithError("the rerun failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * fixture.files);
  state.counters["bytes_per_row"] =
      static_cast<double>(fs::file_size(fixture.store)) / fixture.files;
}
BENCHMARK(BM_StoreRerun)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Fixture& fixture = TheFixture();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0) {
      fixture.files = std::atoi(argv[i + 1]);
      std::memmove(argv + i, argv + i + 2, sizeof(char*) * static_cast<std::size_t>(argc - i - 1));
      argc -= 2;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  char work[] = "/tmp/tarquel-store-bench-XXXXXX";
  if (::mkdtemp(work) == nullptr) {
    return 1;
  }
  fixture.folder = std::string(work) + "/pictures";
  fixture.store = std::string(work) + "/results.db";
  WritePictures(fixture.folder, fixture.files);
  // The first run analyses and stores every picture; the benchmark then times the reruns.
  // The files are left alone for longer than the racy window, so no rerun hashes them.
  if (Scan(fixture, 4) != 0) {
    return 1;
  }
  std::fprintf(stderr, "store-rerun: %d files stored; waiting out the racy window\n",
               fixture.files);
  ::sleep(3);
  if (Scan(fixture, 4) != 0) {  // rows rewritten after the window, now outside it
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(work);
  return 0;
}
