#include "cluster/MergeRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "export/AtomicOutput.h"
#include "records/OutputFormats.h"
#include "records/SummaryRecord.h"
#include "util/ExitStatus.h"
#include "util/TextEscape.h"

namespace tarquel::cluster {

using exports::AtomicOutput;
using exports::IsTemporaryOutputName;
using records::FormatSummaryLine;
using records::ParseSummaryLine;
using records::SummaryRecord;

namespace {

enum class ShardFormat { kUnknown, kJson, kCsv };

// One record on its way through the merge: the path it is sorted by, its bytes as written
// (line feed included) and the shard file it came from.
struct Entry {
  std::string key;
  std::string bytes;
  uint32_t origin = 0;
};

bool EntryBefore(const Entry& a, const Entry& b) {
  const int order = a.key.compare(b.key);  // bytes compared as unsigned, as std::string does
  return order != 0 ? order < 0 : a.origin < b.origin;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

bool WriteAll(std::FILE* file, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

bool WriteEntry(std::FILE* file, const Entry& entry) {
  const uint64_t keySize = entry.key.size();
  const uint64_t bytesSize = entry.bytes.size();
  return WriteAll(file, &keySize, sizeof keySize) && WriteAll(file, &bytesSize, sizeof bytesSize) &&
         WriteAll(file, &entry.origin, sizeof entry.origin) &&
         WriteAll(file, entry.key.data(), entry.key.size()) &&
         WriteAll(file, entry.bytes.data(), entry.bytes.size());
}

bool ReadEntry(std::FILE* file, Entry& entry) {
  uint64_t keySize = 0;
  uint64_t bytesSize = 0;
  if (std::fread(&keySize, sizeof keySize, 1, file) != 1 ||
      std::fread(&bytesSize, sizeof bytesSize, 1, file) != 1 ||
      std::fread(&entry.origin, sizeof entry.origin, 1, file) != 1) {
    return false;
  }
  entry.key.resize(keySize);
  entry.bytes.resize(bytesSize);
  return (keySize == 0 || std::fread(entry.key.data(), 1, keySize, file) == keySize) &&
         (bytesSize == 0 || std::fread(entry.bytes.data(), 1, bytesSize, file) == bytesSize);
}

// Sorts any number of entries in bounded memory: entries gather up to the budget, are sorted
// and spilled to an unnamed temporary file, and the spilled runs are merged at the end.
class ExternalSorter {
 public:
  explicit ExternalSorter(std::size_t budget) : budget_(budget) {}

  bool Add(Entry entry, std::string& error) {
    held_ += entry.key.size() + entry.bytes.size() + sizeof(Entry);
    buffer_.push_back(std::move(entry));
    return held_ < budget_ || Spill(error);
  }

  // Calls visit(entry) for every entry in order of key, then of origin; stops when visit
  // returns false. False with error set when a temporary file fails.
  template <typename Visit>
  bool Drain(Visit visit, std::string& error) {
    if (runs_.empty()) {
      std::sort(buffer_.begin(), buffer_.end(), EntryBefore);
      for (const Entry& entry : buffer_) {
        if (!visit(entry)) {
          return true;
        }
      }
      return true;
    }
    if (!buffer_.empty() && !Spill(error)) {
      return false;
    }
    std::vector<Entry> heads(runs_.size());
    const auto later = [&](std::size_t a, std::size_t b) {
      return EntryBefore(heads[b], heads[a]);
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> queue(later);
    for (std::size_t run = 0; run < runs_.size(); ++run) {
      std::rewind(runs_[run].get());
      if (ReadEntry(runs_[run].get(), heads[run])) {
        queue.push(run);
      }
    }
    while (!queue.empty()) {
      const std::size_t run = queue.top();
      queue.pop();
      if (!visit(heads[run])) {
        return true;
      }
      if (ReadEntry(runs_[run].get(), heads[run])) {
        queue.push(run);
      } else if (std::ferror(runs_[run].get())) {
        error = "cannot read a temporary file: " + std::string(std::strerror(errno));
        return false;
      }
    }
    return true;
  }

 private:
  bool Spill(std::string& error) {
    std::sort(buffer_.begin(), buffer_.end(), EntryBefore);
    FilePointer run(std::tmpfile());
    bool ok = run != nullptr;
    for (std::size_t i = 0; ok && i < buffer_.size(); ++i) {
      ok = WriteEntry(run.get(), buffer_[i]);
    }
    if (!ok || std::fflush(run.get()) != 0) {
      error = "cannot write a temporary file: " + std::string(std::strerror(errno));
      return false;
    }
    runs_.push_back(std::move(run));
    buffer_ = std::vector<Entry>();
    held_ = 0;
    return true;
  }

  std::size_t budget_;
  std::size_t held_ = 0;
  std::vector<Entry> buffer_;
  std::vector<FilePointer> runs_;
};

// What one shard file held besides its records.
struct ShardFile {
  std::string path;
  ShardFormat format = ShardFormat::kUnknown;
  std::string csvHeader;
  SummaryRecord summary;
};

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The unquoted first field of a CSV row.
std::string FirstCsvField(const std::string& row) {
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
      field += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ',' || c == '\n')) {
      break;
    } else {
      field += c;
    }
  }
  return field;
}

bool QuotesOpen(const std::string& text, bool open) {
  for (const char c : text) {
    open = c == '"' ? !open : open;
  }
  return open;
}

// Reads the top-level "file" and "file_bytes" of a JSON record while checking the whole line
// is JSON, without building the object: the merge reads nothing else of a record.
struct RecordName : nlohmann::json_sax<nlohmann::json> {
  bool object = false;  // the line is one object
  std::optional<std::string> file;
  std::optional<std::string> fileBytes;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t& value) override {
    if (depth_ == 1 && pending_ != nullptr && !pending_->has_value()) {
      *pending_ = std::move(value);
    }
    return Value();
  }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override { return Open(true); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      pending_ = name == "file" ? &file : name == "file_bytes" ? &fileBytes : nullptr;
    }
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Open(bool isObject) {
    object = object || (depth_ == 0 && isObject);
    ++depth_;
    pending_ = nullptr;
    return true;
  }
  bool Close() {
    --depth_;
    pending_ = nullptr;
    return true;
  }
  bool Value() {
    pending_ = nullptr;
    return depth_ > 0;  // a bare value at the top is no record
  }

