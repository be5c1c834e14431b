#pragma once
// The record of one picture and the three forms it is written in: JSON Lines, CSV and plain
// text. Every front end writes its records through FormatRecord, so one input gives the same
// bytes whether tarquel-scan, its watch or the store's list wrote them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/FireAnalysis.h"

namespace tarquel::records {

// What kind of failure a record's error is, for a program to act on (an HTTP service answers
// 504 for kDeadline and 500 for kWorkerFailed); the error's text says it to a person.
enum class FailureKind {
  kNone,          // no error
  kInput,         // the input itself: unreadable, not a picture, damaged, too large or too
                  // costly to decode, or an input that failed before the engine
  kOutOfMemory,   // "out of memory"
  kDeadline,      // past its time limit: "took longer than 5 s"
  kWorkerFailed,  // the decoding worker died: "the decoding worker failed: ..."
  kSave,          // analysed, but a file could not be saved (the figures stand)
};

// What one input gave. analysed says whether the figures are meaningful; error is empty when
// everything went well and otherwise holds the reason: a picture that could not be read or
// decoded (analysed false) or a grid that could not be saved (analysed true).
struct ScanRecord {
  std::string file;
  bool analysed = false;
  FireAnalysis analysis;
  std::string error;
  FailureKind failure = FailureKind::kNone;

  // The files this record's picture was saved as, each empty when not asked for or not saved.
  std::string maskFile = {};
  std::string edgesFile = {};
  std::string overlayFile = {};

