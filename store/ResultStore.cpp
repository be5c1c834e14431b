/*
 * Keeps fire analyses in an SQLite file that several processes can share, and finds them again by
 * device and inode or by content hash. Open rejects unsuitable places and foreign files, creates
 * or checks the schema, and prepares the statements the lookups and writes reuse. Put gathers rows
 * in one open transaction, which CommitLocked ends or Fail rolls back; after the first failure no
 * later Put is tried. The connection is opened without SQLite's own mutex, so methods that use it
 * take mutex_ first, while CommitLocked and Fail expect it to be held already.
 */
#include "store/ResultStore.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "store/StoredAnalysis.h"
#include "util/TextEscape.h"

namespace tarquel::store {

namespace {

// 'TRKS' in the SQLite header's application id: marks the file as a tarquel-scan store.
constexpr int32_t kApplicationId = 0x54524B53;

// Used twice: as SQLite's own busy timeout and as the deadline of QueryRowRetrying.
constexpr int kBusyTimeoutMs = 60'000;

// The primary key allows one row per file, so a newer version of a file replaces the older row.
// Paths are blobs because file names need not be valid UTF-8. The index serves FindContent, which
// looks for the same bytes under whatever file they were stored.
constexpr const char* kCreateSchema = R"sql(
CREATE TABLE store_schema(version INTEGER NOT NULL);
CREATE TABLE results(
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  path BLOB NOT NULL,
  size INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL,
  changed_ns INTEGER NOT NULL,
  sha256 BLOB NOT NULL,
  analysis_version TEXT NOT NULL,
  analysis TEXT NOT NULL,
  written_ns INTEGER NOT NULL,
  PRIMARY KEY(device, inode)
) WITHOUT ROWID;
CREATE INDEX results_by_content ON results(sha256, size, analysis_version);
)sql";

// A statement's lifetime, for the ones used once.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  // Finalizing a null handle does nothing, so a failed prepare needs no special case.
  ~Statement() { sqlite3_finalize(handle); }
};

// Also reads integer columns, which SQLite converts to text: a count of 0 comes back as "0". The
// blob is fetched before its size because that call may convert the value. SQLite returns null for
// NULL and for a zero-length blob, so both become an empty string.
std::string TextColumn(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

// The first row of sql, every column as text; nothing when sql fails or has no row. A store
// another process holds locked is waited for, as the busy timeout waits for the write lock:
// some steps (changing the journal mode, reading a WAL another process is recovering) report
// "busy" without waiting themselves.
std::optional<std::vector<std::string>> QueryRowRetrying(sqlite3* db, const char* sql) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    // Made anew on each try, so a failed statement is finalized before the next one is prepared.
    Statement statement;
    int status = sqlite3_prepare_v2(db, sql, -1, &statement.handle, nullptr);
    if (status == SQLITE_OK) {
      status = sqlite3_step(statement.handle);
      if (status == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int column = 0; column < sqlite3_column_count(statement.handle); ++column) {
          row.push_back(TextColumn(statement.handle, column));
        }
        return row;
      }
    }
    // Extended result codes carry the primary code in the low byte: SQLITE_BUSY_RECOVERY is 261,
    // and 261 & 0xFF is 5, SQLITE_BUSY. A query without a row ends in SQLITE_DONE, which is not a
    // lock, so it returns at once.
    const int primary = status & 0xFF;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
        std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before the
// statement runs.
bool BindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
  return sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

// SQLite keeps signed 64-bit integers; device and inode numbers go in by their bits.
int64_t AsStored(uint64_t value) {
  return static_cast<int64_t>(value);
}
// Undoes AsStored: a device number with all 64 bits set is stored as -1 and comes back unchanged.
uint64_t FromStored(int64_t value) {
  return static_cast<uint64_t>(value);
}

// Leaves out column 8, the analysis text, because parsing it can fail; FindFile and List read it
// themselves and decide what to do then.
StoredResult ReadRow(sqlite3_stmt* statement) {
  // Column order of every SELECT below.
  StoredResult row;
  row.key.device = FromStored(sqlite3_column_int64(statement, 0));
  row.key.inode = FromStored(sqlite3_column_int64(statement, 1));
  row.path = TextColumn(statement, 2);
  row.key.size = sqlite3_column_int64(statement, 3);
  row.key.modifiedNs = sqlite3_column_int64(statement, 4);
  row.key.changedNs = sqlite3_column_int64(statement, 5);
  row.sha256 = TextColumn(statement, 6);
  row.analysisVersion = TextColumn(statement, 7);
  row.writtenNs = sqlite3_column_int64(statement, 9);
  return row;
}