  int depth_ = 0;
  std::optional<std::string>* pending_ = nullptr;
};

class ShardReader {
 public:
  ShardReader(ShardFile& shard, uint32_t origin, ExternalSorter& sorter)
      : shard_(shard), origin_(origin), sorter_(sorter) {}

  // Reads the whole shard into the sorter; false with problem set when it must be refused.
  bool Read(std::string& problem) {
    const std::string& path = shard_.path;
    if (IsTemporaryOutputName(NameOf(path))) {
      problem = path + ": unfinished: a temporary output, never renamed (its shard did not end)";
      return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
      problem = path + ": cannot open: " + std::strerror(errno);
      return false;
    }
    const int first = file.peek();
    if (first == std::char_traits<char>::eof()) {
      problem = path + ": unfinished: empty, no summary record";
      return false;
    }
    shard_.format = first == '{' ? ShardFormat::kJson : ShardFormat::kCsv;
    const bool ok =
        shard_.format == ShardFormat::kJson ? ReadJson(file, problem) : ReadCsv(file, problem);
    if (ok && file.bad()) {
      problem = path + ": cannot read";
      return false;
    }
    if (ok && records_ != shard_.summary.inputs) {
      problem = path + ": holds " + std::to_string(records_) + " records but its summary says " +
                std::to_string(shard_.summary.inputs);
      return false;
    }
    return ok;
  }

 private:
  // The next line, without its line feed; false at the end. cut says the line had none.
  bool NextLine(std::ifstream& file, std::string& line, bool& cut) {
    if (!std::getline(file, line)) {
      return false;
    }
    ++lineNumber_;
    cut = file.eof();
    return true;
  }

  std::string Where() const { return shard_.path + ":" + std::to_string(lineNumber_); }

  bool Add(std::string key, std::string bytes, std::string& problem) {
    ++records_;
    std::string error;
    if (!sorter_.Add(Entry{std::move(key), std::move(bytes), origin_}, error)) {
      problem = error;
      return false;
    }
    return true;
  }

  bool ReadJson(std::ifstream& file, std::string& problem) {
    std::string line;
    bool cut = false;
    bool summarised = false;
    while (NextLine(file, line, cut)) {
      if (cut) {
        problem = Where() + ": unfinished: the last line is cut short";
        return false;
      }
      if (summarised) {
        problem = Where() + ": a line after the summary record";
        return false;
      }
      if (line.starts_with("{\"summary\"")) {
        bool isSummary = false;
        std::string error;
        const std::optional<SummaryRecord> summary = ParseSummaryLine(line, isSummary, error);
        if (!summary) {
          problem = Where() + ": " + (isSummary ? error : "malformed summary record");
          return false;
        }
        shard_.summary = *summary;
        summarised = true;
        continue;
      }
      RecordName name;
      if (!nlohmann::json::sax_parse(line, &name) || !name.object || !name.file) {
        problem = Where() + ": malformed record (not a JSON object with a \"file\")";
        return false;
      }
      std::string key =
          name.fileBytes ? util::PercentDecode(*name.fileBytes) : std::move(*name.file);
      if (!Add(std::move(key), line + "\n", problem)) {
        return false;
      }
    }
    if (!summarised) {
      problem = shard_.path + ": unfinished: no summary record at its end";
      return false;
    }
    return true;
  }

