// tarquel-scan --store: the real binary on a real SQLite file, and the store's pieces.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "analysis/FireAnalysis.h"
#include "engine/Engine.h"
#include "imaging/Rules.h"
#include "platform/Picture.h"
#include "records/OutputFormats.h"
#include "store/ResultStore.h"
#include "store/Sha256.h"
#include "store/StoredAnalysis.h"
#include "tests/support/ScanTestSupport.h"
#include "util/TextEscape.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::engine;
using namespace tarquel::records;
using namespace tarquel::store;
using namespace tarquel::util;
using nlohmann::json;

// Decodes and analyses in process, with neither the tool nor a store involved, so its figures are
// the reference for what a store hands back. A failed decode is reported by EXPECT and not ASSERT,
// because ASSERT cannot be used in a function that returns a value.
FireAnalysis AnalyseFile(const std::string& path) {
  const Picture picture = DecodePictureFile(path);
  EXPECT_TRUE(picture.ok()) << path << ": " << picture.error();
  return AnalyseFire(picture);
}

// Picture number index: every third a fire-coloured flame of its own width, the others ramps
// shifted by the index, so that no two have the same content.
Painter Distinct(int index) {
  if (index % 3 == 0) {
    // The index is captured by value because the painter is called after Distinct has returned.
    // Picture 3, for example, has half 13 and so is fire-coloured where x is 38 to 62 and y is
    // above 20, and black elsewhere.
    return [index](int32_t x, int32_t y) {
      const int half = 10 + index % 30;
      return y > 20 && x > 50 - half && x < 50 + half ? kFire : kBlack;
    };
  }
  // Picture 1 at pixel (0, 0) has level 1, so the three values after the 255 are 1, 1 and 254. The
  // unsigned casts keep the arithmetic in the type that level is declared with.
  return [index](int32_t x, int32_t y) {
    const auto level = static_cast<uint32_t>((x + y + index) % 256);
    return MakeArgb(255, level, static_cast<uint32_t>(index) % 256, 255 - level);
  };
}

// The five-digit padding makes byte order and number order agree, so paths[i] matches the tool's
// sorted output for a folder. A second call with from set to the earlier count adds pictures
// beside the old ones: count 1500 from 20 writes p00020.png to p01519.png.
std::vector<std::string> WriteDistinctPictures(const std::string& folder, int count, int from = 0) {
  std::vector<std::string> paths;
  for (int i = from; i < from + count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%05d.png", i);
    paths.push_back(folder + name);
    WritePng(paths.back(), Distinct(i));
  }
  return paths;
}

// The marker the store adds, taken off again.
std::string WithoutCachedMarkers(const std::string& out, bool csv) {
  // Rebuilds the output line by line, so a stored run can be compared with a run that had no
  // store. Text lines end in none of these markers and pass unchanged, which makes a --text
  // comparison one of the raw output.
  std::string plain;
  for (std::string line : SplitLines(out)) {
    // The marker is matched together with the brace that closes the record, so a "cached"
    // elsewhere in the line is not touched. The brace is cut off with it and put back:
    // {"a":1,"cached":true} becomes {"a":1}.
    for (const char* marker : {",\"cached\":true}", ",\"cached\":false}"}) {
      if (line.ends_with(marker)) {
        line = line.substr(0, line.size() - std::strlen(marker)) + "}";
      }
    }
    if (csv) {
      // The header loses the seven characters of ",cached" and then ends in the error column's
      // name, so the next step leaves it alone. The data rows lose ",1" or ",0" there.
      line = line.ends_with(",cached") ? line.substr(0, line.size() - 7) : line;
      line = line.ends_with(",1") || line.ends_with(",0") ? line.substr(0, line.size() - 2) : line;
    }
    plain += line + "\n";
  }
  return plain;
}

// Needs --json output, one object to a line, and keeps the order of the lines. A record without
// the marker makes at() throw, which fails the test instead of counting as not cached.
std::vector<bool> CachedFlags(const std::string& out) {
  std::vector<bool> flags;
  for (const std::string& line : SplitLines(out)) {
    flags.push_back(json::parse(line).at("cached").get<bool>());
  }
  return flags;
}

// Every row of the store at path equals a fresh analysis of the file at its path; returns
// how many rows there are. expected maps absolute paths to fresh figures.
std::size_t ExpectRowsMatch(const std::string& path,
                            const std::map<std::string, FireAnalysis>& expected) {
  if (!fs::exists(path)) {
    return 0;  // killed before it made the file
  }
  std::string error;
  const std::unique_ptr<ResultStore> store =
      ResultStore::Open(path, std::string(kAnalysisVersion), error, true);
  if (!store && error.ends_with(": an empty file, not a tarquel-scan store")) {
    // Killed after SQLite made the file but before the schema's transaction committed: the
    // next run that writes makes the store in it, and no row was ever committed.
    return 0;
  }
  // Any other reason for not opening is a test failure. The check is repeated as an if because
  // EXPECT goes on after failing and List() needs a store.
  EXPECT_TRUE(store) << error;
  if (!store) {
    return 0;
  }
  const std::vector<StoredResult> rows = store->List();
  // This loop finds wrong rows and rows for unknown paths, but not missing ones. Callers compare
  // the returned count with what they expect to see how complete the store is.
  for (const StoredResult& row : rows) {
    const auto found = expected.find(row.path);
    if (found == expected.end()) {
      ADD_FAILURE() << "unexpected row " << row.path;
      continue;
    }
    const FireAnalysis& want = found->second;
    // Comparing the serialised text covers all the figures the store keeps, the evidence included,
    // without naming them one by one.
    EXPECT_EQ(StoredAnalysisText(row.analysis), StoredAnalysisText(want)) << row.path;
  }
  return rows.size();
}