// The order is a contract: ReadRow reads these columns by position from 0, and Put binds them as
// ?1 to ?10. A column added or moved here has to change in both.
constexpr const char* kRowColumns =
    "device, inode, path, size, modified_ns, changed_ns, sha256, analysis_version, analysis, "
    "written_ns";

// Copies the text, since SQLite may overwrite it on the next call on this connection; take it
// before a ROLLBACK.
std::string Message(sqlite3* db) {
  return sqlite3_errmsg(db);
}

}  // namespace

const char* NetworkFilesystemName(long filesystemType) {
  // Some of these numbers have bit 31 set and can arrive sign-extended: 0xFFFFFFFFFF534D42 is cut
  // to 0xFF534D42 and still matches CIFS.
  switch (static_cast<unsigned long>(filesystemType) & 0xFFFFFFFFul) {
    case 0x6969ul:
      return "NFS";
    case 0x517Bul:
      return "SMB";
    case 0xFF534D42ul:
      return "CIFS";
    case 0xFE534D42ul:
      return "SMB2";
    case 0x65735546ul:
      return "FUSE";
    case 0x01021997ul:
      return "9P";
    case 0x00C36400ul:
      return "Ceph";
    case 0x5346414Ful:
      return "AFS";
    case 0x73757245ul:
      return "Coda";
    case 0x47504653ul:
      return "GPFS";
    case 0x013111A8ul:
      return "IBRIX";
    case 0x0BD00BD0ul:
      return "Lustre";
    default:
      return nullptr;
  }
}

std::unique_ptr<ResultStore> ResultStore::Open(const StoreOptions& options, std::string& error) {
  return Open(options.path, options.analysisVersion, error, options.readOnly);
}

