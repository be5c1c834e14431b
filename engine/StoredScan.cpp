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

// The SHA-256 of a file's content, with its key before and after the reading, so that a file
// rewritten under the reader is noticed. Read in pieces: a file of any size costs 64 KiB.
struct HashedFile {
  std::string sha256;
  FileKey before;
  FileKey after;
};

bool HashRegularFile(const std::string& path, HashedFile& file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (ok) {
    file.before = KeyOfStat(status);
    Sha256Stream digest;
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      digest.Update(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
    file.sha256 = digest.Finish();
    ok = ok && ::fstat(fd, &status) == 0;
    file.after = KeyOfStat(status);
  }
  ::close(fd);
  return ok;
}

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

StoredScan Lookup(ResultStore& store, const ScanInput& input, const SaveTargets& targets,
                  bool verify) {
  // Files to make from the picture need the picture decoded, whatever the store holds.
  const bool gridsWanted = !targets.maskPath.empty() || !targets.edgesPath.empty() ||
                           !targets.overlayPath.empty() || !targets.reportOverlayPath.empty() ||
                           !targets.thumbnailPath.empty() || !targets.thumbnailMaskPath.empty() ||
                           !targets.thumbnailEdgesPath.empty();
  struct stat status {};
  if (!input.error.empty() || ::stat(input.path.c_str(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    // The plain path writes the reason, exactly as without a store.
    return {ScanPicture(input, targets), false};
  }
  if (!verify && !gridsWanted) {
    const FileKey key = KeyOfStat(status);
    const std::optional<StoredResult> row = store.FindFile(key.device, key.inode);
    if (row && row->key == key && row->analysisVersion == store.analysisVersion() &&
        !IsRacy(*row)) {
      return Cached(input, row->analysis);
    }
  }
  HashedFile file;
  if (!HashRegularFile(input.path, file)) {
    return {ScanPicture(input, targets), false};
  }
  if (!gridsWanted) {
    if (const std::optional<FireAnalysis> analysis =
            store.FindContent(file.sha256, file.after.size)) {
      if (file.before == file.after) {
        store.Put(input.path, file.after, file.sha256, *analysis);
      }
      return Cached(input, *analysis);
    }
  }
  // Decoded by the same code as without a store, so the record and its errors are the same;
  // kept only when the file's key held from before the hashing to after the decoding, so
  // that what was analysed is what was hashed.
  StoredScan scan{ScanPicture(input, targets), false};
  FileKey afterAnalysis;
  if (scan.record.analysed && file.before == file.after && StatFileKey(input.path, afterAnalysis) &&
      afterAnalysis == file.after) {
    store.Put(input.path, file.after, file.sha256, scan.record.analysis);
  }
  return scan;
}

}  // namespace

StoredScan ScanWithStore(ResultStore& store, const ScanInput& input, const SaveTargets& targets,
                         bool verify) {
  try {
    return Lookup(store, input, targets, verify);
  } catch (const std::bad_alloc&) {
    return {ScanRecord{input.path, false, {}, "out of memory", {}, {}, {}}, false};
  } catch (const std::exception& error) {
    return {ScanRecord{input.path, false, {}, error.what(), {}, {}, {}}, false};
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
      line.insert(line.size() - 1, cached ? ",1" : ",0");
      break;
    case OutputFormat::kText:
      break;
  }
  return line;
}

std::string CsvHeaderLineWithCached(bool withSavedFiles) {
  std::string header = CsvHeaderLine(withSavedFiles);
  header.insert(header.size() - 1, ",cached");
  return header;
}

}  // namespace tarquel::scan