// Gives each test a scratch folder of its own, a place for pictures and the path of a store. The
// store file does not exist until a run or a test creates it, so a first run also exercises
// creation.
class StoreRun : public ::testing::Test {
 protected:
  // Must stay the first member: folder and store are built from it, and members are initialised in
  // the order of their declaration.
  ScratchFolder scratch;
  const std::string folder = scratch / "pics";
  const std::string store = scratch / "results.db";
};

// Runs the same scan three times per format: without a store, with a new store and with the store
// that run filled. Output, messages and exit status must agree once the cached markers are
// removed.
TEST_F(StoreRun, StoredRecordsAreTheFreshOnesByteForByteInEveryFormat) {
  WritePng(folder + "/fire.png", Flame(kFire));
  WriteJpeg(folder + "/ramp.jpg", Ramp());
  WritePng(folder + "/blue.png", Flame(kBlue));
  // Cannot be decoded, so the runs below end with status 1 while the other three pictures still
  // give records.
  WriteBytes(folder + "/broken.png", "no picture at all");
  struct Case {
    const char* format;
    bool csv;
  };
  for (const Case& format : {Case{"--json", false}, Case{"--csv", true}, Case{"--text", false}}) {
    SCOPED_TRACE(format.format);
    std::vector<std::string> args = {"-q", folder};
    // Text is the format used when no flag is given, so that case passes none.
    if (std::string(format.format) != "--text") {
      args.insert(args.begin(), format.format);
    }
    const ToolRun fresh = RunTool(args);
    std::vector<std::string> stored = args;
    stored.insert(stored.begin(), {"--store", store});
    // Starts each format with no store, so the first run has to analyse and the second has
    // something to be answered from.
    fs::remove(store);
    const ToolRun first = RunTool(stored);
    const ToolRun second = RunTool(stored);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(first.err, fresh.err);
    EXPECT_EQ(second.err, fresh.err);
    EXPECT_EQ(WithoutCachedMarkers(first.out, format.csv), fresh.out);
    EXPECT_EQ(WithoutCachedMarkers(second.out, format.csv), fresh.out);
    if (format.csv) {
      // Header, blue, broken, fire, ramp: the broken file is never answered from the store.
      const std::vector<std::string> lines = SplitLines(second.out);
      ASSERT_EQ(lines.size(), 5u) << second.out;
      EXPECT_TRUE(lines[0].ends_with(",error,cached"));
      EXPECT_TRUE(lines[1].ends_with(",1"));
      EXPECT_TRUE(lines[2].ends_with(",0"));
      EXPECT_TRUE(lines[3].ends_with(",1"));
    }
  }
  // The store was last filled by the --text pass, so these hits also show that a row serves a
  // format other than the one it was written under. The order is blue, broken, fire, ramp.
  const ToolRun json = RunTool({"--json", "-q", "--store", store, folder});
  EXPECT_EQ(CachedFlags(json.out), (std::vector<bool>{true, false, true, true}));
}

TEST_F(StoreRun, RowsWrittenWithoutTheEvidenceAreAnalysedAgainAndThenCarryIt) {
  WritePng(folder + "/fire.png", Flame(kFire));
  WriteJpeg(folder + "/ramp.jpg", Ramp());
  const ToolRun fresh = RunTool({"--json", "-q", folder});
  ASSERT_EQ(RunTool({"--json", "-q", "--store", store, folder}).status, 0);
  // Rewrite every row as a store of the time before the evidence would have kept it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  // Path, file key and hash stay as they were, so the lookup still finds the rows. What makes them
  // unusable is the analysis text alone, which lacks the three evidence fields.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE results SET analysis = json_remove(analysis, '$.rule_pixels', "
                         "'$.dilated_pixels', '$.shape_scan')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  const ToolRun again = RunTool({"--json", "-q", "--store", store, folder});
  EXPECT_EQ(CachedFlags(again.out), (std::vector<bool>{false, false}));
  EXPECT_EQ(WithoutCachedMarkers(again.out, false), fresh.out);
  // A third run is needed to see that the second one replaced the old rows and did not just work
  // around them.
  const ToolRun cached = RunTool({"--json", "-q", "--store", store, folder});
  EXPECT_EQ(CachedFlags(cached.out), (std::vector<bool>{true, true}));
  EXPECT_EQ(WithoutCachedMarkers(cached.out, false), fresh.out);
  for (const std::string& line : SplitLines(cached.out)) {
    EXPECT_TRUE(json::parse(line).at("explain").at("shape").contains("checks")) << line;
  }
}

