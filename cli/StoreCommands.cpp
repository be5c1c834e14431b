/*
 * Opens the result store for a run, reports its failures on err, and carries out pruning and
 * listing. Opening comes first and ties the store to the effective analysis version; an unopened
 * store ends the command before anything is written to out. Runs that add results finish with
 * ReportStoreWrites, which commits them.
 */
#include "cli/StoreCommands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/AnalysisVersion.h"
#include "cli/OutputFormats.h"

namespace tarquel::scan {

std::string EffectiveAnalysisVersion() {
  const char* override = std::getenv("TARQUEL_TEST_ANALYSIS_VERSION");
  // A variable set to the empty string counts as unset.
  return override != nullptr && *override != '\0' ? std::string(override)
                                                  : std::string(AnalysisVersion());
}

std::unique_ptr<ResultStore> OpenStoreOrReport(const std::string& path, std::FILE* err,
                                               bool readOnly) {
  std::string error;
  std::unique_ptr<ResultStore> store =
      ResultStore::Open(path, EffectiveAnalysisVersion(), error, readOnly);
  if (!store) {
    std::fprintf(err, "tarquel-scan: --store: %s\n", error.c_str());
  }
  return store;
}

bool ReportStoreWrites(ResultStore& store, std::FILE* err) {
  if (store.Commit()) {
    return true;
  }
  std::fprintf(err, "tarquel-scan: --store: %s (%zu %s not stored)\n", store.writeError().c_str(),
               store.lostRecords(), store.lostRecords() == 1 ? "result" : "results");
  return false;
}

int RunStoreCommand(const ScanOptions& options, std::FILE* out, std::FILE* err) {
  // Pruning is what changes the store, so a listing alone opens it read-only.
  const std::unique_ptr<ResultStore> store =
      OpenStoreOrReport(options.storePath, err, /*readOnly=*/!options.prune);
  if (!store) {
    return kExitUsage;
  }
  int status = kExitAllAnalysed;
  if (options.prune) {
    const std::optional<std::size_t> removed = store->Prune();
    // An empty optional means failure; zero records removed is a success and is reported as
    // "pruned 0 records".
    if (!removed) {
      std::fprintf(err, "tarquel-scan: --store: %s\n", store->writeError().c_str());
      return kExitSomeFailed;
    }
    if (!options.quiet) {
      std::fprintf(err, "tarquel-scan: pruned %zu %s\n", *removed,
                   *removed == 1 ? "record" : "records");
    }
  }
  if (!options.list) {
    return status;
  }
  // The CSV header is written even when the store holds no rows.
  std::string text = options.format == OutputFormat::kCsv ? CsvHeaderLine() : "";
  for (const StoredResult& row : store->List()) {
    const ScanRecord record{row.path, true, row.analysis, ""};
    text += options.format == OutputFormat::kJson  ? FormatJsonLine(record)
            : options.format == OutputFormat::kCsv ? FormatCsvLine(record)
                                                   : FormatTextLine(record);
  }
  // Cleared so that an older error is not taken for this write's. The flush is part of the test
  // because buffered data may fail only then; EPIPE prints nothing but still changes the exit
  // status.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    if (errno != EPIPE) {
      std::fprintf(err, "tarquel-scan: cannot write the output: %s\n", std::strerror(errno));
    }
    status = kExitSomeFailed;
  }
  return status;
}

}  // namespace tarquel::scan
