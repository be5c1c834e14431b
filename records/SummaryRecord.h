#pragma once
// The record that closes a shard's output and vouches for it: which share it is, of which
// selection of inputs, made by which analysis, and how many records came before it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarquel::records {

struct SummaryRecord {
  uint64_t shard = 1;
  uint64_t of = 1;
  uint64_t inputs = 0;    // records in this output
  uint64_t analysed = 0;  // of them, pictures with figures
  uint64_t errors = 0;    // of them, records with an error
  std::string analysisVersion;
  std::string selection;  // SelectionHash of the whole run's inputs
};

// The FNV-1a 64-bit hash, as 16 lower-case hex digits, of names sorted in byte order, each
// followed by a NUL byte (which no path holds). Every shard of one run computes it over the
// same, unsharded list, so shards of different runs cannot pass for one.
std::string SelectionHash(std::vector<std::string> names);

// One line: {"summary":{"shard":..,"of":..,"inputs":..,"analysed":..,"errors":..,
// "analysis_version":"..","selection":".."}} and a line feed.
std::string FormatSummaryLine(const SummaryRecord& summary);

// Reads a line (without its line feed) that FormatSummaryLine wrote: nothing when line is no
// JSON object whose only key is "summary"; otherwise the record, or nothing with error set
// to what is wrong with its fields.
std::optional<SummaryRecord> ParseSummaryLine(std::string_view line, bool& isSummary,
                                              std::string& error);

}  // namespace tarquel::records
