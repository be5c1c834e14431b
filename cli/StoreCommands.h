#pragma once
// The result store's own commands: --prune drops the rows of files that are gone, --list
// prints the stored records.

#include <cstdio>

#include "records/OutputFormats.h"
#include "store/ResultStore.h"
#include "util/Messages.h"

namespace tarquel::scan {

struct StoreCommandOptions {
  store::StoreOptions store;  // opened read-only unless pruning
  bool list = false;
  bool prune = false;
  records::RecordFormat format = records::RecordFormat::kText;
  bool quiet = false;  // no count of the rows pruned
};

// --prune, then --list: writes the stored records to out in the chosen format (the file is
// the absolute path the file was last seen at) and the number pruned through messages. Exit
// status 2 when the store cannot be opened, 1 when pruning or writing failed.
int RunStoreCommand(const StoreCommandOptions& options, std::FILE* out,
                    const util::Messages& messages);

}  // namespace tarquel::scan
