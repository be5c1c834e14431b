#pragma once
// The three ways tarquel-scan prints one picture's record: JSON Lines, CSV and plain text.

#include <string>
#include <string_view>

#include "analysis/FireAnalysis.h"

namespace tarquel::scan {

// What one input gave. analysed says whether the figures are meaningful; error is empty when
// everything went well and otherwise holds the reason: a picture that could not be read or
// decoded (analysed false) or a grid that could not be saved (analysed true).
struct ScanRecord {
  std::string file;
  bool analysed = false;
  FireAnalysis analysis;
  std::string error;
};

// True when text is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view text);

// The bytes of path in a lossless ASCII form: printable ASCII other than '%' as it stands,
// every other byte as %HH (upper-case hex), so that percent-decoding gives the bytes back.
std::string PercentEscapeBytes(std::string_view path);

// One JSON object and a line feed. Keys, in order: "file", then "file_bytes" (only when the
// path is not valid UTF-8; "file" then has U+FFFD for each bad byte), the figures "width",
// "height", "color_measure", "color", "shape", "fire", "edge_pixels" when analysed, and
// "error" when there is one.
std::string FormatJsonLine(const ScanRecord& record);

// The CSV header: file,width,height,color_measure,color,shape,fire,edge_pixels,error.
std::string CsvHeaderLine();

// One CSV row with the header's columns, ended by a line feed. Figures are empty when not
// analysed. A field holding a comma, a double quote, a carriage return or a line feed is put
// in double quotes with its quotes doubled; bytes are written as they are.
std::string FormatCsvLine(const ScanRecord& record);

// The human-readable line of an analysed record, ended by a line feed, the path last with its
// control characters escaped (TextEscape.h), so one record is always one line:
// "fire     colour 4211 > 90 yes, shape yes  edges 312  100x100  dir/a.png": the verdict, the
// colour measure against its threshold and whether it passed, the shape test, the edge
// pixel count and the size. Empty when not analysed.
std::string FormatTextLine(const ScanRecord& record);

// "tarquel-scan: <path>: <error>" and a line feed, both escaped as in the text line; empty
// when the record has no error.
std::string FormatTextError(const ScanRecord& record);

}  // namespace tarquel::scan
