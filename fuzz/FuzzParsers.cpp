// fuzz_parsers: the tool's own parsers of outside text and bytes. The first byte picks one:
//   0  a summary record line (records/SummaryRecord.h): what parses writes back as it read;
//   1  a stored analysis (store/StoredAnalysis.h): what parses is the evidence's own verdicts
//      and writes back to text that parses to the same;
//   2  a picture's header (platform/PictureProbe.h): the size the probe reads is the size the
//      decoder decodes, so the memory gate never reserves for another picture than it gets;
//   3  a shard output for the merge (cluster/MergeRun.h), before the first NUL byte, and the
//      summary beside it, after: the merge accepts or refuses it with a message, and merging
//      what it wrote again gives the same bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "cluster/MergeRun.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Picture.h"
#include "platform/PictureProbe.h"
#include "records/SummaryRecord.h"
#include "store/StoredAnalysis.h"

namespace tarquel::fuzz {
namespace {

namespace fs = std::filesystem;

void CheckSummary(std::string_view text) {
  bool isSummary = false;
  std::string error;
  const std::optional<records::SummaryRecord> summary =
      records::ParseSummaryLine(text, isSummary, error);
  TARQUEL_FUZZ_CHECK(!summary || isSummary, "a parsed summary is a summary");
  TARQUEL_FUZZ_CHECK(summary || !isSummary || !error.empty(), "a refused summary says why");
  if (!summary) {
    return;
  }
  TARQUEL_FUZZ_CHECK(summary->shard >= 1 && summary->shard <= summary->of, "the shard is a share");
  std::string line = records::FormatSummaryLine(*summary);
  line.pop_back();
  bool again = false;
  const std::optional<records::SummaryRecord> back = records::ParseSummaryLine(line, again, error);
  TARQUEL_FUZZ_CHECK(back && records::FormatSummaryLine(*back) == line + "\n",
                     "a summary reads back as it was written");
}

void CheckStoredAnalysis(std::string_view text) {
  const std::optional<FireAnalysis> analysis = store::ParseStoredAnalysis(text);
  if (!analysis) {
    TARQUEL_FUZZ_CHECK(true, "a damaged row is refused");
    return;
  }
  TARQUEL_FUZZ_CHECK(analysis->color == analysis->colorEvidence.Verdict(),
                     "the colour verdict is the evidence's");
  TARQUEL_FUZZ_CHECK(analysis->shape == analysis->shapeEvidence.Verdict(),
                     "the shape verdict is the evidence's");
  const std::string written = store::StoredAnalysisText(*analysis);
  const std::optional<FireAnalysis> back = store::ParseStoredAnalysis(written);
  TARQUEL_FUZZ_CHECK(back && store::StoredAnalysisText(*back) == written,
                     "a stored analysis reads back as it was written");
}

void CheckPictureHeader(std::span<const uint8_t> bytes) {
  const PictureHeader header = ReadPictureHeader(bytes);
  TARQUEL_FUZZ_CHECK(header.kind == PictureKindOf(bytes),
                     "the probe and the decoder agree on the kind");
  const Picture picture = DecodePictureBytes(bytes);
  if (picture.ok()) {
    TARQUEL_FUZZ_CHECK(header.DeclaredPixels().has_value(), "a decoded picture declared its size");
    TARQUEL_FUZZ_CHECK(header.width == static_cast<uint32_t>(picture.width()) &&
                           header.height == static_cast<uint32_t>(picture.height()),
                       "the declared size is the decoded size");
  } else {
    TARQUEL_FUZZ_CHECK(header.kind != PictureKind::kNone || picture.error() == "not an image" ||
                           picture.error() == "empty file",
                       "bytes of no kind are not an image");
  }
}

// A scratch folder of the process, made once and emptied for each input.
const fs::path& Scratch() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "tarquel-fuzz-merge-XXXXXX").string();
    return fs::path(::mkdtemp(name.data()));
  }();
  return folder;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Merges the one shard at path into output; the exit status.
int Merge(const fs::path& path, const fs::path& output, std::FILE* messages) {
  cluster::MergeOptions options;
  options.shards = {path.string()};
  options.outputPath = output.string();
  options.bufferSize = 256;  // small, so that the spilled runs are walked too
  return cluster::MergeShards(options, nullptr, util::Messages(messages, "fuzz_parsers"));
}

void CheckMerge(std::string_view text) {
  const std::size_t nul = text.find('\0');
  const std::string_view shard = text.substr(0, nul);
  const std::string_view summary = nul == std::string_view::npos ? "" : text.substr(nul + 1);
  const fs::path& folder = Scratch();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    fs::remove(entry.path(), ignored);
  }
  WriteFile(folder / "shard", shard);
  WriteFile(folder / "shard.summary.json", summary);
  std::FILE* messages = std::tmpfile();
  const int status = Merge(folder / "shard", folder / "merged", messages);
  const long said = std::ftell(messages);
  TARQUEL_FUZZ_CHECK(status == 0 || status == 1, "the merge accepts or refuses");
  TARQUEL_FUZZ_CHECK((status == 0) == (said == 0), "a refusal, and only a refusal, says why");
  TARQUEL_FUZZ_CHECK((status == 0) == fs::exists(folder / "merged"), "a refusal writes nothing");
  if (status == 0) {
    fs::rename(folder / "merged", folder / "again", ignored);
    fs::rename(folder / "merged.summary.json", folder / "again.summary.json", ignored);
    const int second = Merge(folder / "again", folder / "merged", messages);
    TARQUEL_FUZZ_CHECK(second == 0, "a merged output merges again");
    TARQUEL_FUZZ_CHECK(ReadFile(folder / "merged") == ReadFile(folder / "again"),
                       "merging a merged output changes nothing");
  }
  std::fclose(messages);
}

}  // namespace

int FuzzParsersInput(const uint8_t* data, std::size_t size) {
  if (size == 0) {
    TARQUEL_FUZZ_CHECK(true, "no input");
    return 0;
  }
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 4) {
    case 0:
      CheckSummary(text);
      break;
    case 1:
      CheckStoredAnalysis(text);
      break;
    case 2:
      CheckPictureHeader(rest);
      break;
    default:
      CheckMerge(text);
      break;
  }
  return 0;
}

}  // namespace tarquel::fuzz
