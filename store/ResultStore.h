#pragma once
// The result store: one SQLite file that remembers, per file, the figures of
// its last analysis, so that a rerun answers unchanged files without decoding them.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "imaging/Rules.h"
#include "store/FileKey.h"

namespace tarquel::store {

// The name of a network or FUSE filesystem type (statfs f_type), or null for any other.
const char* NetworkFilesystemName(long filesystemType);

// The layout of the tables this build writes; a store with a higher number is refused.
inline constexpr int kStoreSchemaVersion = 1;

// A result whose file's modification time lies this close to the moment it was written is
// checked by content on the next run: the file may have changed again within the same
// timestamp tick, after it was read.
inline constexpr int64_t kRacyWindowNs = 2'000'000'000;

// Records written in one transaction at most, and the longest a written record waits for
// its commit when more records follow.
inline constexpr int kRecordsPerCommit = 256;
inline constexpr int64_t kCommitDelayNs = 250'000'000;

// One stored row. path holds the raw bytes of the absolute path the file was last seen at;
// sha256 the 32 raw digest bytes of its content.
struct StoredResult {
  std::string path;
  FileKey key;
  std::string sha256;
  std::string analysisVersion;
  FireAnalysis analysis;
  int64_t writtenNs = 0;
};

// Which store to open, for results of which analysis. Tests give another analysisVersion to see
// a new analysis invalidate the rows; a run leaves it as the analysis's own.
struct StoreOptions {
  std::string path;
  std::string analysisVersion = std::string(kAnalysisVersion);
  bool readOnly = false;  // --list: read, never create or change
};

// Safe to use from several threads at once (one lock around the connection). Several
// processes may share one store: it runs in WAL mode and waits up to a minute for a lock.
class ResultStore {
 public:
  // Opens or creates the store at path, for results of analysisVersion. Nothing, with a
  // message naming the file in error, when the file is no usable store: on a network or FUSE
  // filesystem (WAL needs shared memory between the processes), not SQLite, damaged, another
  // program's SQLite file, made by a newer tarquel-scan, or not writable (readOnly excepted).
  static std::unique_ptr<ResultStore> Open(const std::string& path, std::string analysisVersion,
                                           std::string& error, bool readOnly = false);
  static std::unique_ptr<ResultStore> Open(const StoreOptions& options, std::string& error);
  ~ResultStore();
  ResultStore(const ResultStore&) = delete;
  ResultStore& operator=(const ResultStore&) = delete;

  // The row of the file (device, inode), whatever its version and key.
  std::optional<StoredResult> FindFile(uint64_t device, uint64_t inode);
  // The figures of any row of this content, size and the store's analysis version.
  std::optional<FireAnalysis> FindContent(const std::string& sha256, int64_t size);
  // Keeps the result of the file at path (made absolute) under key, replacing the file's
  // earlier row. Written in batches: committed after kRecordsPerCommit records, when a
  // record has waited kCommitDelayNs, or at Commit(). False once a write has failed.
  bool Put(const std::string& path, const FileKey& key, const std::string& sha256,
           const FireAnalysis& analysis);
  // Commits what Put has written; false when this or an earlier write failed (writeError()).
  bool Commit();
  // Every row, by path.
  std::vector<StoredResult> List();
  // Drops the rows whose path no longer names the same file (device and inode); returns
  // how many, or nothing when the deletion failed (writeError()).
  std::optional<std::size_t> Prune();

  const std::string& analysisVersion() const { return analysisVersion_; }
  const std::string& writeError() const { return writeError_; }
  // Records that Put accepted but a failed write lost.
  std::size_t lostRecords() const { return lostRecords_; }

 private:
  ResultStore(sqlite3* db, std::string path, std::string analysisVersion);
  bool CommitLocked();
  bool Fail(const char* what);
  sqlite3_stmt* Prepare(const char* sql);

  std::mutex mutex_;
  sqlite3* db_;
  std::string path_;
  std::string analysisVersion_;
  sqlite3_stmt* findFile_ = nullptr;
  sqlite3_stmt* findContent_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  bool inTransaction_ = false;
  int pending_ = 0;
  int64_t firstPendingNs_ = 0;
  std::size_t lostRecords_ = 0;
  std::string writeError_;
};

// A failed write as a person reads it: writeError() and how many records it lost,
// "cannot write store '...': ... (3 results not stored)".
std::string LostWritesText(const ResultStore& store);

}  // namespace tarquel::store