// Returns null with error set on every failure. The checks on folder and file come before SQLite
// is called, since opening for writing could already create the file.
std::unique_ptr<ResultStore> ResultStore::Open(const std::string& path, std::string analysisVersion,
                                               std::string& error, bool readOnly) {
  const std::string prefix = "cannot use store '" + path + "': ";
  std::error_code ignored;
  // A bare name such as "results.db" has an empty parent path; made absolute, it yields the
  // working directory, which statfs and access can examine.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  const std::filesystem::path folder = absolute.parent_path();
  struct statfs filesystem {};
  // Asks about the folder rather than the file, which may not exist yet.
  if (::statfs(folder.c_str(), &filesystem) != 0) {
    error = prefix + "folder '" + folder.string() + "': " + std::strerror(errno);
    return nullptr;
  }
  if (const char* name = NetworkFilesystemName(static_cast<long>(filesystem.f_type))) {
    error = prefix + "it lies on a " + name +
            " filesystem, where SQLite's write-ahead log cannot be shared safely; keep the "
            "store on a local disk";
    return nullptr;
  }
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    error = prefix + "not a regular file";
    return nullptr;
  }
  if (readOnly && !exists) {
    error = prefix + "no such file";
    return nullptr;
  }

  const bool folderWritable = ::access(folder.c_str(), W_OK) == 0;
  if (!readOnly && exists && ::access(path.c_str(), W_OK) != 0) {
    error = prefix + "the file is read-only (" + std::strerror(errno) + ")";
    return nullptr;
  }
  if (!readOnly && !folderWritable) {
    error = prefix + "its folder is read-only (" + std::strerror(errno) +
            "); the write-ahead log is kept beside the file";
    return nullptr;
  }

  sqlite3* db = nullptr;
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
              SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  if (readOnly && !folderWritable) {
    // Nothing can change a store on a read-only folder, and SQLite could not make the
    // shared-memory file WAL readers need: read it as an immutable file.
    name = "file:" + util::PercentEscape(absolute.string(), util::PercentKeeps::kUriPath) +
           "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  // SQLite usually hands out a connection even when opening fails, to carry the message, and it
  // still has to be closed. It is null only when there was no memory for it.
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = prefix + (db != nullptr ? Message(db) : std::string("out of memory"));
    sqlite3_close(db);
    return nullptr;
  }
  // From here the store owns db, so each early return below closes it through the destructor.
  std::unique_ptr<ResultStore> store(
      new ResultStore(db, absolute.string(), std::move(analysisVersion)));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);

  // One statement, so one read transaction: a second process creating the store meanwhile
  // is seen either not at all or whole. Reading the header is also the first thing that
  // tells a foreign or damaged file.
  const char* kInventory =
      "SELECT count(*), (SELECT application_id FROM pragma_application_id) FROM sqlite_master";
  std::optional<std::vector<std::string>> inventory = QueryRowRetrying(db, kInventory);
  if (!inventory) {
    error = prefix + Message(db);
    return nullptr;
  }
  // SQLite can fall back to a read-only connection although read-write was asked for; caught here,
  // it does not surface later as a failed Put.
  if (!readOnly && sqlite3_db_readonly(db, "main") == 1) {
    error = prefix + "the file is read-only";
    return nullptr;
  }
  // No entries in sqlite_master means a new or zero-length file, which may become a store. With
  // entries, the application id has to match, compared as decimal text.
  bool empty = (*inventory)[0] == "0";
  if (!empty && (*inventory)[1] != std::to_string(kApplicationId)) {
    error = prefix + "an SQLite file, but not a tarquel-scan store";
    return nullptr;
  }
  if (empty && readOnly) {
    error = prefix + "an empty file, not a tarquel-scan store";
    return nullptr;
  }
  if (!readOnly) {
    // Only now, with the file known to be ours or empty, is its journal mode changed.
    const std::optional<std::vector<std::string>> mode =
        QueryRowRetrying(db, "PRAGMA journal_mode=WAL");
    if (!mode || (*mode)[0] != "wal") {
      error = prefix + "cannot switch to write-ahead logging (" +
              (mode ? (*mode)[0] : Message(db)) + ")";
      return nullptr;
    }
    // In WAL mode NORMAL loses nothing committed when the process dies, only on power loss.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  // Reached with an empty file only when writing, as the read-only case has returned above.
  if (empty) {
    // IMMEDIATE takes the write lock first; the schema is created only when still missing
    // under it, since another process may have made it meanwhile.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = prefix + Message(db);
      return nullptr;
    }
    // Asked again under the write lock. If another process has built the schema since the first
    // look, the count is no longer "0" and creation is skipped.
    inventory = QueryRowRetrying(db, kInventory);
    bool created = inventory && (*inventory)[0] == "0";
    if (created) {
      const std::string create = std::string(kCreateSchema) + "INSERT INTO store_schema VALUES(" +
                                 std::to_string(kStoreSchemaVersion) +
                                 ");PRAGMA application_id=" + std::to_string(kApplicationId) + ";";
      created = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Three failures meet here: the second look failed, the file was still empty but the schema
    // could not be made, or the commit failed. A schema made by another process passes, with
    // created false. The message is taken before ROLLBACK can replace it.
    if (!inventory || (!created && (*inventory)[0] == "0") ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = prefix + Message(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return nullptr;
    }
    // The tables that appeared meanwhile may belong to another program, so their application id is
    // checked as well. After our own creation the inventory is out of date and is not consulted.
    if (!created && (*inventory)[1] != std::to_string(kApplicationId)) {
      error = prefix + "an SQLite file, but not a tarquel-scan store";
      return nullptr;
    }
    empty = false;
  } else {
    const std::optional<std::vector<std::string>> check =
        QueryRowRetrying(db, "PRAGMA quick_check");
    if (!check || (*check)[0] != "ok") {
      // The check lists every fault, after a heading; the first fault is enough.
      std::string fault = check ? (*check)[0] : Message(db);
      // From a heading line, a first fault and further faults, this drops the heading, and the
      // next step cuts at the following line break. A text of one line stays whole.
      if (fault.starts_with("*** ") && fault.find('\n') != std::string::npos) {
        fault = fault.substr(fault.find('\n') + 1);
      }
      fault = fault.substr(0, fault.find('\n'));
      error = prefix + "the file is damaged (" + fault + ")";
      return nullptr;
    }
  }
  const std::optional<std::vector<std::string>> versionRow =
      QueryRowRetrying(db, "SELECT max(version) FROM store_schema");
  // A missing table makes the query fail and gives nullopt. An empty table still yields one row
  // holding NULL, so version becomes an empty string and fails the comparison below.
  const std::optional<std::string> version =
      versionRow ? std::optional<std::string>((*versionRow)[0]) : std::nullopt;
  if (!version) {
    error = prefix + "an SQLite file, but not a tarquel-scan store (" + Message(db) + ")";
    return nullptr;
  }
  if (*version != std::to_string(kStoreSchemaVersion)) {
    // Schema 1 is the first; a later build migrates older numbers here.
    error = prefix + "store schema version " + *version + ", this tarquel-scan reads version " +
            std::to_string(kStoreSchemaVersion);
    return nullptr;
  }

  // Does not filter by analysis version: the row carries its own, for the caller to compare. The
  // content search below does filter, as it returns the analysis alone.
  const std::string findFile =
      std::string("SELECT ") + kRowColumns + " FROM results WHERE device = ?1 AND inode = ?2";
  const std::string findContent =
      "SELECT analysis FROM results WHERE sha256 = ?1 AND size = ?2 AND analysis_version = ?3 "
      "LIMIT 1";
  const std::string put = std::string("INSERT OR REPLACE INTO results(") + kRowColumns +
                          ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
  store->findFile_ = store->Prepare(findFile.c_str());
  store->findContent_ = store->Prepare(findContent.c_str());
  // A read-only store leaves put_ null, which Put takes as the sign to refuse.
  if (!readOnly) {
    store->put_ = store->Prepare(put.c_str());
  }
  if (store->findFile_ == nullptr || store->findContent_ == nullptr ||
      (!readOnly && store->put_ == nullptr)) {
    error = prefix + Message(db);
    return nullptr;
  }
  return store;
}

ResultStore::ResultStore(sqlite3* db, std::string path, std::string analysisVersion)
    : db_(db), path_(std::move(path)), analysisVersion_(std::move(analysisVersion)) {}

// Commits what Put still holds open, then finalizes the statements before closing, because
// sqlite3_close refuses a connection that still has statements.
ResultStore::~ResultStore() {
  {
    std::lock_guard lock(mutex_);
    CommitLocked();
  }
  sqlite3_finalize(findFile_);
  sqlite3_finalize(findContent_);
  sqlite3_finalize(put_);
  sqlite3_close(db_);
}

// The persistent flag tells SQLite that the statement will be kept and reused many times. A null
// result leaves the reason in the connection's error message.
sqlite3_stmt* ResultStore::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

// Looks up by file identity only; whether size and times still match is for the caller to judge
// from row.key. A failed step and an unreadable analysis both count as not found.
std::optional<StoredResult> ResultStore::FindFile(uint64_t device, uint64_t inode) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* statement = findFile_;
  sqlite3_reset(statement);
  sqlite3_bind_int64(statement, 1, AsStored(device));
  sqlite3_bind_int64(statement, 2, AsStored(inode));
  if (sqlite3_step(statement) != SQLITE_ROW) {
    sqlite3_reset(statement);
    return std::nullopt;
  }
  StoredResult row = ReadRow(statement);
  const std::optional<FireAnalysis> analysis = ParseStoredAnalysis(TextColumn(statement, 8));
  // Reset only after the columns are copied, as their memory is no longer valid afterwards.
  // Without the reset the statement would keep its read transaction open.
  sqlite3_reset(statement);
  if (!analysis) {
    return std::nullopt;
  }
  row.analysis = *analysis;
  return row;
}

