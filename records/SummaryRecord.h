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
  uint64_t inputs = 0;    // records in this output: this shard's share of the selection
  uint64_t analysed = 0;  // of them, pictures with figures
  uint64_t errors = 0;    // of them, records with an error
  std::string analysisVersion;
  std::string selection;         // SelectionHash of the whole run's inputs
  uint64_t selectionInputs = 0;  // the whole run's inputs, all shares: what the shares add up to
};

// The largest count a summary may state: 2^53 - 1, the largest whole number every JSON reader
// holds exactly, and far from the 2^64 at which sums of counts would wrap.
inline constexpr uint64_t kMaxSummaryCount = (uint64_t{1} << 53) - 1;

// The FNV-1a 64-bit hash, as 16 lower-case hex digits, of names sorted in byte order, each
// followed by a NUL byte (which no path holds). Every shard of one run computes it over the
// same, unsharded list, so shards of different runs cannot pass for one.
std::string SelectionHash(std::vector<std::string> names);

// The same hash taken name by name, the names handed in byte order (as a merge drains them).
class SelectionHasher {
 public:
  void Add(std::string_view name);
  std::string Text() const;

 private:
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// One line: {"summary":{"shard":..,"of":..,"inputs":..,"analysed":..,"errors":..,
// "analysis_version":"..","selection":"..","selection_inputs":..}} and a line feed.
std::string FormatSummaryLine(const SummaryRecord& summary);

// Reads a line (without its line feed) that FormatSummaryLine wrote: nothing when line is no
// JSON object whose only key is "summary"; otherwise the record, or nothing with error set
// to what is wrong with its fields: one missing or of the wrong type (a summary without
// "selection_inputs" was written before shards stated it, and says so), a count above
// kMaxSummaryCount, a shard that is no share, more analysed or failed records than inputs, or
// more inputs than the selection holds.
std::optional<SummaryRecord> ParseSummaryLine(std::string_view line, bool& isSummary,
                                              std::string& error);

}  // namespace tarquel::records
