#pragma once
// Records read back from their JSON Lines and CSV forms, as the merge reads a shard's: the name
// a record is sorted and sharded by, whether it holds figures and an error, after checking that
// it is one record as the tool writes it and that its verdicts are those of its own evidence.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarquel::records {

// What the merge needs of one record.
struct RecordFacts {
  std::string name;       // the file's bytes: "file_bytes" decoded where a record has one
  bool analysed = false;  // it holds figures
  bool failed = false;    // it holds an error
};

// A JSON record line (without its line feed), or nothing with problem set: not one JSON object,
// a key twice in one object, no "file" text, a "file_bytes" that is not the "file"'s bytes,
// figures of the wrong type, figures in a record without any, or figures whose verdicts and
// evidence are not what the analysis makes of them: the colour verdict, margin and near miss of
// the colour measure, and the shape test judged again (imaging/Rules.h) from what its scans
// found. Keys the tool does not write are let through.
std::optional<RecordFacts> ReadJsonRecord(std::string_view line, std::string& problem);

// The rows of one CSV output, read by the columns of its header.
class CsvRecordReader {
 public:
  // The header row (without its line feed); nothing with problem set when it lacks a column
  // the records carry (file, the figures, the evidence, error) or holds one twice.
  static std::optional<CsvRecordReader> FromHeader(std::string_view header, std::string& problem);

  // One row (its fields' line feeds included, its own not), as ReadJsonRecord checks a JSON
  // record: the name is the file column's, its spreadsheet mark taken off
  // (UnneutraliseCsvCell).
  std::optional<RecordFacts> Read(std::string_view row, std::string& problem) const;

 private:
  std::vector<std::string> columns_;
};

// The fields of a CSV row, quotes taken off and doubled quotes made single; nothing when a
// quote is never closed or a field has text after its closing quote.
std::optional<std::vector<std::string>> SplitCsvRow(std::string_view row);

}  // namespace tarquel::records