  // The result store answered it: nothing was decoded. Written only in the runs that keep a
  // store (RecordColumns::cached).
  bool cached = false;
};

enum class RecordFormat { kText, kJson, kCsv };

// What a run's records carry besides the figures: the names of the files saved (a run that
// saves grids or overlays), the store's "cached" marker (a run with a store); and whether they
// go to a terminal, where CSV's text fields are escaped as the text line's path is.
struct RecordColumns {
  bool savedFiles = false;
  bool cached = false;
  bool terminal = false;
};

// The record in format: FormatJsonLine, FormatCsvLine or FormatTextLine, with the saved files'
// columns when columns.savedFiles (CSV; JSON names the files saved whenever there are any) and,
// when columns.cached, the store's marker: JSON gains "cached": true or false as its last key,
// CSV a last field 1 or 0; the text line is the same either way. columns.terminal escapes
// CSV's text fields (JSON and the text line are always safe to show). Empty for a text record that
// was not analysed (its error goes to standard error, FormatTextError).
std::string FormatRecord(RecordFormat format, const ScanRecord& record, RecordColumns columns);

// What comes before the first record: the CSV header of those columns (CsvHeaderLine, and
// ",cached" last when columns.cached); empty for text and JSON Lines.
std::string RecordsHeader(RecordFormat format, RecordColumns columns);

// True when text is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view text);

// JSON text with every terminal control that JSON allows raw (DEL, U+0080-U+009F and the
// format controls of util::IsTerminalControl) written as \uXXXX (a pair above U+FFFF), so a
// record shown on a terminal cannot drive it; the values read back the same. The C0 controls
// are escaped by the JSON writer itself.
std::string EscapeJsonControls(std::string_view json);

// A CSV text cell that a spreadsheet would evaluate, or read as a marked text cell, gets a
// leading "'": one starting with '=', '+', '-', '@', a tab, a carriage return, or "'" itself
// (so that the mark can always be taken off again). Other cells stay as they are.
std::string NeutraliseCsvCell(std::string_view text);
// Undoes NeutraliseCsvCell: a leading "'" is dropped.
std::string UnneutraliseCsvCell(std::string_view cell);

// The bytes of path in a lossless ASCII form: printable ASCII other than '%' as it stands,
// every other byte as %HH (upper-case hex), so that percent-decoding gives the bytes back
// (util::PercentEscape with PercentKeeps::kPrintableAscii).
std::string PercentEscapeBytes(std::string_view path);

// A colour measure from this up to the threshold (81 .. 90) is a near miss.
inline constexpr int32_t kColorNearMissFrom = 81;

// The record's name of a shape condition: fewer_edges_on_top, upper_starts_right,
// upper_is_wide, lower_starts_left, lower_is_wide.
std::string_view ShapeCheckName(ShapeCondition condition);
// The colour measure less the threshold: above 0 when the colour half said yes.
int32_t ColorMargin(const ColorEvidence& color);
// True when the colour measure is 81 to 90: the colour half failed by ten or less.
bool IsColorNearMiss(const ColorEvidence& color);
// True when the map was scanned and exactly one of the five conditions failed.
bool IsShapeNearMiss(const ShapeEvidence& shape);

// The colour half as a true statement: "colour 419 > 90" or "colour 0 ≤ 90".
std::string ColourReason(const FireAnalysis& analysis);
// The shape half's reason: "shape passes", "shape: too short", or the first failed condition
// with how it compared, "shape fails b (first column 212 ≤ 259.5)"; a condition on a row
// without an edge cell reads "shape fails d (no edge on row 545)".
std::string ShapeReason(const ShapeEvidence& shape);

// One JSON object and a line feed. Keys, in order: "file", then "file_bytes" (only when the
// path is not valid UTF-8; "file" then has U+FFFD for each bad byte), when analysed the
// figures "width", "height", "orientation" (only for a tag of 2 to 8), "color_measure", the
// verdicts "color", "shape", "fire" as booleans, "edge_pixels" and "explain" (the evidence of both
// halves, below), "mask_file", "edges_file", "overlay_file" for each file saved, and "error" when
// there is one.
//
// "explain": {"color": {"rule_pixels", "dilated_pixels", "measure", "threshold", "margin",
// "near_miss"}, "shape": {"top_sum", "bottom_sum", "upper_row", "upper_first", "upper_last",
// "lower_row", "lower_first", "lower_last", "checks": [five {"id", "name", "value", "bound",
// "pass"}], "first_failed", "near_miss"}}. A column or value the scans did not find is null;
// a picture shorter than 5 rows has "shape": {"too_short": true}. Terminal controls in the
// strings are escaped (EscapeJsonControls).
std::string FormatJsonLine(const ScanRecord& record);

// The CSV columns of the evidence, between edge_pixels and error: the colour half's counts,
// margin and near miss (0/1), whether the map was too short (0/1), then the shape test's
// figures, each condition's value, bound and pass (0/1), the first failed condition's letter
// and the shape near miss (0/1). A figure the scans did not find is empty; when the map was
// too short every shape column but shape_too_short and shape_near_miss (0) is empty.
inline constexpr std::array<std::string_view, 30> kCsvEvidenceColumns = {
    "rule_pixels", "dilated_pixels", "margin",     "color_near_miss", "shape_too_short",
    "top_sum",     "bottom_sum",     "upper_row",  "upper_first",     "upper_last",
    "lower_row",   "lower_first",    "lower_last", "a_value",         "a_bound",
    "a_pass",      "b_value",        "b_bound",    "b_pass",          "c_value",
    "c_bound",     "c_pass",         "d_value",    "d_bound",         "d_pass",
    "e_value",     "e_bound",        "e_pass",     "first_failed",    "shape_near_miss"};
// The shape columns after shape_too_short and before shape_near_miss.
inline constexpr std::size_t kCsvShapeColumnCount = 24;

// The CSV header: file,width,height,color_measure,color,shape,fire,edge_pixels, the evidence
// columns above, orientation (2..8, empty for none or 1) and error; with withSavedFiles (the
// run saves grids or overlays) also mask_file,edges_file,overlay_file.
std::string CsvHeaderLine(bool withSavedFiles = false);

// One CSV row with the header's columns, ended by a line feed; the verdicts and flags are 1
// or 0. Figures are empty when not analysed, a saved file's column when it was not saved. The
// text columns (file, error and the saved files) are neutralised for spreadsheets
// (NeutraliseCsvCell); forTerminal escapes their controls first (util::EscapeControlCharacters),
// otherwise their bytes are written as they are. A field holding a comma, a double quote, a
// carriage return or a line feed is put in double quotes with its quotes doubled.
std::string FormatCsvLine(const ScanRecord& record, bool withSavedFiles = false,
                          bool forTerminal = false);

// The human-readable line of an analysed record, ended by a line feed, the path last with its
// control characters escaped (util/TextEscape.h), so one record is always one line:
// "no fire  colour 419 > 90, shape fails b (first column 212 ≤ 259.5)  edges 63309  1038x550
// dir/a.jpg": the verdict, the colour reason, the shape reason, the edge pixel count, the size
// ("1280x1920 orientation 6" for a tag of 2 to 8) and the path. Empty when not analysed.
std::string FormatTextLine(const ScanRecord& record);

// "<program>: <path>: <error>" and a line feed, both escaped as in the text line; empty when
// the record has no error.
std::string FormatTextError(const ScanRecord& record, std::string_view program);

}  // namespace tarquel::records
