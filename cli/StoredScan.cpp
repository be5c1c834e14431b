/*
 * Answers a scan from the result store where it can and analyses the picture where it cannot.
 * Lookup tries the cheapest proof first: the file's key from stat, then the SHA-256 of its
 * content, and last a full analysis whose result is stored. ScanWithStore wraps this and turns
 * exceptions into failed records, while MarkCached and CsvHeaderLineWithCached add the cached flag
 * to the output.
 */
#include "cli/StoredScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "cli/PictureScan.h"
#include "cli/Sha256.h"

namespace tarquel::scan {

namespace {

// A file's content and its key, taken from the open descriptor before and after reading, so
// that a file rewritten under the reader is noticed.
struct ReadFile {
  std::vector<uint8_t> bytes;
  FileKey before;
  FileKey after;
};

bool ReadRegularFile(const std::string& path, ReadFile& file) {
  // O_NONBLOCK keeps a FIFO without a writer from holding the open; the S_ISREG test then refuses
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (ok) {
    file.before = KeyOfStat(status);
    file.bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    // Reads until read returns 0, not until st_size is reached: a file of 100 bytes fills the
    // buffer, which grows to 65636, and the next read finds the end. The final resize cuts it back
    // to 100.
    for (;;) {
      if (done == file.bytes.size()) {
        file.bytes.resize(done + 65536);  // the file may have grown since fstat
      }
      const ssize_t got = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    file.bytes.resize(done);
    ok = ok && ::fstat(fd, &status) == 0;
    file.after = KeyOfStat(status);
  }
  ::close(fd);
  return ok;
}

// A file changed again shortly after its row was written can keep the same timestamp, so a row
// this close to the modification time proves nothing. Both signs count, as the two times may come
// from different clocks.
bool IsRacy(const StoredResult& row) {
  const int64_t distance = row.writtenNs - row.key.modifiedNs;
  return distance < kRacyWindowNs && distance > -kRacyWindowNs;
}

StoredScan Cached(const ScanInput& input, const FireAnalysis& analysis) {
  StoredScan scan;
  scan.record.file = input.path;
  scan.record.analysed = true;
  scan.record.analysis = analysis;
  scan.cached = true;
  return scan;
}

StoredScan Lookup(ResultStore& store, const ScanInput& input, const std::string& maskPath,
                  const std::string& edgesPath, bool verify) {
  // Grids have to be computed from the picture, so asking for one bypasses both lookups; the fresh
  // analysis is still stored.
  const bool gridsWanted = !maskPath.empty() || !edgesPath.empty();
  struct stat status {};
  if (!input.error.empty() || ::stat(input.path.c_str(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    // The plain path writes the reason, exactly as without a store.
    return {ScanPicture(input, maskPath, edgesPath), false};
  }
  if (!verify && !gridsWanted) {
    const FileKey key = KeyOfStat(status);
    const std::optional<StoredResult> row = store.FindFile(key.device, key.inode);
    if (row && row->key == key && row->analysisVersion == store.analysisVersion() &&
        !IsRacy(*row)) {
      return Cached(input, row->analysis);
    }
  }
  ReadFile file;
  if (!ReadRegularFile(input.path, file)) {
    return {ScanPicture(input, maskPath, edgesPath), false};
  }
  const std::string sha256 = Sha256(file.bytes);
  // When the key changed during reading, the bytes may match neither state of the file: the result
  // is returned but not stored.
  const bool steady = file.before == file.after;
  if (!gridsWanted) {
    if (const std::optional<FireAnalysis> analysis =
            store.FindContent(sha256, static_cast<int64_t>(file.bytes.size()))) {
      if (steady) {
        store.Put(input.path, file.after, sha256, *analysis);
      }
      return Cached(input, *analysis);
    }
  }
  StoredScan scan{ScanPictureBytes(input, file.bytes, maskPath, edgesPath), false};
  if (scan.record.analysed && steady) {
    store.Put(input.path, file.after, sha256, scan.record.analysis);
  }
  return scan;
}

}  // namespace

StoredScan ScanWithStore(ResultStore& store, const ScanInput& input, const std::string& maskPath,
                         const std::string& edgesPath, bool verify) {
  try {
    // bad_alloc is itself a std::exception, so its handler has to come first.
    return Lookup(store, input, maskPath, edgesPath, verify);
  } catch (const std::bad_alloc&) {
    return {ScanRecord{input.path, false, {}, "out of memory"}, false};
  } catch (const std::exception& error) {
    return {ScanRecord{input.path, false, {}, error.what()}, false};
  }
}

std::string MarkCached(OutputFormat format, std::string line, bool cached) {
  if (line.size() < 2 || line.back() != '\n') {
    return line;
  }
  switch (format) {
    case OutputFormat::kJson:
      // The object's closing brace sits just before the line feed.
      line.insert(line.size() - 2, cached ? ",\"cached\":true" : ",\"cached\":false");
      break;
    case OutputFormat::kCsv:
      // The value goes last in the row, before the line feed, to stand under the column
      // CsvHeaderLineWithCached appends.
      line.insert(line.size() - 1, cached ? ",1" : ",0");
      break;
    case OutputFormat::kText:
      break;
  }
  return line;
}

std::string CsvHeaderLineWithCached() {
  std::string header = CsvHeaderLine();
  header.insert(header.size() - 1, ",cached");
  return header;
}

}  // namespace tarquel::scan
