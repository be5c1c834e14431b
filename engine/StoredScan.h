#pragma once
// One input through the result store: answered from it when the file is known, analysed and
// kept in it otherwise.

#include <string>

#include "cli/InputGathering.h"
#include "cli/OutputFormats.h"
#include "cli/PictureScan.h"
#include "cli/ResultStore.h"
#include "cli/ScanOptions.h"

namespace tarquel::scan {

struct StoredScan {
  ScanRecord record;
  bool cached = false;  // the figures came from the store; nothing was decoded
};

// The record of input, as ScanPicture gives it, by way of store:
// - a file whose key (device, inode, size, modification and change time) and analysis
//   version match its row, and whose modification time lies outside the racy window of the
//   row's writing, is answered from the row without being read;
// - otherwise the file is hashed; a row of the same content and size under the same analysis
//   version answers it (a moved or restored copy), and the file's row is rewritten under its
//   new key;
// - otherwise ScanPicture analyses it, and the result is kept when the file's key held from
//   the hashing to the end of the analysis.
// verify skips the first step, so every file is hashed. A file to save (a grid, an overlay, a
// report's pictures) skips the store's answers (the picture must be decoded), but the result is still kept. Failures of reading and
// decoding are never kept: such a file is tried again on every run.
StoredScan ScanWithStore(ResultStore& store, const ScanInput& input, const SaveTargets& targets,
                         bool verify);

// line (a record FormatJsonLine or FormatCsvLine wrote) with the store's marker: JSON gains
// "cached": true or false as its last key, CSV a last field 1 or 0; a text line is returned
// as it stands, its raw path last.
std::string MarkCached(OutputFormat format, std::string line, bool cached);

// The CSV header with the store's "cached" column.
std::string CsvHeaderLineWithCached(bool withSavedFiles = false);

}  // namespace tarquel::scan
