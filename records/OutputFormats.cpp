/*
 * Turns one scan record into a line of JSON, CSV or text, and works out the margins, near-miss
 * flags and reasons that go on it. FormatRecord picks the format and adds the cached column, and
 * RecordsHeader gives the CSV header to match, so both need the same columns. A JSON line is built
 * as an ordered object, dumped with invalid bytes replaced, then has its remaining control
 * characters escaped. A CSV text field is escaped if asked, then neutralised, then quoted. Nothing
 * is kept between calls, but the header and the CSV line list their columns separately and must
 * stay in step.
 */
#include "records/OutputFormats.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "imaging/Rules.h"
#include "records/RecordJson.h"
#include "util/Messages.h"
#include "util/TextEscape.h"

namespace tarquel::records {

using util::EscapeControlCharacters;

namespace {

// Only a field holding a comma, a quote or a line break is wrapped. A quote inside is doubled, so
// a"b,c is written as "a""b,c".
std::string CsvQuoted(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') {
      quoted += '"';
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// A text column's field: escaped for a terminal when asked, neutralised for spreadsheets
// (NeutraliseCsvCell), then quoted.
std::string CsvTextField(std::string_view text, bool forTerminal) {
  // The order matters: neutralising looks at the first character, so it must see the text as it
  // will be written, and before quoting puts a quote mark in front of it.
  return CsvQuoted(NeutraliseCsvCell(forTerminal ? EscapeControlCharacters(text) : text));
}

// The shortest text that reads back as value: 259.5, 45.714285714285715, 12.
std::string RealText(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 always suffice. to_chars
  // writes no closing zero, hence the string is cut at written.ptr.
  char digits[32];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, written.ptr);
}

// A bound as a reader wants it on the text line: at most two decimals, trailing zeros
// dropped (365.71, 259.5, 640). The bounds are multiples of a quarter or a seventh of the
// width, so they never lie within 0.005 of a whole number they are not, and a comparison of a
// whole value with the shortened bound reads as true as with the bound itself.
std::string ShortRealText(double value) {
  // Fixed notation spells out every digit before the point, so this needs more room than RealText:
  // 64 characters hold a sign, 60 such digits, the point and two decimals.
  char digits[64];
  const std::to_chars_result written =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
  std::string text(digits, written.ptr);
  // Two decimals are always written, so the loop stops at the point at the latest and cannot eat
  // zeros of the whole part: 640.00 becomes "640." and then 640, and 0.00 becomes 0.
  while (!text.empty() && text.back() == '0') {
    text.pop_back();
  }
  if (!text.empty() && text.back() == '.') {
    text.pop_back();
  }
  return text;
}

// A missing number is written as null, so the key is there either way.
template <typename Number>
nlohmann::ordered_json OptionalNumber(const std::optional<Number>& number) {
  return number ? nlohmann::ordered_json(*number) : nlohmann::ordered_json(nullptr);
}

// The conditions' values are counts and columns, compared as the test converts them.
nlohmann::ordered_json CheckValue(const ShapeCheck& check) {
  return check.value ? nlohmann::ordered_json(static_cast<int64_t>(*check.value))
                     : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json ColorExplanation(const ColorEvidence& color) {
  nlohmann::ordered_json object;
  object["rule_pixels"] = color.rulePixels;
  object["dilated_pixels"] = color.dilatedPixels;
  object["measure"] = color.measure;
  object["threshold"] = kFirePixelThreshold;
  object["margin"] = ColorMargin(color);
  object["near_miss"] = IsColorNearMiss(color);
  return object;
}

nlohmann::ordered_json ShapeExplanation(const ShapeEvidence& shape) {
  nlohmann::ordered_json object;
  // A picture too short to scan gets this one key and no other; the key is absent otherwise, so a
  // reader has to look for it before expecting the figures.
  if (shape.tooShort) {
    object["too_short"] = true;
    return object;
  }
  object["top_sum"] = shape.topSum;
  object["bottom_sum"] = shape.bottomSum;
  object["upper_row"] = shape.upper.row;
  object["upper_first"] = OptionalNumber(shape.upper.first);
  object["upper_last"] = OptionalNumber(shape.upper.last);
  object["lower_row"] = shape.lower.row;
  object["lower_first"] = OptionalNumber(shape.lower.first);
  object["lower_last"] = OptionalNumber(shape.lower.last);
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  // The loop index is the condition's enum value, so the array lists the checks in enum order.
  for (std::size_t i = 0; i < kShapeConditionCount; ++i) {
    const auto condition = static_cast<ShapeCondition>(i);
    const ShapeCheck& check = shape.check(condition);
    nlohmann::ordered_json entry;
    entry["id"] = ShapeConditionName(condition);
    entry["name"] = ShapeCheckName(condition);
    entry["value"] = CheckValue(check);
    entry["bound"] = check.bound;
    // The stored outcome is written, not a fresh comparison of value and bound.
    entry["pass"] = check.held;
    checks.push_back(std::move(entry));
  }
  object["checks"] = std::move(checks);
  object["first_failed"] = shape.firstFailed
                               ? nlohmann::ordered_json(ShapeConditionName(*shape.firstFailed))
                               : nlohmann::ordered_json(nullptr);
  object["near_miss"] = IsShapeNearMiss(shape);
  return object;
}

// How a failed condition compared, as a true statement: "first column 212 ≤ 259.5".
std::string FailedComparison(ShapeCondition condition, const ShapeEvidence& shape) {
  // Meant for a condition that failed: each sign below is the opposite of what the condition asks
  // for, so for one that held the statement would be false.
  const ShapeCheck& check = shape.check(condition);
  if (!check.value) {
    // The two conditions on the upper row name that row; any other names the lower one.
    const int32_t row = condition == ShapeCondition::kUpperStartsRight ||
                                condition == ShapeCondition::kUpperSpansWide
                            ? shape.upper.row
                            : shape.lower.row;
    return "no edge on row " + std::to_string(row);
  }
  const std::string value = std::to_string(static_cast<int64_t>(*check.value));
  const std::string bound = ShortRealText(check.bound);
  switch (condition) {
    case ShapeCondition::kTopBelowBottom:
      return "top " + value + " ≥ bottom " + bound;
    case ShapeCondition::kUpperStartsRight:
      return "first column " + value + " ≤ " + bound;
    case ShapeCondition::kUpperSpansWide:
      return "span " + value + " ≤ " + bound;
    case ShapeCondition::kLowerStartsLeft:
      return "first column " + value + " ≥ " + bound;
    case ShapeCondition::kLowerSpansWide:
      return "span " + value + " ≤ " + bound;
  }
  // Reached only for a condition value that none of the cases names.
  return value;
}

}  // namespace

std::string_view ShapeCheckName(ShapeCondition condition) {
  // Indexed by the enum's value, so the names must stand in the order of ShapeCondition. With a
  // larger kShapeConditionCount and no new name here, the added entries would be empty strings
  // without a compile error.
  constexpr std::string_view kNames[kShapeConditionCount] = {"fewer_edges_on_top",
                                                             "upper_starts_right", "upper_is_wide",
                                                             "lower_starts_left", "lower_is_wide"};
  return kNames[static_cast<std::size_t>(condition)];
}

// Positive above the threshold and negative below it. Zero means exactly on it, which
// IsColorNearMiss still counts as a miss.
int32_t ColorMargin(const ColorEvidence& color) {
  return color.measure - kFirePixelThreshold;
}

bool IsColorNearMiss(const ColorEvidence& color) {
  // Both ends belong to the range.
  return color.measure >= kColorNearMissFrom && color.measure <= kFirePixelThreshold;
}

bool IsShapeNearMiss(const ShapeEvidence& shape) {
  if (shape.tooShort) {
    return false;
  }
  // The failures are counted because firstFailed tells nothing about the checks after it. Exactly
  // one failure is a near miss; none means that the shape passes.
  std::size_t failed = 0;
  for (const ShapeCheck& check : shape.checks) {
    failed += check.held ? 0 : 1;
  }
  return failed == 1;
}

std::string ColourReason(const FireAnalysis& analysis) {
  // The sign follows the stored verdict, so the reason cannot contradict the colour flag on the
  // same record.
  return "colour " + std::to_string(analysis.colorMeasure) + (analysis.color != 0 ? " > " : " ≤ ") +
         std::to_string(kFirePixelThreshold);
}

std::string ShapeReason(const ShapeEvidence& shape) {
  // Must come before the look at firstFailed: without a failed condition recorded, a picture too
  // short to scan would be reported as passing.
  if (shape.tooShort) {
    return "shape: too short";
  }
  if (!shape.firstFailed) {
    return "shape passes";
  }
  return "shape fails " + std::string(ShapeConditionName(*shape.firstFailed)) + " (" +
         FailedComparison(*shape.firstFailed, shape) + ")";
}

// Steps over one sequence at a time; a length of 0 marks bytes that form none. Empty text is
// valid.
bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = util::Utf8SequenceLength(text);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

std::string PercentEscapeBytes(std::string_view path) {
  return util::PercentEscape(path, util::PercentKeeps::kPrintableAscii);
}

nlohmann::ordered_json FigureFields(const FireAnalysis& analysis) {
  nlohmann::ordered_json object;
  object["width"] = analysis.width;
  object["height"] = analysis.height;
  // Orientations below 2 leave the key out; the CSV and text lines use the same limit.
  if (analysis.orientation >= 2) {
    object["orientation"] = analysis.orientation;
  }
  object["color_measure"] = analysis.colorMeasure;
  // Compared with 0 so that JSON gets true or false, where the CSV line writes the number itself.
  object["color"] = analysis.color != 0;
  object["shape"] = analysis.shape != 0;
  object["fire"] = analysis.fire != 0;
  object["edge_pixels"] = analysis.edgePixels;
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  object["explain"] = nlohmann::ordered_json{{"color", ColorExplanation(analysis.colorEvidence)},
                                             {"shape", ShapeExplanation(analysis.shapeEvidence)}};
  return object;
}

std::string FormatJsonLine(const ScanRecord& record) {
  nlohmann::ordered_json object;
  object["file"] = record.file;
  // Written only when the dump below would alter the path, so its presence tells a reader that
  // "file" is not exact.
  if (!IsValidUtf8(record.file)) {
    object["file_bytes"] = PercentEscapeBytes(record.file);
  }
  // Without an analysis the figures are left out altogether, not written as zeros.
  if (record.analysed) {
    object.update(FigureFields(record.analysis));
  }
  // The pairs hold pointers so that the paths are not copied into the list.
  for (const auto& [key, savedFile] :
       {std::pair{"mask_file", &record.maskFile}, std::pair{"edges_file", &record.edgesFile},
        std::pair{"overlay_file", &record.overlayFile}}) {
    if (!savedFile->empty()) {
      object[key] = *savedFile;
    }
  }
  if (!record.error.empty()) {
    object["error"] = record.error;
  }
  // replace turns every invalid byte (the path, or an error naming it) into U+FFFD instead
  // of throwing; file_bytes keeps the path itself recoverable.
  return EscapeJsonControls(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
         "\n";
}

std::string EscapeJsonControls(std::string_view json) {
  std::string escaped;
  escaped.reserve(json.size());
  const auto unicode = [&escaped](char32_t unit) {
    escaped += "\\u";
    // Four hex digits, highest first: shifts of 12, 8, 4 and 0 turn 0x9B into 009b.
    for (int shift = 12; shift >= 0; shift -= 4) {
      escaped += "0123456789abcdef"[(unit >> shift) & 0xFu];
    }
  };
  while (!json.empty()) {
    // ASCII but DEL goes as it is, in runs: a record is mostly ASCII.
    const auto plain = std::find_if(json.begin(), json.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x7F; });
    escaped.append(json.begin(), plain);
    json.remove_prefix(static_cast<std::size_t>(plain - json.begin()));
    if (json.empty()) {
      break;
    }
    const util::TextUnit unit = util::NextTextUnit(json);
    if (unit.utf8 && unit.control && unit.codePoint >= 0x7F) {
      if (unit.codePoint > 0xFFFF) {
        const char32_t above = unit.codePoint - 0x10000;
        unicode(0xD800 + (above >> 10));
        unicode(0xDC00 + (above & 0x3FF));
      } else {
        unicode(unit.codePoint);
      }
    } else {
      // Printable characters, and bytes that are not UTF-8, are copied unchanged.
      escaped.append(json.substr(0, unit.length));
    }
    json.remove_prefix(unit.length);
  }
  return escaped;
}

std::string NeutraliseCsvCell(std::string_view text) {
  // A leading apostrophe is itself in the set, which keeps this reversible: 'a becomes ''a, and
  // UnneutraliseCsvCell takes exactly one off again. =1+1 becomes '=1+1.
  if (!text.empty() && std::string_view("=+-@\t\r'").find(text.front()) != std::string_view::npos) {
    return std::string(1, '\'').append(text);
  }
  return std::string(text);
}

std::string UnneutraliseCsvCell(std::string_view cell) {
  // Expects the cell with its CSV quoting already removed, since the apostrophe stands inside the
  // quotes.
  return std::string(cell.starts_with('\'') ? cell.substr(1) : cell);
}

std::string CsvHeaderLine(bool withSavedFiles) {
  // The order here must match the order in which FormatCsvLine adds its fields.
  std::string header = "file,width,height,color_measure,color,shape,fire,edge_pixels";
  for (const std::string_view column : kCsvEvidenceColumns) {
    header += ',';
    header += column;
  }
  header += ",orientation,error";
  if (withSavedFiles) {
    header += ",mask_file,edges_file,overlay_file";
  }
  return header + "\n";
}

std::string FormatCsvLine(const ScanRecord& record, bool withSavedFiles, bool forTerminal) {
  std::string line = CsvTextField(record.file, forTerminal);
  // Puts the comma ahead of the field, which is why the file name starts the line without it.
  // Nothing is quoted here, so free text has to go through CsvTextField instead.
  const auto add = [&line](std::string_view field) {
    line += ',';
    line += field;
  };
  const auto addNumber = [&add](int64_t number) { add(std::to_string(number)); };
  const auto addOptional = [&add](const std::optional<int32_t>& number) {
    add(number ? std::to_string(*number) : std::string());
  };
  const auto addFlag = [&add](bool flag) { add(flag ? "1" : "0"); };
  if (record.analysed) {
    const FireAnalysis& analysis = record.analysis;
    // The seven figures between file and the evidence columns, in the header's order.
    for (const int64_t figure :
         {int64_t{analysis.width}, int64_t{analysis.height}, int64_t{analysis.colorMeasure},
          int64_t{analysis.color}, int64_t{analysis.shape}, int64_t{analysis.fire},
          analysis.edgePixels}) {
      addNumber(figure);
    }
    const ColorEvidence& color = analysis.colorEvidence;
    addNumber(color.rulePixels);
    addNumber(color.dilatedPixels);
    addNumber(ColorMargin(color));
    addFlag(IsColorNearMiss(color));
    const ShapeEvidence& shape = analysis.shapeEvidence;
    addFlag(shape.tooShort);
    if (shape.tooShort) {
      // Nothing was scanned: every shape figure is empty, and it is no near miss.
      for (std::size_t i = 0; i < kCsvShapeColumnCount; ++i) {
        add("");
      }
      addFlag(false);
    } else {
      addNumber(shape.topSum);
      addNumber(shape.bottomSum);
      addNumber(shape.upper.row);
      addOptional(shape.upper.first);
      addOptional(shape.upper.last);
      addNumber(shape.lower.row);
      addOptional(shape.lower.first);
      addOptional(shape.lower.last);
      for (const ShapeCheck& check : shape.checks) {
        add(check.value ? std::to_string(static_cast<int64_t>(*check.value)) : std::string());
        add(RealText(check.bound));
        addFlag(check.held);
      }
      add(shape.firstFailed ? ShapeConditionName(*shape.firstFailed) : std::string_view());
      addFlag(IsShapeNearMiss(shape));
    }
  } else {
    // Fills the seven figures and all evidence columns with empty fields, so that orientation and
    // error still land under their headings.
    for (std::size_t i = 0; i < 7 + kCsvEvidenceColumns.size(); ++i) {
      add("");
    }
  }
  // Outside the branch above, so a record without an analysis also shows an orientation of 2 or
  // more.
  add(record.analysis.orientation >= 2 ? std::to_string(record.analysis.orientation)
                                       : std::string());
  line += ',' + CsvTextField(record.error, forTerminal);
  if (withSavedFiles) {
    line += ',' + CsvTextField(record.maskFile, forTerminal) + ',' +
            CsvTextField(record.edgesFile, forTerminal) + ',' +
            CsvTextField(record.overlayFile, forTerminal);
  }
  return line + '\n';
}

std::string FormatTextLine(const ScanRecord& record) {
  if (!record.analysed) {
    // No line at all; the reason for such a record comes from FormatTextError.
    return "";
  }
  const FireAnalysis& analysis = record.analysis;
  // Holds the widest numbers exactly: 8 + 20 + 2 + 23 + 13 + 11 + 2 = 79 characters and the
  // closing zero. A longer label needs a larger buffer, or snprintf cuts the text.
  char figures[80];
  if (record.analysis.orientation >= 2) {
    std::snprintf(figures, sizeof figures, "  edges %lld  %dx%d orientation %d  ",
                  static_cast<long long>(analysis.edgePixels), analysis.width, analysis.height,
                  record.analysis.orientation);
  } else {
    std::snprintf(figures, sizeof figures, "  edges %lld  %dx%d  ",
                  static_cast<long long>(analysis.edgePixels), analysis.width, analysis.height);
  }
  // Both verdicts are seven characters wide, so the colour reasons line up from one line to the
  // next.
  const std::string verdict = analysis.fire != 0 ? "fire   " : "no fire";
  return verdict + "  " + ColourReason(analysis) + ", " + ShapeReason(analysis.shapeEvidence) +
         figures + EscapeControlCharacters(record.file) + "\n";
}

std::string FormatTextError(const ScanRecord& record, std::string_view program) {
  if (record.error.empty()) {
    return "";
  }
  return util::ProgramMessage(program, record.file + ": " + record.error);
}

std::string FormatRecord(RecordFormat format, const ScanRecord& record, RecordColumns columns) {
  std::string line;
  switch (format) {
    case RecordFormat::kJson:
      line = FormatJsonLine(record);
      // The leading comma is valid because the object always holds at least "file".
      if (columns.cached) {
        // The object's closing brace sits just before the line feed.
        line.insert(line.size() - 2, record.cached ? ",\"cached\":true" : ",\"cached\":false");
      }
      return line;
    case RecordFormat::kCsv:
      line = FormatCsvLine(record, columns.savedFiles, columns.terminal);
      if (columns.cached) {
        // Goes in before the line feed, as the last column, where RecordsHeader puts its heading
        // too.
        line.insert(line.size() - 1, record.cached ? ",1" : ",0");
      }
      return line;
    // Text lines take no notice of columns.
    case RecordFormat::kText:
      break;
  }
  return FormatTextLine(record);
}

std::string RecordsHeader(RecordFormat format, RecordColumns columns) {
  if (format != RecordFormat::kCsv) {
    return "";
  }
  std::string header = CsvHeaderLine(columns.savedFiles);
  if (columns.cached) {
    header.insert(header.size() - 1, ",cached");
  }
  return header;
}

}  // namespace tarquel::records