TEST_F(StoreRun, AnUnchangedFileIsNotReadAgainButAChangedOneIs) {
  // A row with figures no analysis gives shows which answers came from the store.
  const std::string path = folder + "/fire.png";
  WritePng(path, Flame(kFire));
  const FireAnalysis truth = AnalyseFile(path);
  FireAnalysis planted = truth;
  // The measure is changed and the verdicts are left as the analysis gave them. No picture here
  // yields 987654, so seeing it in a record proves that the planted row was used.
  planted.colorMeasure = 987654;
  // Moves the file's times a minute back, out of the window in which a matching key is not enough
  // and the content is hashed as well. The next test covers the inside of that window.
  const struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  // Taken after the times were set, so that it describes the file as the runs below will find it.
  // Taken earlier, it would not match and the planted row would go unused.
  FileKey key;
  ASSERT_TRUE(StatFileKey(path, key));
  {
    std::string error;
    const auto opened = ResultStore::Open(store, std::string(kAnalysisVersion), error);
    ASSERT_TRUE(opened) << error;
    // The made-up hash has the 32 bytes of a SHA-256 digest but is not the file's. The row can
    // therefore be answered by its key, while a lookup by content misses it.
    ASSERT_TRUE(opened->Put(path, key, std::string(32, 'x'), planted));
    // The commit, and the end of this scope that closes the store, come before the tool is
    // started, so its process sees the row.
    ASSERT_TRUE(opened->Commit());
  }
  // Scans the one picture with the store and returns the measure from its record. Extra flags go
  // after the path.
  auto colourMeasure = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--json", "-q", "--store", store, path};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out).at("color_measure").get<int>();
  };
  EXPECT_EQ(colourMeasure({}), 987654) << "a matching key must be answered without reading";
  // Hashing exposes the planted row: the real digest is not 32 times 'x', so the picture is
  // analysed.
  EXPECT_EQ(colourMeasure({"--verify"}), truth.colorMeasure) << "--verify hashes every file";
  // --verify stored the true figures under the real hash.
  EXPECT_EQ(colourMeasure({}), truth.colorMeasure);

  // Same size, new content, so a new change time: analysed again.
  WritePng(path, Flame(kBlue));
  const FireAnalysis blue = AnalyseFile(path);
  EXPECT_EQ(colourMeasure({}), blue.colorMeasure);
}

TEST_F(StoreRun, AFileWrittenCloseToItsRecordIsCheckedByContent) {
  // The planted row carries the file's present key, written now: within the racy window of
  // the file's modification, so its content is hashed, found different and analysed.
  const std::string path = folder + "/fire.png";
  WritePng(path, Flame(kFire));
  FireAnalysis planted = AnalyseFile(path);
  planted.colorMeasure = 987654;
  // Unlike in the test before, the file's times are not moved back, so the key matches but the
  // modification is too recent to be relied on.
  FileKey key;
  ASSERT_TRUE(StatFileKey(path, key));
  {
    std::string error;
    const auto opened = ResultStore::Open(store, std::string(kAnalysisVersion), error);
    ASSERT_TRUE(opened) << error;
    ASSERT_TRUE(opened->Put(path, key, std::string(32, 'x'), planted));
  }
  const ToolRun run = RunTool({"--json", "-q", "--store", store, path});
  ASSERT_EQ(run.status, 0) << run.err;
  const json record = json::parse(run.out);
  // Both checks matter: the figure shows that the planted value was not used, and the marker shows
  // that the record reports a new analysis.
  EXPECT_EQ(record.at("color_measure"), AnalyseFile(path).colorMeasure);
  EXPECT_EQ(record.at("cached"), false);
}

TEST_F(StoreRun, AMovedOrRestoredCopyIsKnownByItsContent) {
  const std::string path = folder + "/fire.png";
  WritePng(path, Flame(kFire));
  // Stores a row under the first path. Neither of the two paths scanned later has a row of its
  // own, so their hits must come from the content hash.
  ASSERT_EQ(RunTool({"-q", "--store", store, path}).status, 0);
  const std::string moved = scratch / "elsewhere/renamed.png";
  MakeParentFolders(moved);
  fs::rename(path, moved);
  const std::string restored = scratch / "restored.png";
  fs::copy_file(moved, restored);  // a new inode with the same bytes
  const ToolRun run = RunTool({"--json", "-q", "--store", store, moved, restored});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(CachedFlags(run.out), (std::vector<bool>{true, true}));
  // The fresh run names the files as they were passed, so equality also shows that a hit by
  // content carries the name asked for and not the one it was first stored under.
  EXPECT_EQ(WithoutCachedMarkers(run.out, false), RunTool({"--json", "-q", moved, restored}).out);
}