  bool ReadCsv(std::ifstream& file, std::string& problem) {
    std::string line;
    bool cut = false;
    bool header = true;
    while (NextLine(file, line, cut)) {
      const std::size_t start = lineNumber_;
      std::string row = line;
      bool open = QuotesOpen(line, false);
      while (open && !cut && NextLine(file, line, cut)) {
        row += "\n" + line;
        open = QuotesOpen(line, open);
      }
      if (cut) {
        problem = Where() + ": unfinished: the last line is cut short";
        return false;
      }
      if (open) {
        problem =
            shard_.path + ":" + std::to_string(start) + ": malformed row (a quote never closed)";
        return false;
      }
      if (header) {
        if (FirstCsvField(row) != "file") {
          problem = Where() + ": malformed: neither JSON Lines nor a CSV header starting \"file\"";
          return false;
        }
        shard_.csvHeader = row + "\n";
        header = false;
        continue;
      }
      if (!Add(FirstCsvField(row), row + "\n", problem)) {
        return false;
      }
    }
    return ReadCsvSummary(problem);
  }

  bool ReadCsvSummary(std::string& problem) {
    const std::string path = shard_.path + ".summary.json";
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
      problem = shard_.path + ": unfinished: no summary beside it (" + path + ")";
      return false;
    }
    std::string line;
    std::getline(file, line);
    bool isSummary = false;
    std::string error;
    const std::optional<SummaryRecord> summary = ParseSummaryLine(line, isSummary, error);
    if (!summary) {
      problem = path + ":1: " + (isSummary ? error : "malformed summary record");
      return false;
    }
    shard_.summary = *summary;
    return true;
  }

  ShardFile& shard_;
  uint32_t origin_;
  ExternalSorter& sorter_;
  std::size_t lineNumber_ = 0;
  uint64_t records_ = 0;
};

// The problem that keeps the shards from being one run, or empty.
std::string CheckShardsFormOneRun(const std::vector<ShardFile>& shards) {
  const ShardFile& first = shards.front();
  for (const ShardFile& shard : shards) {
    const SummaryRecord& summary = shard.summary;
    if (shard.format != first.format) {
      return shard.path + ": not in the format of " + first.path + " (JSON Lines and CSV mixed)";
    }
    if (shard.csvHeader != first.csvHeader) {
      return shard.path + ": its CSV header differs from that of " + first.path;
    }
    if (summary.analysisVersion != first.summary.analysisVersion) {
      return shard.path + ": made by analysis version " + summary.analysisVersion + ", but " +
             first.path + " by " + first.summary.analysisVersion;
    }
    if (summary.selection != first.summary.selection) {
      return shard.path + ": a share of another selection of inputs (" + summary.selection +
             ") than " + first.path + " (" + first.summary.selection + ")";
    }
    if (summary.of != first.summary.of) {
      return shard.path + ": one of " + std::to_string(summary.of) + " shards, but " + first.path +
             " one of " + std::to_string(first.summary.of);
    }
  }
  std::map<uint64_t, const ShardFile*> byShard;
  for (const ShardFile& shard : shards) {
    const auto [place, inserted] = byShard.emplace(shard.summary.shard, &shard);
    if (!inserted) {
      return shard.path + ": shard " + std::to_string(shard.summary.shard) + " of " +
             std::to_string(shard.summary.of) + " again, already read from " + place->second->path +
             " (a shard run twice?)";
    }
  }
  for (uint64_t k = 1; k <= first.summary.of; ++k) {
    if (!byShard.contains(k)) {
      return "shard " + std::to_string(k) + " of " + std::to_string(first.summary.of) +
             " is missing (" + std::to_string(shards.size()) + " given)";
    }
  }
  return "";
}

// Copies staged to out from its start; false when a read or a write fails.
bool CopyStream(std::FILE* staged, std::FILE* out) {
  std::rewind(staged);
  std::vector<char> buffer(1 << 16);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), staged)) > 0) {
    if (std::fwrite(buffer.data(), 1, got, out) != got) {
      return false;
    }
  }
  return !std::ferror(staged) && std::fflush(out) == 0;
}

}  // namespace