// Several files with the same content may match; any one row will do, since hash, size and
// analysis version all agree.
std::optional<FireAnalysis> ResultStore::FindContent(const std::string& sha256, int64_t size) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* statement = findContent_;
  sqlite3_reset(statement);
  BindBlob(statement, 1, sha256);
  sqlite3_bind_int64(statement, 2, size);
  sqlite3_bind_text(statement, 3, analysisVersion_.data(),
                    static_cast<int>(analysisVersion_.size()), SQLITE_TRANSIENT);
  std::optional<FireAnalysis> analysis;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    analysis = ParseStoredAnalysis(TextColumn(statement, 0));
  }
  sqlite3_reset(statement);
  return analysis;
}

// Keeps the first error, whose message is read before ROLLBACK, and counts the whole open batch as
// lost. With three rows waiting and a fourth failing to insert, pending_ is 4 and lostRecords_
// grows by 4. Returns false so that callers can pass it straight on.
bool ResultStore::Fail(const char* what) {
  if (writeError_.empty()) {
    writeError_ = "cannot write store '" + path_ + "': " + what + ": " + Message(db_);
  }
  if (inTransaction_) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction_ = false;
  }
  lostRecords_ += static_cast<std::size_t>(pending_);
  pending_ = 0;
  return false;
}