// Fills a store through the tool, then opens it twice under another version. The first pass must
// miss all three rows and write new ones, and the second must find those.
TEST_F(StoreRun, ANewAnalysisVersionInvalidatesEveryRow) {
  const std::vector<std::string> paths = WriteDistinctPictures(folder, 3);
  ASSERT_EQ(RunTool({"-q", "--store", store, folder}).status, 0);
  const std::vector<std::string> args = {"--json", "-q", "--store", store, folder};
  EXPECT_EQ(CachedFlags(RunTool(args).out), (std::vector<bool>{true, true, true}));
  // The store opened for another analysis, as a new build would: the engine asked in process.
  const auto cachedUnder = [&](const char* version) {
    StoreOptions options;
    options.path = store;
    options.analysisVersion = version;
    std::string error;
    const std::unique_ptr<ResultStore> results = ResultStore::Open(options, error);
    EXPECT_TRUE(results) << error;
    std::vector<bool> flags;
    // ASSERT is not possible in a lambda that returns a value, so the null store is handled here
    // and the empty flags fail the caller's comparison.
    if (!results) {
      return flags;
    }
    EngineSettings settings;
    // A plain pointer, so results has to outlive the engine. It is declared first and therefore
    // destroyed last.
    settings.store = results.get();
    Engine engine(settings);
    for (const std::string& path : paths) {
      Input input;
      input.name = path;
      input.path = path;
      flags.push_back(engine.Analyse(input, Request{}).record.cached);
    }
    // Without the commit the second call, which opens the store anew, could not rely on finding
    // the rows this one wrote.
    EXPECT_TRUE(results->Commit()) << results->writeError();
    return flags;
  };
  EXPECT_EQ(cachedUnder("2-test"), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(cachedUnder("2-test"), (std::vector<bool>{true, true, true}));
}

TEST_F(StoreRun, HostileAndInvalidNamesAreStoredAndFoundAsBytes) {
  // Would end the string and drop the table if the path were pasted into an SQL statement. The two
  // hits and the complete listing below show that it is handled as data.
  const std::string hostile = folder + "/x'); DROP TABLE results; --.jpg";
  // The byte E9 followed by a full stop is not valid UTF-8, so this name checks that paths are
  // compared as bytes and not as text.
  const std::string latin1 = folder + "/caf\xE9.png";
  WriteJpeg(hostile, Flame(kFire));
  WritePng(latin1, Flame(kFire));
  ASSERT_EQ(RunTool({"-q", "--store", store, folder}).status, 0);
  const ToolRun again = RunTool({"--json", "-q", "--store", store, hostile, latin1});
  // The JSON parser rejects invalid UTF-8, so reading the flags also shows that the Latin-1 name
  // was written as valid JSON.
  EXPECT_EQ(CachedFlags(again.out), (std::vector<bool>{true, true}));
  const ToolRun list = RunTool({"--csv", "--store", store, "--list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<std::string> lines = SplitLines(list.out);
  // The CSV header and one row for each of the two names.
  ASSERT_EQ(lines.size(), 3u) << list.out;
  // Rows sort by the path's bytes: "caf\xE9" before "x'".
  EXPECT_TRUE(lines[1].starts_with(fs::absolute(latin1).string() + ",")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(fs::absolute(hostile).string() + ",")) << lines[2];
}

TEST_F(StoreRun, ListShowsTheRowsAndPruneDropsTheGoneOnes) {
  const std::vector<std::string> paths = WriteDistinctPictures(folder, 4);
  ASSERT_EQ(RunTool({"-q", "--store", store, folder}).status, 0);
  fs::remove(paths[1]);
  // The same name, but another file: written beside the first, so it cannot reuse its inode.
  WritePng(paths[2] + ".new", Distinct(2));
  // Path and content are the same as before but the inode is new. Pruning must drop this row too,
  // so it goes by the file's key and not by whether the path exists.
  fs::rename(paths[2] + ".new", paths[2]);
  const ToolRun prune = RunTool({"--store", store, "--prune"});
  EXPECT_EQ(prune.status, 0) << prune.err;
  EXPECT_EQ(prune.err, "tarquel-scan: pruned 2 records\n");
  const ToolRun list = RunTool({"--json", "--store", store, "--list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<std::string> lines = SplitLines(list.out);
  ASSERT_EQ(lines.size(), 2u) << list.out;
  // Pictures 1 and 2 were pruned, so the first line left belongs to picture 0 and the second to
  // picture 3.
  for (const std::size_t kept : {0u, 1u}) {
    const std::string path = paths[kept == 0 ? 0 : 3];
    json expected = json::parse(RunTool({"--json", "-q", path}).out);
    // A scan names the file as it was passed, while the listing gives the absolute path the store
    // keeps. The rest must be equal, and as the fresh record has no "cached" field, a listed one
    // may not have it either.
    expected["file"] = fs::absolute(path).string();
    EXPECT_EQ(json::parse(lines[kept]), expected);
  }
}

TEST_F(StoreRun, SavedGridsAreMadeEvenForAStoredFile) {
  const std::string path = folder + "/fire.png";
  WritePng(path, Flame(kFire));
  ASSERT_EQ(RunTool({"-q", "--store", store, path}).status, 0);
  const ToolRun run =
      RunTool({"--json", "-q", "--store", store, "--save-mask", scratch / "grids", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // A row holds figures but no pixels, so a run that has to save a mask must analyse the picture
  // although its row matches.
  EXPECT_EQ(json::parse(run.out).at("cached"), false);
  EXPECT_TRUE(ReadGreyPng(scratch / "grids/fire.mask.png").gray);
}

// Prepares one file for each kind of refusal, then checks that the scan stops with status 2 before
// writing a record and that the file keeps its bytes.
TEST_F(StoreRun, AnUnusableStoreIsRefusedAtStartAndLeftAlone) {
  const std::string picture = folder + "/fire.png";
  WritePng(picture, Flame(kFire));
  // A store made by a later schema.
  const std::string newer = scratch / "newer.db";
  ASSERT_EQ(RunTool({"-q", "--store", newer, picture}).status, 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE store_schema SET version = 99", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // A store whose pages were overwritten past its header.
  const std::string damaged = scratch / "damaged.db";
  ASSERT_EQ(RunTool({"-q", "--store", damaged, folder}).status, 0);
  {
    // Grows the store to about 200 rows, so that it has enough pages after the first ones to
    // overwrite.
    WriteDistinctPictures(folder, 200);
    ASSERT_EQ(RunTool({"-q", "--store", damaged, folder}).status, 0);
    std::string bytes = ReadBytes(damaged);
    // Makes sure that the loop below reaches several pages, and that the unsigned size() - 100
    // cannot wrap around.
    ASSERT_GT(bytes.size(), 16384u);
    // Changes every seventh byte from 4196 on and spares the last 100. The values follow from the
    // position, so the damage does not vary by chance: byte 4196 becomes 4196 * 31 modulo 256,
    // which is 28.
    for (std::size_t i = 4096 + 100; i < bytes.size() - 100; i += 7) {
      bytes[i] = static_cast<char>(i * 31);
    }
    WriteBytes(damaged, bytes);
  }
  const std::string foreign = scratch / "foreign.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    // Has a table with the name the store uses but nothing else of it, so a table called results
    // must not be enough to be taken for a store.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE results(x); INSERT INTO results VALUES(1)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string text = scratch / "notes.txt";
  // The content must not be empty, because an empty file is one in which a writing run makes a new
  // store.
  WriteBytes(text, std::string(5000, 'n'));
  const std::string folderStore = scratch / "a-folder";
  fs::create_directories(folderStore);
  struct Case {
    std::string store;
    std::string message;
  };
  const std::vector<Case> cases = {
      {newer, "store schema version 99, this tarquel-scan reads version 1"},
      {damaged, "the file is damaged"},
      {foreign, "an SQLite file, but not a tarquel-scan store"},
      {text, "file is not a database"},
      {folderStore, "not a regular file"},
      {scratch / "no/such/folder/s.db", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    // Read before the run, for the comparison at the end of the loop. The folder and the missing
    // path have no bytes to compare.
    const std::string before = fs::is_regular_file(c.store) ? ReadBytes(c.store) : "";
    const ToolRun run = RunTool({"-q", "--store", c.store, picture});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("tarquel-scan: --store: cannot use store '" + c.store + "': "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (fs::is_regular_file(c.store)) {
      EXPECT_EQ(ReadBytes(c.store), before);
    }
  }
}

TEST(NetworkFilesystems, AreNamedAndLocalOnesAreNot) {
  struct Case {
    long type;
    const char* name;
  };
  const Case cases[] = {
      {0x6969, "NFS"},       {0xFF534D42, "CIFS"}, {0xFE534D42, "SMB2"}, {0x517B, "SMB"},
      {0x65735546, "FUSE"},  {0x01021997, "9P"},   {0xEF53, nullptr},  // ext4
      {0x01021994, nullptr},                                           // tmpfs
      {0x58465342, nullptr},                                           // XFS
      {0x9123683E, nullptr},                                           // Btrfs
  };
  for (const Case& c : cases) {
    const char* name = NetworkFilesystemName(c.type);
    // EXPECT_STREQ takes two null pointers as equal and a null and a string as different, so the
    // local filesystems need no branch of their own.
    EXPECT_STREQ(name, c.name) << std::hex << c.type;
  }
}

TEST(Sha256, KnownDigestsInOnePieceAndInMany) {
  const auto bytes = [](std::string_view text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  const std::string abc = "abc";
  // At 56 bytes the text fits a 64-byte block, but the padding byte and the 8-byte length do not
  // fit after it (56 + 1 + 8 = 65), so the digest needs a second block.
  const std::string long56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(HexDigits(Sha256(bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexDigits(Sha256(bytes(abc))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexDigits(Sha256(bytes(long56))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Pieces of 1 and 3 bytes fill the block in many small steps, and 55 splits the text into 55 and
  // 1. The last piece may be shorter, since substr stops at the end.
  for (const std::size_t piece : {1u, 3u, 55u}) {
    Sha256Stream stream;
    for (std::size_t at = 0; at < long56.size(); at += piece) {
      stream.Update(bytes(std::string_view(long56).substr(at, piece)));
    }
    EXPECT_EQ(stream.Finish(), Sha256(bytes(long56))) << piece;
  }
}

// SQLite and libcrypto are linked like any other library, so the loader, ldd and packaging
// tools (dpkg-shlibdeps) see that tarquel-scan needs them.
TEST(StoreLibraries, AreNeededByTheToolItself) {
  const std::string command = std::string("readelf -d '") + TARQUEL_SCAN_PATH + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string dynamic;
  char buffer[4096];
  // Reads until the end of the output before closing. If the pipe were closed early, readelf could
  // fail while still writing and the status check below would report it.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    dynamic.append(buffer, got);
  }
  ASSERT_EQ(::pclose(pipe), 0) << command;
  // The text stops at ".so", so the check does not depend on the version number that follows.
  EXPECT_NE(dynamic.find("Shared library: [libsqlite3.so"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("Shared library: [libcrypto.so"), std::string::npos) << dynamic;
}

// An analysis whose verdicts are those of its evidence, as AnalyseFire makes them.
FireAnalysis WithEvidence(int32_t width, int32_t height, int32_t measure, ShapeEvidence shape) {
  FireAnalysis analysis;
  analysis.width = width;
  analysis.height = height;
  // Both pixel counts lie above 32 bits (2^33 is 8589934592), so a field narrowed on its way
  // through the store would change. They differ by 7 so that swapping them shows as well. The cast
  // comes before the shift because 1 << 33 overflows an int.
  analysis.colorEvidence = ColorEvidence{int64_t{1} << 33, (int64_t{1} << 33) + 7, measure};
  analysis.colorMeasure = measure;
  analysis.color = analysis.colorEvidence.Verdict();
  analysis.shapeEvidence = shape;
  analysis.shape = shape.Verdict();
  // Follows the rule that a picture counts as fire when colour and shape both say so.
  analysis.fire = analysis.color != 0 && analysis.shape != 0 ? 1 : 0;
  analysis.edgePixels = int64_t{1} << 40;
  return analysis;
}

TEST(StoredAnalysis, RoundTripsEveryFigureAndTheEvidenceAndRejectsDamagedText) {
  const struct {
    const char* name;
    FireAnalysis analysis;
  } cases[] = {
      {"every condition holds",
       WithEvidence(1920, 1280, 4211,
                    JudgeFlameShape(1920, 1280, 3, 900, EdgeRowScan{320, 600, 900},
                                    EdgeRowScan{1275, 10, 1900}))},
      {"rows without an edge cell",
       WithEvidence(
           1038, 550, 419,
           JudgeFlameShape(1038, 550, 812, 310, EdgeRowScan{137, std::nullopt, std::nullopt},
                           EdgeRowScan{545, 1036, std::nullopt}))},
      {"too short", WithEvidence(640, 4, 85, TooShortShapeEvidence(640, 4))},
  };
  for (const auto& c : cases) {
    const std::optional<FireAnalysis> back = ParseStoredAnalysis(StoredAnalysisText(c.analysis));
    // An ASSERT, because back is dereferenced in the lines below.
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->shapeEvidence, c.analysis.shapeEvidence) << c.name;
    EXPECT_EQ(back->colorEvidence, c.analysis.colorEvidence) << c.name;
    EXPECT_EQ(back->edgePixels, c.analysis.edgePixels) << c.name;
    // What the record shows of it, byte for byte.
    const ScanRecord fresh{"p.jpg", true, c.analysis, ""};
    const ScanRecord cached{"p.jpg", true, *back, ""};
    EXPECT_EQ(FormatJsonLine(cached), FormatJsonLine(fresh)) << c.name;
    EXPECT_EQ(FormatCsvLine(cached), FormatCsvLine(fresh)) << c.name;
    EXPECT_EQ(FormatTextLine(cached), FormatTextLine(fresh)) << c.name;
  }

  // A row written before the evidence was kept, a field of the wrong type, and verdicts that
  // are not the evidence's are all analysed afresh.
  const std::string good = StoredAnalysisText(cases[0].analysis);
  json wrongShape = json::parse(good);
  // The scan of this case meets the conditions, so its verdict is 1 and the stored 0 contradicts
  // it.
  wrongShape["shape"] = 0;
  json wrongScan = json::parse(good);
  wrongScan["shape_scan"]["upper_first"] = 1;  // the upper row no longer starts to the right
  json wrongColour = json::parse(good);
  // The stored colour verdict stays 1, which is not the verdict of a measure of 90.
  wrongColour["color_measure"] = 90;
  // Scans no map can give, whose verdict would still be the stored one: columns outside the
  // picture (a span that overflows 32 bits), a row the test does not read.
  json outsideColumns = json::parse(StoredAnalysisText(cases[1].analysis));
  outsideColumns["shape_scan"]["lower_first"] = INT32_MIN;
  outsideColumns["shape_scan"]["lower_last"] = INT32_MAX;
  json otherRow = json::parse(StoredAnalysisText(cases[1].analysis));
  // The row in this case is 137, so 138 is a row that the test would not have read for this
  // picture.
  otherRow["shape_scan"]["upper_row"] = 138;
  // In order: scans that cannot be, text that is no JSON object, an object with fields missing,
  // one without the evidence, one whose width is a string, and the three contradicting verdicts.
  for (const std::string& damaged :
       {std::string(), std::string("{"), std::string("[]"), std::string("{\"width\":1}"),
        outsideColumns.dump(), otherRow.dump(),
        std::string("{\"width\":1920,\"height\":1280,\"color_measure\":4211,\"color\":1,"
                    "\"shape\":1,\"fire\":1,\"edge_pixels\":1}"),
        std::string("{\"width\":\"1\",\"height\":1,\"color_measure\":1,\"color\":1,"
                    "\"shape\":1,\"fire\":1,\"edge_pixels\":1}"),
        wrongShape.dump(), wrongScan.dump(), wrongColour.dump()}) {
    EXPECT_FALSE(ParseStoredAnalysis(damaged)) << damaged;
  }

  // Figures that are no whole number of their field's type: a fraction, one too large for
  // 64 bits (which the JSON parser keeps as a double, found by fuzz_parsers: converting it was
  // undefined), one out of the field's range. Each is refused, never taken in some other form.
  for (const auto& [field, value] : {std::pair<const char*, const char*>{"width", "1038.5"},
                                     {"height", "5566666666666666666666666666660"},
                                     {"height", "1e300"},
                                     {"color_measure", "4294967715"},
                                     {"edge_pixels", "18446744073709551615"}}) {
    // The value is replaced in the text and not in a json object, so that the parser meets exactly
    // these digits.
    std::string text = good;
    const std::string key = std::string("\"") + field + "\":";
    // The quotes and the colon belong to the search, so a field is not found inside a longer name.
    // The old value runs to the next comma or closing brace.
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << field;
    const std::size_t end = text.find_first_of(",}", at);
    text.replace(at + key.size(), end - at - key.size(), value);
    EXPECT_FALSE(ParseStoredAnalysis(text)) << text;
  }
}

// Keys are absolute because that is how the store keeps its paths, whatever form the test passed
// to the tool. The figures come from the pictures themselves and never from a store.
std::map<std::string, FireAnalysis> FreshAnalyses(const std::vector<std::string>& paths) {
  std::map<std::string, FireAnalysis> expected;
  for (const std::string& path : paths) {
    expected[fs::absolute(path).string()] = AnalyseFile(path);
  }
  return expected;
}

// Kills scans of one store at random moments, 20 times over. After each kill the store must open,
// hold true rows and have lost none of those seen before, and a last run must be able to complete
// it.
TEST_F(StoreRun, AKilledRunLeavesAStoreThatOpensAndHoldsOnlyTrueVerdicts) {
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%05d.png", i);
    paths.push_back(folder + name);
    WritePng(paths.back(), Distinct(i), 160, 120);
  }
  const std::map<std::string, FireAnalysis> expected = FreshAnalyses(paths);
  const std::vector<std::string> args = {"-q", "--jobs", "2", "--store", store, folder};
  // Kill times spread over a whole run on this machine, store creation included.
  const auto start = std::chrono::steady_clock::now();
  // Uses a store of its own, so that the one under test does not exist yet when the first run is
  // killed.
  ASSERT_EQ(RunTool({"-q", "--jobs", "2", "--store", scratch / "timing.db", folder}).status, 0);
  const auto runMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  // The fixed seed repeats the sequence of draws, though the delays still scale with the measured
  // time. The range is at least 20 ms wide, even if a run is very fast.
  std::mt19937 random(20261223);
  std::uniform_int_distribution<long> delayMs(0, std::max<long>(runMs, 20));
  std::size_t rows = 0;
  int killedMidway = 0;
  for (int iteration = 0; iteration < 20; ++iteration) {
    SCOPED_TRACE(iteration);
    const pid_t child = StartQuietScan(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(child, SIGKILL);
    // The child must be gone before the store is opened, so that the check does not race with its
    // last writes.
    WaitForExit(child);
    const std::size_t now = ExpectRowsMatch(store, expected);
    // The runs share the store and rows add up from one to the next, so the count may stand still
    // but not fall.
    EXPECT_GE(now, rows) << "a committed row was lost";
    // Counts the iterations that left the store incomplete. If there were none, the kills all came
    // too late and the test would have shown nothing, which the check after the loop catches.
    killedMidway += now < paths.size() ? 1 : 0;
    rows = now;
  }
  EXPECT_GT(killedMidway, 0) << "no kill landed before the end of a run";
  const ToolRun last = RunTool({"--json", "-q", "--store", store, folder});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(ExpectRowsMatch(store, expected), paths.size());
}

TEST_F(StoreRun, TwoRunsAtOnceShareOneStore) {
  const std::vector<std::string> paths = WriteDistinctPictures(folder, 150);
  const std::vector<std::string> args = {"--json", "-q", "--jobs", "3", "--store", store, folder};
  ToolRun first;
  // RunTool waits for its run to end, so one of the two needs a thread. That thread writes first,
  // which must not be read before the join.
  std::thread other([&] { first = RunTool(args); });
  const ToolRun second = RunTool(args);
  other.join();
  const std::string fresh = RunTool({"--json", "-q", folder}).out;
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  // Which run finds which row already stored depends on timing, so the markers are removed and not
  // checked.
  EXPECT_EQ(WithoutCachedMarkers(first.out, false), fresh);
  EXPECT_EQ(WithoutCachedMarkers(second.out, false), fresh);
  EXPECT_EQ(ExpectRowsMatch(store, FreshAnalyses(paths)), paths.size());
}

TEST_F(StoreRun, TwoRunsCreatingOneStoreAtOnceBothUseIt) {
  const std::string picture = folder + "/fire.png";
  WritePng(picture, Flame(kFire));
  for (int iteration = 0; iteration < 40; ++iteration) {
    SCOPED_TRACE(iteration);
    // SQLite's write-ahead log and shared-memory file go too, so that both runs meet a path with
    // no trace of an earlier store. Removing a file that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(store + suffix);
    }
    // Both processes are started before either is waited for, so they can meet while the store is
    // being created. The loop repeats this because a single try may miss the overlap.
    const pid_t first = StartQuietScan({"-q", "--store", store, picture});
    const pid_t second = StartQuietScan({"-q", "--store", store, picture});
    EXPECT_EQ(WaitForExit(first), 0);
    EXPECT_EQ(WaitForExit(second), 0);
  }
  // Both runs stored the same picture, and that must leave one row and not two.
  EXPECT_EQ(ExpectRowsMatch(store, FreshAnalyses({picture})), 1u);
}

// A tiny tmpfs of its own (root only), unmounted at the end.
class TinyFilesystem {
 public:
  explicit TinyFilesystem(const std::string& where) : where_(where) {
    fs::create_directories(where);
    // Failure, as without root, is kept as a flag and not raised, so that a test can skip itself.
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~TinyFilesystem() {
    // A mount that failed must not be undone. MNT_DETACH takes the filesystem out of the tree even
    // while something still uses it, and this happens before the fixture removes the scratch
    // folder around it.
    if (mounted_) {
      ::umount2(where_.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return mounted_; }
  // Changes the flags of the mount in place, so the files on it stay. The size is given again to
  // keep the same limit.
  bool Remount(unsigned long flags) {
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | flags, "size=256k") == 0;
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST_F(StoreRun, AFullDiskIsReportedAndKeepsWhatWasStored) {
  const TinyFilesystem tiny(scratch / "tiny");
  if (!tiny.mounted()) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  const std::string small = scratch / "tiny/results.db";
  const std::vector<std::string> first = WriteDistinctPictures(folder, 20);
  ASSERT_EQ(RunTool({"-q", "--store", small, folder}).status, 0);
  // These pictures are numbered 20 to 1519 and lie outside the tiny filesystem, so it is the store
  // alone that runs out of room.
  const std::vector<std::string> more = WriteDistinctPictures(folder, 1500, 20);
  const ToolRun full = RunTool({"--csv", "-q", "--store", small, folder});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("tarquel-scan: --store: cannot write store '"), std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find("full"), std::string::npos) << full.err;
  // The header and 20 + 1500 records make 1521 lines: a store that cannot be written costs the run
  // its status but none of its output.
  EXPECT_EQ(SplitLines(full.out).size(), 1u + first.size() + more.size())
      << "every record is still written";

  std::vector<std::string> all = first;
  all.insert(all.end(), more.begin(), more.end());
  const std::size_t rows = ExpectRowsMatch(small, FreshAnalyses(all));
  // The 20 rows of the first run must survive the failed writes. The upper bound shows that the
  // disk really did fill up before all 1520 were stored.
  EXPECT_GE(rows, first.size());
  EXPECT_LT(rows, all.size());
}

TEST_F(StoreRun, AReadOnlyStoreIsRefusedForScansButListed) {
  TinyFilesystem tiny(scratch / "tiny");
  if (!tiny.mounted()) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  const std::string small = scratch / "tiny/results.db";
  const std::vector<std::string> paths = WriteDistinctPictures(folder, 3);
  ASSERT_EQ(RunTool({"-q", "--store", small, folder}).status, 0);
  // The store is made while the mount is still writable. A read-only mount is used because root,
  // which the mount needs, is not held back by file permissions.
  ASSERT_TRUE(tiny.Remount(MS_RDONLY));
  const ToolRun scan = RunTool({"-q", "--store", small, folder});
  EXPECT_EQ(scan.status, 2);
  EXPECT_NE(scan.err.find("cannot use store '" + small + "'"), std::string::npos) << scan.err;
  EXPECT_NE(scan.err.find("read-only"), std::string::npos) << scan.err;
  const ToolRun list = RunTool({"--store", small, "--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The text listing has no header, so its lines are as many as the rows.
  EXPECT_EQ(SplitLines(list.out).size(), paths.size());
}

}  // namespace
}  // namespace tarquel::scan
