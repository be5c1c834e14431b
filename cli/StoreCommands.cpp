/*
 * Runs the commands that work on the result store alone, without analysing a picture. The store is
 * opened once, pruned if asked, and then listed if asked, so that a list printed by the same
 * command follows the pruning.
 */
#include "cli/StoreCommands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "util/ExitStatus.h"

namespace tarquel::scan {

int RunStoreCommand(const StoreCommandOptions& options, std::FILE* out,
                    const util::Messages& messages) {
  store::StoreOptions opening = options.store;
  // Only pruning changes the store, so a mere list opens it read-only.
  opening.readOnly = !options.prune;
  std::string error;
  const std::unique_ptr<store::ResultStore> results = store::ResultStore::Open(opening, error);
  if (!results) {
    messages.Say("--store: " + error);
    return util::kExitUsage;
  }
  int status = util::kExitAllAnalysed;
  if (options.prune) {
    const std::optional<std::size_t> removed = results->Prune();
    if (!removed) {
      messages.Say("--store: " + results->writeError());
      // A failed prune ends the command here, before any list is printed.
      return util::kExitSomeFailed;
    }
    if (!options.quiet) {
      messages.Say("pruned " + std::to_string(*removed) + (*removed == 1 ? " record" : " records"));
    }
  }
  if (!options.list) {
    return status;
  }
  records::RecordColumns columns;
  columns.terminal = ::isatty(::fileno(out)) == 1;
  std::string text = records::RecordsHeader(options.format, columns);
  for (const store::StoredResult& row : results->List()) {
    records::ScanRecord record;
    record.file = row.path;
    record.analysed = true;
    record.analysis = row.analysis;
    text += records::FormatRecord(options.format, record, columns);
  }
  // Cleared so that the EPIPE test below cannot see a value left by an earlier call. EPIPE gets no
  // message, but the exit status still tells of the failure.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    if (errno != EPIPE) {
      messages.Say(std::string("cannot write the output: ") + std::strerror(errno));
    }
    status = util::kExitSomeFailed;
  }
  return status;
}

}  // namespace tarquel::scan