bool ResultStore::Put(const std::string& path, const FileKey& key, const std::string& sha256,
                      const FireAnalysis& analysis) {
  std::lock_guard lock(mutex_);
  // Once a write has failed, each further record is only counted, not tried.
  if (!writeError_.empty() || put_ == nullptr) {
    ++lostRecords_;
    return false;
  }
  if (!inTransaction_) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // Counted by hand, because pending_ is still 0 here and Fail would add nothing for this
      // record.
      ++lostRecords_;
      return Fail("begin");
    }
    inTransaction_ = true;
    // The batch's age runs from its first record.
    firstPendingNs_ = WallClockNs();
  }
  std::error_code ignored;
  const std::string absolute = std::filesystem::absolute(path, ignored).string();
  const std::string analysisText = StoredAnalysisText(analysis);
  const int64_t now = WallClockNs();
  sqlite3_stmt* statement = put_;
  sqlite3_reset(statement);
  sqlite3_bind_int64(statement, 1, AsStored(key.device));
  sqlite3_bind_int64(statement, 2, AsStored(key.inode));
  BindBlob(statement, 3, absolute);
  sqlite3_bind_int64(statement, 4, key.size);
  sqlite3_bind_int64(statement, 5, key.modifiedNs);
  sqlite3_bind_int64(statement, 6, key.changedNs);
  BindBlob(statement, 7, sha256);
  sqlite3_bind_text(statement, 8, analysisVersion_.data(),
                    static_cast<int>(analysisVersion_.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 9, analysisText.data(), static_cast<int>(analysisText.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 10, now);
  const int status = sqlite3_step(statement);
  sqlite3_reset(statement);
  // Raised before the status is looked at, so that Fail counts this record among the lost.
  ++pending_;
  if (status != SQLITE_DONE) {
    return Fail("insert");
  }
  // The age is tested only when a record arrives; a batch that gets no more records waits for
  // Commit, Prune or the destructor.
  if (pending_ >= kRecordsPerCommit || now - firstPendingNs_ >= kCommitDelayNs) {
    return CommitLocked();
  }
  return true;
}

// Needs mutex_ held. With no transaction open it reports whether writing has worked so far, so an
// earlier failure still shows up as false.
bool ResultStore::CommitLocked() {
  if (!inTransaction_) {
    return writeError_.empty();
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("commit");
  }
  inTransaction_ = false;
  pending_ = 0;
  return true;
}

bool ResultStore::Commit() {
  std::lock_guard lock(mutex_);
  return CommitLocked();
}

// Runs on the writing connection, so it also sees rows that Put has not committed yet. Rows whose
// analysis cannot be parsed are left out, and a failed prepare gives an empty list.
std::vector<StoredResult> ResultStore::List() {
  std::lock_guard lock(mutex_);
  std::vector<StoredResult> rows;
  Statement statement;
  const std::string sql = std::string("SELECT ") + kRowColumns + " FROM results ORDER BY path";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement.handle, nullptr) != SQLITE_OK) {
    return rows;
  }
  while (sqlite3_step(statement.handle) == SQLITE_ROW) {
    StoredResult row = ReadRow(statement.handle);
    if (const auto analysis = ParseStoredAnalysis(TextColumn(statement.handle, 8))) {
      row.analysis = *analysis;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::optional<std::size_t> ResultStore::Prune() {
  // List takes mutex_ itself, so it has to finish before the lock below.
  std::vector<StoredResult> rows = List();
  std::lock_guard lock(mutex_);
  // Ends Put's batch first, since SQLite does not allow a BEGIN inside an open transaction.
  if (!CommitLocked()) {
    return std::nullopt;
  }
  Statement remove;
  if (sqlite3_prepare_v2(db_, "DELETE FROM results WHERE device = ?1 AND inode = ?2", -1,
                         &remove.handle, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("prune");
    return std::nullopt;
  }
  // Lets CommitLocked and Fail handle this transaction like one of Put's: a failure midway rolls
  // back every deletion. pending_ stays 0, so no records are counted as lost.
  inTransaction_ = true;
  std::size_t removed = 0;
  for (const StoredResult& row : rows) {
    FileKey now;
    // A row stays while its path still leads to the same device and inode, even if the file was
    // edited in place. A file replaced by renaming another over it has a new inode, so the old row
    // goes.
    if (StatFileKey(row.path, now) && now.device == row.key.device && now.inode == row.key.inode) {
      continue;
    }
    sqlite3_reset(remove.handle);
    sqlite3_bind_int64(remove.handle, 1, AsStored(row.key.device));
    sqlite3_bind_int64(remove.handle, 2, AsStored(row.key.inode));
    if (sqlite3_step(remove.handle) != SQLITE_DONE) {
      Fail("prune");
      return std::nullopt;
    }
    ++removed;
  }
  if (!CommitLocked()) {
    return std::nullopt;
  }
  return removed;
}

// Puts the count after the first error, as in "(1 result not stored)" or "(3 results not stored)".
std::string LostWritesText(const ResultStore& store) {
  return store.writeError() + " (" + std::to_string(store.lostRecords()) + " " +
         (store.lostRecords() == 1 ? "result" : "results") + " not stored)";
}

}  // namespace tarquel::store
