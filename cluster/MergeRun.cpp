/*
 * Merges the output files of a sharded scan into the output of one whole run, sorted by path.
 * MergeShards has a ShardReader check each file against its own summary and pass its records to
 * one shared ExternalSorter, then checks that the summaries describe one complete run. Draining
 * the sorter into a staging stream brings equal paths together, so duplicates and records in the
 * wrong shard are found on the way. Nothing is committed or copied out until the counts and the
 * hash of the names match the summaries.
 */
#include "cluster/MergeRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <tuple>
#include <vector>

#include "cluster/Sharding.h"
#include "export/AtomicOutput.h"
#include "records/OutputFormats.h"
#include "records/RecordReading.h"
#include "records/SummaryRecord.h"
#include "util/ExitStatus.h"
#include "util/Text.h"
#include "util/TextEscape.h"

namespace tarquel::cluster {

using exports::AtomicOutput;
using exports::IsTemporaryOutputName;
using records::FormatSummaryLine;
using records::ParseSummaryLine;
using records::SummaryRecord;

namespace {

// kUnknown stands until the first line has been seen. A first line that does not start with '{' is
// taken for CSV, and ReadCsv then insists on a proper header.
enum class ShardFormat { kUnknown, kJson, kCsv };

// One record on its way through the merge: the path it is sorted by, its bytes as written
// (line feed included), the shard file it came from and the line it starts on there.
struct Entry {
  std::string key;
  std::string bytes;
  uint32_t origin = 0;
  uint64_t line = 0;
};

// The tie on origin puts equal paths in the order their files were given, so the message about a
// duplicate names the earlier file first. Two equal paths from the same file come in no fixed
// order.
bool EntryBefore(const Entry& a, const Entry& b) {
  const int order = a.key.compare(b.key);  // bytes compared as unsigned, as std::string does
  return order != 0 ? order < 0 : a.origin < b.origin;
}

// unique_ptr skips the closer for a null pointer, so a failed tmpfile is never passed to fclose.
// Closing a tmpfile also deletes it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

bool WriteAll(std::FILE* file, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// Writes both sizes, the origin and the line, then the two strings, in the machine's own byte
// order: the file is read back only by this process. A 5-byte key with 20 bytes of record takes 8
// + 8 + 4 + 8 + 5 + 20 = 53 bytes. ReadEntry must keep to the same order and widths.
bool WriteEntry(std::FILE* file, const Entry& entry) {
  const uint64_t keySize = entry.key.size();
  const uint64_t bytesSize = entry.bytes.size();
  return WriteAll(file, &keySize, sizeof keySize) && WriteAll(file, &bytesSize, sizeof bytesSize) &&
         WriteAll(file, &entry.origin, sizeof entry.origin) &&
         WriteAll(file, &entry.line, sizeof entry.line) &&
         WriteAll(file, entry.key.data(), entry.key.size()) &&
         WriteAll(file, entry.bytes.data(), entry.bytes.size());
}

// False both at the end of a run and on a failed read; the merge loop in Drain tells them apart
// with ferror. The strings of entry are resized and overwritten, so one Entry can serve for a
// whole run.
bool ReadEntry(std::FILE* file, Entry& entry) {
  uint64_t keySize = 0;
  uint64_t bytesSize = 0;
  if (std::fread(&keySize, sizeof keySize, 1, file) != 1 ||
      std::fread(&bytesSize, sizeof bytesSize, 1, file) != 1 ||
      std::fread(&entry.origin, sizeof entry.origin, 1, file) != 1 ||
      std::fread(&entry.line, sizeof entry.line, 1, file) != 1) {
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

  // Counts the strings and the struct itself, then spills once the budget is reached. The new
  // entry is already in the buffer by then, so memory can pass the budget by one entry: with a
  // budget of 1000 and 900 held, an entry of 200 brings it to 1100 and all of it is spilled.
  bool Add(Entry entry, std::string& error) {
    held_ += entry.key.size() + entry.bytes.size() + sizeof(Entry);
    buffer_.push_back(std::move(entry));
    return held_ < budget_ || Spill(error);
  }

  // Calls visit(entry) for every entry in order of key, then of origin; stops when visit
  // returns false. False with error set when a temporary file fails.
  template <typename Visit>
  bool Drain(Visit visit, std::string& error) {
    // Nothing was ever spilled, so the buffer holds everything and no temporary file is needed.
    if (runs_.empty()) {
      std::sort(buffer_.begin(), buffer_.end(), EntryBefore);
      for (const Entry& entry : buffer_) {
        if (!visit(entry)) {
          return true;
        }
      }
      return true;
    }
    // The rest of the buffer becomes the last run, which leaves the merge below with files as its
    // only sources.
    if (!buffer_.empty() && !Spill(error)) {
      return false;
    }
    // Holds the next unvisited entry of each run, so the merge needs memory for one entry per run.
    // The queue stores only run numbers and compares them through heads, so heads[run] may change
    // only while run is out of the queue: hence pop, visit, read, push.
    std::vector<Entry> heads(runs_.size());
    // priority_queue keeps the greatest element on top, so the comparison is reversed to bring up
    // the smallest: of heads "b.png" and "a.png", the run holding "a.png" is served first.
    const auto later = [&](std::size_t a, std::size_t b) {
      return EntryBefore(heads[b], heads[a]);
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> queue(later);
    for (std::size_t run = 0; run < runs_.size(); ++run) {
      // Spill left the position at the end of the file; C also requires a reposition or flush
      // between writing to a stream and reading from it.
      std::rewind(runs_[run].get());
      if (ReadEntry(runs_[run].get(), heads[run])) {
        queue.push(run);
      }
    }
    while (!queue.empty()) {
      const std::size_t run = queue.top();
      queue.pop();
      // A visitor that stops is no failure of the sorter, so this returns true; the visitor keeps
      // its own reason, as MergeShards does in problem.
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
  // Turns the buffer into one more sorted run. On failure the buffer stays as it was and error is
  // set, and the caller is expected to give up.
  bool Spill(std::string& error) {
    std::sort(buffer_.begin(), buffer_.end(), EntryBefore);
    FilePointer run(std::tmpfile());
    bool ok = run != nullptr;
    for (std::size_t i = 0; ok && i < buffer_.size(); ++i) {
      ok = WriteEntry(run.get(), buffer_[i]);
    }
    // ok is tested first because run is null when tmpfile failed. The flush brings out errors on
    // bytes that were still in the stream's buffer.
    if (!ok || std::fflush(run.get()) != 0) {
      error = "cannot write a temporary file: " + std::string(std::strerror(errno));
      return false;
    }
    runs_.push_back(std::move(run));
    // Assigning a fresh vector gives the memory back, where clear() would keep the capacity.
    buffer_ = std::vector<Entry>();
    held_ = 0;
    return true;
  }

  std::size_t budget_;
  // Bytes counted since the last spill, compared with budget_ after each Add.
  std::size_t held_ = 0;
  std::vector<Entry> buffer_;
  // Each file is one run, sorted by EntryBefore; it is closed, and so deleted, with the sorter.
  std::vector<FilePointer> runs_;
};

// What one shard file held besides its records.
struct ShardFile {
  std::string path;
  ShardFormat format = ShardFormat::kUnknown;
  // The header row with its line feed. It stays empty for JSON Lines, so the header comparison
  // between such shards passes.
  std::string csvHeader;
  SummaryRecord summary;
};

// "out/part1.csv" gives "part1.csv", and a path without a slash is returned whole.
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Carries the state of being inside a quoted field from one line to the next. A doubled quote
// flips it twice and so changes nothing: the line "a""b holds three quotes and leaves the field
// open, and a next line c",1 closes it.
bool QuotesOpen(const std::string& text, bool open) {
  for (const char c : text) {
    open = c == '"' ? !open : open;
  }
  return open;
}

// A file of the merge's own input opened for reading: a regular file, or the reason it is none.
// Opened without waiting (a FIFO without a writer would hold the open forever) and looked at
// by fstat on the descriptor before a byte is read.
class InputFile {
 public:
  explicit InputFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (fd_ < 0) {
      error_ = errno;
      problem_ = path + ": cannot open: " + std::strerror(errno);
    } else if (::fstat(fd_, &status) != 0) {
      problem_ = path + ": cannot read: " + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
      problem_ = path + ": not a regular file";
    }
  }
  ~InputFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // A copy would close the same descriptor a second time.
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  // Empty when the file can be read.
  const std::string& problem() const { return problem_; }
  // The errno of an open that failed, else 0.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string problem_;
};

// The lines of a file, each at most a stated length: a longer one is refused when the limit is
// passed, without reading the rest of it.
class LineReader {
 public:
  enum class Got { kLine, kEnd, kTooLong, kError };

  LineReader(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine) {}

  // The next line without its line feed; cut says it ended with the file, without one.
  Got Next(std::string& line, bool& cut) {
    line.clear();
    cut = false;
    for (;;) {
      const std::size_t feed = buffer_.find('\n', start_);
      const std::size_t available = (feed == std::string::npos ? buffer_.size() : feed) - start_;
      // Checked before appending, so line never grows past the limit. With a limit of 100000, a
      // first chunk of 65536 bytes without a line feed is kept, and 40000 more would make 105536,
      // which is refused. A line of exactly the limit passes.
      if (line.size() + available > maxLine_) {
        return Got::kTooLong;
      }
      line.append(buffer_, start_, available);
      if (feed != std::string::npos) {
        start_ = feed + 1;
        return Got::kLine;
      }
      buffer_.clear();
      start_ = 0;
      // Reached only when the buffer holds no further line feed. Text left over at the end of the
      // file is a last line without its feed, reported as cut; with nothing left over the file
      // ended properly.
      if (ended_) {
        cut = !line.empty();
        return line.empty() ? Got::kEnd : Got::kLine;
      }
      buffer_.resize(kChunk);
      ssize_t got = 0;
      // A signal can interrupt the read before any byte arrives, which is no error of the file.
      do {
        got = ::read(fd_, buffer_.data(), kChunk);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        return Got::kError;
      }
      buffer_.resize(static_cast<std::size_t>(got));
      ended_ = got == 0;
    }
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  int fd_;
  std::size_t maxLine_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

// Takes one shard from its file into the sorter and fills in its ShardFile on the way. The
// counters start at zero and are never reset, so a reader serves for a single Read. It keeps
// references to the shard and the sorter, which must outlive it.
class ShardReader {
 public:
  ShardReader(ShardFile& shard, uint32_t origin, ExternalSorter& sorter, std::size_t maxLine)
      : shard_(shard), origin_(origin), sorter_(sorter), maxLine_(maxLine) {}

  // Reads the whole shard into the sorter; false with problem set when it must be refused.
  bool Read(std::string& problem) {
    const std::string& path = shard_.path;
    // Tested on the name, before the file is opened: such a file may look well formed up to the
    // point where its writer stopped.
    if (IsTemporaryOutputName(NameOf(path))) {
      problem = path + ": unfinished: a temporary output, never renamed (its shard did not end)";
      return false;
    }
    const InputFile file(path);
    if (!file.problem().empty()) {
      problem = file.problem();
      return false;
    }
    LineReader lines(file.fd(), maxLine_);
    std::string first;
    bool cut = false;
    const LineReader::Got got = lines.Next(first, cut);
    if (got == LineReader::Got::kEnd) {
      problem = path + ": unfinished: empty, no summary record";
      return false;
    }
    // Only the first byte decides here; the reader chosen gets the line already read, together
    // with how it was got, and does the real checking.
    shard_.format = !first.empty() && first.front() == '{' ? ShardFormat::kJson : ShardFormat::kCsv;
    const bool ok = shard_.format == ShardFormat::kJson ? ReadJson(lines, got, first, cut, problem)
                                                        : ReadCsv(lines, got, first, cut, problem);
    if (!ok) {
      return false;
    }
    const SummaryRecord& summary = shard_.summary;
    // The records counted while reading must match the summary: 99 records under a summary that
    // says 100 mean one was lost. The entries are in the sorter by now, which does no harm because
    // MergeShards stops at the first refusal.
    for (const auto& [counted, said, what] :
         {std::tuple{records_, summary.inputs, "records"},
          std::tuple{analysed_, summary.analysed, "analysed records"},
          std::tuple{failed_, summary.errors, "records with an error"}}) {
      if (counted != said) {
        problem = path + ": holds " + std::to_string(counted) + " " + what +
                  " but its summary says " + std::to_string(said);
        return false;
      }
    }
    return true;
  }

 private:
  std::string Where() const { return shard_.path + ":" + std::to_string(lineNumber_); }

  // What a line that could not be had means; false always.
  bool Refuse(LineReader::Got got, std::string& problem) const {
    // For a failed read the text comes from errno, so this has to be called before anything else
    // can change it.
    problem =
        got == LineReader::Got::kTooLong
            ? Where() + ": a line longer than " + std::to_string(maxLine_) + " bytes (--max-line)"
            : shard_.path + ": cannot read: " + std::strerror(errno);
    return false;
  }

  // The next line into line; false at the end, or with problem set.
  bool Next(LineReader& lines, std::string& line, bool& cut, std::string& problem) {
    // The end of the file returns false with problem untouched, and that is how callers tell it
    // from a failure; problem must therefore be empty on entry. A line too long is still counted,
    // so that the message names it.
    const LineReader::Got got = lines.Next(line, cut);
    if (got == LineReader::Got::kEnd) {
      return false;
    }
    ++lineNumber_;
    if (got != LineReader::Got::kLine) {
      Refuse(got, problem);
      return false;
    }
    return true;
  }

  bool Add(const records::RecordFacts& facts, std::string bytes, uint64_t line,
           std::string& problem) {
    // Counted here for both formats, to be compared with the summary once the file is read. An
    // error from the sorter concerns a temporary file, so it is passed on without the shard's
    // name.
    ++records_;
    analysed_ += facts.analysed ? 1 : 0;
    failed_ += facts.failed ? 1 : 0;
    std::string error;
    if (!sorter_.Add(Entry{facts.name, std::move(bytes), origin_, line}, error)) {
      problem = error;
      return false;
    }
    return true;
  }

  // Starts with the line Read used to detect the format, which is why the loop tests at its end.
  // It accepts records followed by exactly one summary as the last line.
  bool ReadJson(LineReader& lines, LineReader::Got got, std::string line, bool cut,
                std::string& problem) {
    lineNumber_ = 1;
    if (got != LineReader::Got::kLine) {
      return Refuse(got, problem);
    }
    bool summarised = false;
    do {
      // Comes before any parsing: a line without its line feed may come from a writer stopped
      // midway, even if what is there happens to parse.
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
          // isSummary tells whether the parser recognised a summary record at all; only then is
          // its own error used.
          problem = Where() + ": " + (isSummary ? error : "malformed summary record");
          return false;
        }
        shard_.summary = *summary;
        summarised = true;
        // In a do-while loop, continue goes to the condition, so the next line is still read.
        continue;
      }
      std::string error;
      const std::optional<records::RecordFacts> facts = records::ReadJsonRecord(line, error);
      if (!facts) {
        problem = Where() + ": " + error;
        return false;
      }
      // A record of a forged shard may hold controls JSON lets through raw; the tool's own
      // records hold none, and keep their bytes.
      if (!Add(*facts, records::EscapeJsonControls(line) + "\n", lineNumber_, problem)) {
        return false;
      }
    } while (Next(lines, line, cut, problem));
    if (!problem.empty()) {
      return false;
    }
    // The summary is written last, so a file without one comes from a shard that did not finish.
    if (!summarised) {
      problem = shard_.path + ": unfinished: no summary record at its end";
      return false;
    }
    return true;
  }

  // Rebuilds rows from lines, since a quoted field may hold line feeds, then reads the first row
  // as the header and the others as records. The summary comes from a separate file once every row
  // is in.
  bool ReadCsv(LineReader& lines, LineReader::Got got, std::string line, bool cut,
               std::string& problem) {
    lineNumber_ = 1;
    if (got != LineReader::Got::kLine) {
      return Refuse(got, problem);
    }
    std::optional<records::CsvRecordReader> reader;
    do {
      // Messages and the sorted entry name the line a row starts on; lineNumber_ moves on while a
      // row is being joined.
      const std::size_t start = lineNumber_;
      std::string row = line;
      bool open = QuotesOpen(line, false);
      while (open && !cut && Next(lines, line, cut, problem)) {
        // The limit holds for the whole row, with 1 for the line feed put back between the pieces.
        // Without it, a quote that never closes would gather the rest of the file in memory.
        if (row.size() + 1 + line.size() > maxLine_) {
          Refuse(LineReader::Got::kTooLong, problem);
          return false;
        }
        row += "\n" + line;
        open = QuotesOpen(line, open);
      }
      if (!problem.empty()) {
        return false;
      }
      // Tested before the open quote, because a file cut inside a quoted field is unfinished
      // rather than malformed.
      if (cut) {
        problem = Where() + ": unfinished: the last line is cut short";
        return false;
      }
      if (open) {
        problem =
            shard_.path + ":" + std::to_string(start) + ": malformed row (a quote never closed)";
        return false;
      }
      std::string error;
      // No reader yet means this row is the header, which decides how the later rows are read.
      if (!reader) {
        if (!row.starts_with("file,") && row != "file") {
          problem = Where() + ": malformed: neither JSON Lines nor a CSV header starting \"file\"";
          return false;
        }
        reader = records::CsvRecordReader::FromHeader(row, error);
        if (!reader) {
          problem = Where() + ": " + error;
          return false;
        }
        shard_.csvHeader = row + "\n";
        continue;
      }
      const std::optional<records::RecordFacts> facts = reader->Read(row, error);
      if (!facts) {
        problem = shard_.path + ":" + std::to_string(start) + ": " + error;
        return false;
      }
      if (!Add(*facts, row + "\n", start, problem)) {
        return false;
      }
    } while (Next(lines, line, cut, problem));
    if (!problem.empty()) {
      return false;
    }
    return ReadCsvSummary(problem);
  }

  // CSV rows have no place for a summary record, so it is looked for in a file named after the
  // shard: part1.csv goes with part1.csv.summary.json. Only the first line of that file is read.
  bool ReadCsvSummary(std::string& problem) {
    const std::string path = shard_.path + ".summary.json";
    const InputFile file(path);
    if (!file.problem().empty()) {
      // A summary that does not exist marks the shard as unfinished; other problems, such as
      // denied permission, keep their own message.
      problem = file.error() == ENOENT
                    ? shard_.path + ": unfinished: no summary beside it (" + path + ")"
                    : file.problem();
      return false;
    }
    LineReader lines(file.fd(), maxLine_);
    std::string line;
    bool cut = false;
    const LineReader::Got got = lines.Next(line, cut);
    if (got == LineReader::Got::kTooLong || got == LineReader::Got::kError) {
      problem =
          got == LineReader::Got::kTooLong
              ? path + ":1: a line longer than " + std::to_string(maxLine_) + " bytes (--max-line)"
              : path + ": cannot read: " + std::strerror(errno);
      return false;
    }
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
  std::size_t maxLine_;
  // The number of the last line read, counted from 1; 0 before the first.
  std::size_t lineNumber_ = 0;
  uint64_t records_ = 0;
  uint64_t analysed_ = 0;
  uint64_t failed_ = 0;
};

// The problem that keeps the shards from being one run, or empty.
std::string CheckShardsFormOneRun(const std::vector<ShardFile>& shards) {
  // Needs at least one shard. Comparing each with the first is enough, since shards equal to the
  // first are equal to each other.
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
    if (summary.selectionInputs != first.summary.selectionInputs) {
      return shard.path + ": a share of a selection of " + std::to_string(summary.selectionInputs) +
             " inputs, but " + first.path + " of one of " +
             std::to_string(first.summary.selectionInputs);
    }
  }
  std::map<uint64_t, const ShardFile*> byShard;
  for (const ShardFile& shard : shards) {
    // emplace leaves an existing entry alone, so place points to the file that claimed this shard
    // number first.
    const auto [place, inserted] = byShard.emplace(shard.summary.shard, &shard);
    if (!inserted) {
      return shard.path + ": shard " + std::to_string(shard.summary.shard) + " of " +
             std::to_string(shard.summary.of) + " again, already read from " + place->second->path +
             " (a shard run twice?)";
    }
  }
  // Duplicates are excluded by now, so a gap is a shard that was not given: with shards 1 and 3 of
  // 3, k = 2 is reported as missing and 2 as given.
  for (uint64_t k = 1; k <= first.summary.of; ++k) {
    if (!byShard.contains(k)) {
      return "shard " + std::to_string(k) + " of " + std::to_string(first.summary.of) +
             " is missing (" + std::to_string(shards.size()) + " given)";
    }
  }
  return "";
}

// The problem when the shards' shares do not add up to their selection's inputs, or empty.
std::string CheckSharesAddUp(const std::vector<ShardFile>& shards) {
  // Each count is at most 2^53 - 1 and there are fewer than 2^32 shards: no sum wraps.
  uint64_t shares = 0;
  for (const ShardFile& shard : shards) {
    shares += shard.summary.inputs;
  }
  // The shards were found to agree on this number in CheckShardsFormOneRun, so the first one
  // speaks for all.
  const uint64_t selection = shards.front().summary.selectionInputs;
  if (shares != selection) {
    return "the shards' inputs add up to " + std::to_string(shares) + ", but their selection has " +
           std::to_string(selection) + " (a record removed or added with its shard's count)";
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
  // fread returns 0 at the end and on an error alike; ferror tells which. The flush makes a failed
  // write show up here and not after the exit status is chosen.
  return !std::ferror(staged) && std::fflush(out) == 0;
}

}  // namespace

// Works in stages whose order matters: refuse an output that is also an input, read and check
// every shard, compare the summaries, merge into staging, check the totals, and only then publish.
int MergeShards(const MergeOptions& options, std::FILE* out, const util::Messages& messages) {
  const std::vector<std::string>& paths = options.shards;
  const std::string& outputPath = options.outputPath;
  // Both flags are false when no format was asked for; then either format is accepted, as long as
  // the shards agree.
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
      // Compares device and inode, so another spelling of the path, a symbolic link or a hard link
      // to the shard is found too. A path that stat cannot reach passes here; a shard that cannot
      // be opened is refused by InputFile.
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
    // The origin given to the entries is the index into shards, and the visitor below looks the
    // shard up by it, so the vector must keep its order.
    if (!ShardReader(shards[i], static_cast<uint32_t>(i), sorter, options.maxLineBytes)
             .Read(problem)) {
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
    // Opened before the merge, so that an unusable destination is found before the records are
    // drained. A CSV merge needs a second output for its summary.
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

  // Starting from a copy keeps what the shards were found to share, such as the analysis version
  // and the selection. Shard 1 of 1 marks a whole run, and the counts are added up afresh: shards
  // with 3 and 2 inputs give 5.
  SummaryRecord merged = shards.front().summary;
  merged.shard = 1;
  merged.of = 1;
  merged.inputs = merged.analysed = merged.errors = 0;
  for (const ShardFile& shard : shards) {
    merged.inputs += shard.summary.inputs;
    merged.analysed += shard.summary.analysed;
    merged.errors += shard.summary.errors;
  }

  // CSV rows keep their bytes, unless they go to a terminal: then they are escaped as the
  // scan's own rows are there (JSON records were made safe as they were read).
  const bool toTerminal = outputPath.empty() && out != nullptr && ::isatty(::fileno(out)) == 1;
  // The header is no sorter entry, so it is written ahead of the rows; all shards have the same
  // one, so the first will do.
  bool written =
      !isCsv || WriteAll(stream, shards.front().csvHeader.data(), shards.front().csvHeader.size());
  std::string problem;
  // Keeps the empty previousKey from matching a first record whose path is itself empty.
  bool first = true;
  std::string previousKey;
  uint32_t previousOrigin = 0;
  records::SelectionHasher selection;
  const bool drained = sorter.Drain(
      [&](const Entry& entry) {
        const ShardFile& shard = shards[entry.origin];
        const std::string where = shard.path + ":" + std::to_string(entry.line) + ": '" +
                                  records::PercentEscapeBytes(entry.key) + "'";
        // Entries arrive sorted, so equal paths are neighbours and remembering one key is enough,
        // however many records there are.
        if (!first && previousKey == entry.key) {
          const std::string& a = shards[previousOrigin].path;
          const std::string& b = shard.path;
          problem = std::string(1, '\'').append(records::PercentEscapeBytes(entry.key));
          problem += "' appears twice, in " + a;
          if (a != b) {
            problem += " and in " + b;
          }
          return false;
        }
        // Shows that the record is in the file its path assigns it to. The message computes the
        // right shard from the hash: a hash of 10 among 4 shards leaves 2, plus 1 is shard 3.
        if (!IsInShard(entry.key, Shard{shard.summary.shard, shard.summary.of})) {
          problem = where + " belongs to shard " +
                    std::to_string(util::Fnv1a64(entry.key) % shard.summary.of + 1) + " of " +
                    std::to_string(shard.summary.of) + ", not to this shard " +
                    std::to_string(shard.summary.shard);
          return false;
        }
        // Adds only records that passed both checks, in sorted order, for the comparison with the
        // summaries' selection below.
        selection.Add(entry.key);
        if (toTerminal && isCsv) {
          // The line feed is taken off before escaping and put back after, since it is a control
          // character too. Add received each row with one, so the length is at least 1.
          const std::string shown =
              util::EscapeControlCharacters(
                  std::string_view(entry.bytes).substr(0, entry.bytes.size() - 1)) +
              "\n";
          written = written && WriteAll(stream, shown.data(), shown.size());
        } else {
          written = written && WriteAll(stream, entry.bytes.data(), entry.bytes.size());
        }
        first = false;
        previousKey = entry.key;
        previousOrigin = entry.origin;
        return written;
      },
      error);
  // False means a temporary file failed. A refusal by the visitor comes back as true with problem
  // set, so it is tested separately.
  if (!drained) {
    return refuse(error);
  }
  if (!problem.empty()) {
    return refuse(problem);
  }
  if (const std::string unbalanced = CheckSharesAddUp(shards); !unbalanced.empty()) {
    return refuse(unbalanced);
  }
  // The counts cannot show a record renamed, or one replaced by another; the hash over the names
  // can.
  if (selection.Text() != merged.selection) {
    return refuse(
        "the shards' records are not the selection their summaries name (their names "
        "hash to " +
        selection.Text() + ", not " + merged.selection + "): a record added, lost or renamed");
  }
  const std::string summaryLine = FormatSummaryLine(merged);
  // In JSON Lines the summary is the last line of the records' own stream. For CSV it goes to the
  // file beside the output, and without such a stream it is left out.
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
  // With no --output path, this is the first time out is written, after every check has passed.
  if (!CopyStream(staging.get(), out)) {
    return refuse("cannot write the output: " + std::string(std::strerror(errno)));
  }
  return util::kExitAllAnalysed;
}

}  // namespace tarquel::cluster