int MergeShards(const MergeOptions& options, std::FILE* out, const util::Messages& messages) {
  const std::vector<std::string>& paths = options.shards;
  const std::string& outputPath = options.outputPath;
  const bool csv = options.expect == MergeOptions::Expect::kCsv;
  const bool json = options.expect == MergeOptions::Expect::kJson;
  const std::size_t bufferSize = options.bufferSize;
  const auto refuse = [&](const std::string& problem) {
    messages.Say(problem);
    return util::kExitSomeFailed;
  };

  if (!outputPath.empty()) {
    struct stat target {};
    for (const std::string& path : paths) {
      struct stat shard {};
      if (::stat(outputPath.c_str(), &target) == 0 && ::stat(path.c_str(), &shard) == 0 &&
          target.st_dev == shard.st_dev && target.st_ino == shard.st_ino) {
        messages.Say("--output '" + outputPath + "' is the shard '" + path + "'");
        return util::kExitUsage;
      }
    }
  }
  ExternalSorter sorter(bufferSize);
  std::vector<ShardFile> shards(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    shards[i].path = paths[i];
    std::string problem;
    if (!ShardReader(shards[i], static_cast<uint32_t>(i), sorter).Read(problem)) {
      return refuse(problem);
    }
    const bool isCsv = shards[i].format == ShardFormat::kCsv;
    if ((csv && !isCsv) || (json && isCsv)) {
      return refuse(paths[i] + ": " + (isCsv ? "CSV" : "JSON Lines") + ", but " +
                    (csv ? "--csv" : "--json") + " was asked for");
    }
  }
  if (const std::string problem = CheckShardsFormOneRun(shards); !problem.empty()) {
    return refuse(problem);
  }
  const bool isCsv = shards.front().format == ShardFormat::kCsv;

  // Everything goes to a staging file first, so that a refusal found while merging (a path
  // twice) leaves no output at all.
  AtomicOutput output;
  AtomicOutput summaryOutput;
  FilePointer staging;
  std::FILE* stream = nullptr;
  std::string error;
  if (!outputPath.empty()) {
    if (!output.Open(outputPath, error) ||
        (isCsv && !summaryOutput.Open(outputPath + ".summary.json", error))) {
      messages.Say("--output: " + error);
      return util::kExitUsage;
    }
    stream = output.stream();
  } else {
    staging.reset(std::tmpfile());
    if (staging == nullptr) {
      return refuse("cannot create a temporary file: " + std::string(std::strerror(errno)));
    }
    stream = staging.get();
  }

  SummaryRecord merged = shards.front().summary;
  merged.shard = 1;
  merged.of = 1;
  merged.inputs = merged.analysed = merged.errors = 0;
  for (const ShardFile& shard : shards) {
    merged.inputs += shard.summary.inputs;
    merged.analysed += shard.summary.analysed;
    merged.errors += shard.summary.errors;
  }

  bool written =
      !isCsv || WriteAll(stream, shards.front().csvHeader.data(), shards.front().csvHeader.size());
  std::string problem;
  bool first = true;
  std::string previousKey;
  uint32_t previousOrigin = 0;
  const bool drained = sorter.Drain(
      [&](const Entry& entry) {
        if (!first && previousKey == entry.key) {
          const std::string& a = shards[previousOrigin].path;
          const std::string& b = shards[entry.origin].path;
          problem = "'" + records::PercentEscapeBytes(entry.key) + "' appears twice, " +
                    (a == b ? "in " + a : "in " + a + " and in " + b);
          return false;
        }
        written = written && WriteAll(stream, entry.bytes.data(), entry.bytes.size());
        first = false;
        previousKey = entry.key;
        previousOrigin = entry.origin;
        return written;
      },
      error);
  if (!drained) {
    return refuse(error);
  }
  if (!problem.empty()) {
    return refuse(problem);
  }
  const std::string summaryLine = FormatSummaryLine(merged);
  std::FILE* summaryStream = isCsv ? summaryOutput.stream() : stream;
  if (summaryStream != nullptr) {
    written = written && WriteAll(summaryStream, summaryLine.data(), summaryLine.size());
  }
  if (!written) {
    return refuse("cannot write the output: " + std::string(std::strerror(errno)));
  }
  if (!outputPath.empty()) {
    if (!output.Commit(error) || (isCsv && !summaryOutput.Commit(error))) {
      return refuse("--output: " + error);
    }
    return util::kExitAllAnalysed;
  }
  if (!CopyStream(staging.get(), out)) {
    return refuse("cannot write the output: " + std::string(std::strerror(errno)));
  }
  return util::kExitAllAnalysed;
}

}  // namespace tarquel::cluster
