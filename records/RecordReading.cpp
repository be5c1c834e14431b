/*
 * Reads a record back by rebuilding its analysis from the raw figures it states, then comparing
 * what the tool would write for that analysis with what the record says. The JSON and the CSV
 * reader both pull out sizes, counts and edge scans, pass them to Judged, format the result with
 * the writer's own functions and report the first difference. A bad field is thrown as BadField
 * and caught in the reader, which hands its text out as problem and returns nothing. CSV rows need
 * a reader made from their header first, because fields are found by column name.
 */
#include "records/RecordReading.h"

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "analysis/FireAnalysis.h"
#include "imaging/Rules.h"
#include "records/OutputFormats.h"
#include "records/RecordJson.h"
#include "util/Numbers.h"
#include "util/TextEscape.h"

namespace tarquel::records {

namespace {

using Json = nlohmann::ordered_json;

// A field that cannot be what the tool writes; its text is the problem.
struct BadField {
  std::string problem;
};

// Narrows a 64-bit value to the type the analysis holds and throws where a plain cast would wrap:
// a width of 4294967297 would otherwise become 1 as an int32_t.
template <typename Number>
Number InRange(int64_t value, const std::string& name) {
  if (value < std::numeric_limits<Number>::min() || value > std::numeric_limits<Number>::max()) {
    throw BadField{"its \"" + name + "\" is out of range"};
  }
  return static_cast<Number>(value);
}

// The result refers into object, which must outlive it. Both tests come before the const
// operator[], which requires the key to be there.
const Json& Member(const Json& object, const char* key, const std::string& where) {
  if (!object.is_object() || !object.contains(key)) {
    throw BadField{"its " + where + " has no \"" + key + "\""};
  }
  return object[key];
}

template <typename Number>
Number WholeMember(const Json& object, const char* key, const std::string& where) {
  const Json& value = Member(object, key, where);
  // The parser stores non-negative integers as unsigned, and one from 9223372036854775808 up would
  // turn negative in get<int64_t>, so it is refused first. A number written 5.0 is a float and is
  // refused too.
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() &&
       value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
    throw BadField{"its \"" + std::string(key) + "\" is no whole number"};
  }
  return InRange<Number>(value.get<int64_t>(), key);
}

// A null is a scan that found no edge cell and becomes nullopt. A missing key is still an error,
// since Member throws before the null test.
std::optional<int32_t> ColumnMember(const Json& object, const char* key) {
  if (Member(object, key, "\"explain\".\"shape\"").is_null()) {
    return std::nullopt;
  }
  return WholeMember<int32_t>(object, key, "\"explain\".\"shape\"");
}

// The analysis the figures and scans of a record make: every verdict, check and bound judged
// again from them by the analysis's own rules.
FireAnalysis Judged(int32_t width, int32_t height, int32_t measure, int64_t edgePixels,
                    int64_t rulePixels, int64_t dilatedPixels, bool tooShort, int32_t topSum,
                    int32_t bottomSum, const EdgeRowScan& upper, const EdgeRowScan& lower) {
  if (width < 0 || height < 0) {
    throw BadField{"its size is negative"};
  }
  // Both directions are refused: a low picture without the mark and a tall one with it. Past this
  // point tooShort can stand for the height, so JudgeFlameShape gets only maps with enough rows.
  if (tooShort != (height < kFewestShapeRows)) {
    throw BadField{"its shape test is marked too short, or not, against its height"};
  }
  FireAnalysis analysis;
  analysis.width = width;
  analysis.height = height;
  analysis.colorMeasure = measure;
  analysis.edgePixels = edgePixels;
  analysis.colorEvidence = ColorEvidence{rulePixels, dilatedPixels, measure};
  if (tooShort) {
    analysis.shapeEvidence = TooShortShapeEvidence(width, height);
  } else {
    // The scans come from the record's text, so they are held against the size before they are
    // judged.
    if (!IsScanOfMap(width, height, upper, lower)) {
      throw BadField{"its shape scans are not of a picture of its size"};
    }
    analysis.shapeEvidence = JudgeFlameShape(width, height, topSum, bottomSum, upper, lower);
  }
  // The verdicts are taken from the rebuilt evidence and not from the record, whose own verdicts
  // are compared with these afterwards.
  analysis.color = analysis.colorEvidence.Verdict();
  analysis.shape = analysis.shapeEvidence.Verdict();
  analysis.fire = analysis.color != 0 && analysis.shape != 0 ? 1 : 0;
  return analysis;
}

// Where a field of a record differs from what its figures give: the path of keys and indices
// to it, and both values there.
struct Difference {
  std::string path;
  std::string said;
  std::string given;
};

// The first place where said differs from given, keys in any order; nothing when they agree.
std::optional<Difference> FirstDifference(const Json& said, const Json& given,
                                          const std::string& path) {
  // With equal sizes and each key of given present, said can have no extra key, so walking given
  // is enough. Objects of different sizes fall through to the last comparison, and the path then
  // names the object itself.
  if (said.is_object() && given.is_object() && said.size() == given.size()) {
    for (const auto& [key, value] : given.items()) {
      const std::string inner = path + ".\"" + key + "\"";
      if (!said.contains(key)) {
        return Difference{path, said.dump(), given.dump()};
      }
      if (std::optional<Difference> inside = FirstDifference(said[key], value, inner)) {
        return inside;
      }
    }
    return std::nullopt;
  }
  if (said.is_array() && given.is_array() && said.size() == given.size()) {
    // The index joins the path, so a wrong flag in the second shape check is reported at
    // "explain"."shape"."checks"[1]."pass".
    for (std::size_t i = 0; i < said.size(); ++i) {
      if (std::optional<Difference> inside =
              FirstDifference(said[i], given[i], path + "[" + std::to_string(i) + "]")) {
        return inside;
      }
    }
    return std::nullopt;
  }
  // Numbers are compared by value whatever their stored type, so a bound read as the integer 90
  // equals a computed 90.0.
  if (said == given) {
    return std::nullopt;
  }
  return Difference{path, said.dump(), given.dump()};
}

// What the record says against what its evidence gives, at field (a name, or a path into one).
std::string Differs(const std::string& field, const std::string& said, const std::string& given) {
  if (field == "color" || field == "shape" || field == "fire") {
    return "its verdict \"" + field + "\" is " + said + ", but its evidence gives " + given;
  }
  // A path from FirstDifference already starts with a quote; only a bare name, such as a CSV
  // column, still needs its quotes.
  return "its " + (field.starts_with('"') ? field : "\"" + field + "\"") + " is " + said +
         ", but its figures give " + given;
}

// The "file" a record of name holds: its bytes, each invalid one as U+FFFD, as FormatJsonLine
// writes it.
std::string FileFieldOf(const std::string& name) {
  // The replace handler swaps bad bytes while dumping, and parsing the dump takes the JSON escapes
  // off again: the bytes 61 FF 62 come back as 61 EF BF BD 62.
  const std::string dumped =
      nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(dumped).get<std::string>();
}

// The keys that a record without a "width" must not hold.
constexpr const char* kJsonFigures[] = {"width", "height", "color_measure", "color",
                                        "shape", "fire",   "edge_pixels",   "explain"};

}  // namespace

std::optional<RecordFacts> ReadJsonRecord(std::string_view line, std::string& problem) {
  std::string parseProblem;
  const Json record = ParseStrictJson(line, parseProblem);
  // Only a repeated key is reported in the parser's words. A syntax error leaves a discarded
  // value, which is no object, so the next test refuses it.
  if (record.is_discarded() && parseProblem != "malformed JSON") {
    problem = "malformed record: " + parseProblem;
    return std::nullopt;
  }
  if (!record.is_object() || !record.contains("file") || !record["file"].is_string()) {
    problem = "malformed record (not a JSON object with a \"file\")";
    return std::nullopt;
  }
  RecordFacts facts;
  try {
    const std::string file = record["file"].get<std::string>();
    facts.name = file;
    if (record.contains("file_bytes")) {
      if (!record["file_bytes"].is_string()) {
        throw BadField{"its \"file_bytes\" is no text"};
      }
      facts.name = util::PercentDecode(record["file_bytes"].get<std::string>());
      // The escaped bytes are accepted only where they are needed and fit: "a%FFb" decodes to
      // invalid UTF-8, and "file" must then be a, U+FFFD, b. Bytes that are valid UTF-8 are
      // refused, since "file" alone would hold them.
      if (IsValidUtf8(facts.name) || FileFieldOf(facts.name) != file) {
        throw BadField{"its \"file_bytes\" are not the bytes of its \"file\""};
      }
    }
    if (record.contains("error") && !record["error"].is_string()) {
      throw BadField{"its \"error\" is no text"};
    }
    facts.failed = record.contains("error");
    // "width" alone decides whether the record counts as analysed; from there on the other figures
    // are either all required or all refused.
    facts.analysed = record.contains("width");
    if (!facts.analysed) {
      for (const char* figure : kJsonFigures) {
        if (record.contains(figure)) {
          throw BadField{"it holds \"" + std::string(figure) + "\" but no figures"};
        }
      }
      return facts;
    }
    const Json& explain = Member(record, "explain", "record");
    const Json& color = Member(explain, "color", "\"explain\"");
    const Json& shape = Member(explain, "shape", "\"explain\"");
    const std::string where = "\"explain\".\"shape\"";
    const bool tooShort = shape.is_object() && shape.contains("too_short");
    // The key marks a short map by being there, so false is refused and not read as if the key
    // were absent.
    if (tooShort && shape["too_short"] != Json(true)) {
      throw BadField{"its \"too_short\" is not true"};
    }
    // Judged ignores the scans and sums of a map that is too short. Empty ones stand in for them,
    // so keys that such a record does not have are not asked for.
    const auto scan = [&](const char* row, const char* first, const char* last) {
      return tooShort ? EdgeRowScan{}
                      : EdgeRowScan{WholeMember<int32_t>(shape, row, where),
                                    ColumnMember(shape, first), ColumnMember(shape, last)};
    };
    const FireAnalysis analysis =
        Judged(WholeMember<int32_t>(record, "width", "record"),
               WholeMember<int32_t>(record, "height", "record"),
               WholeMember<int32_t>(record, "color_measure", "record"),
               WholeMember<int64_t>(record, "edge_pixels", "record"),
               WholeMember<int64_t>(color, "rule_pixels", "\"explain\".\"color\""),
               WholeMember<int64_t>(color, "dilated_pixels", "\"explain\".\"color\""), tooShort,
               tooShort ? 0 : WholeMember<int32_t>(shape, "top_sum", where),
               tooShort ? 0 : WholeMember<int32_t>(shape, "bottom_sum", where),
               scan("upper_row", "upper_first", "upper_last"),
               scan("lower_row", "lower_first", "lower_last"));
    const Json figures = FigureFields(analysis);
    // Only the fields that FigureFields gives are compared, so other keys such as "mask_file"
    // pass. The "measure" inside "explain" is held against the top-level "color_measure", from
    // which it was rebuilt.
    for (const auto& [field, given] : figures.items()) {
      if (!record.contains(field)) {
        problem = "its figures have no \"" + field + "\"";
        return std::nullopt;
      }
      const std::string quoted = "\"" + field + "\"";
      if (const std::optional<Difference> found = FirstDifference(record[field], given, quoted)) {
        // A difference in the field as a whole goes by its bare name, which Differs needs to
        // choose its wording for the three verdicts.
        problem = Differs(found->path == quoted ? field : found->path, found->said, found->given);
        return std::nullopt;
      }
    }
  } catch (const BadField& bad) {
    problem = bad.problem;
    return std::nullopt;
  }
  return facts;
}

// Each pass of the outer loop reads one field and leaves at on the comma after it or at the row's
// end. An empty row gives one empty field, and "a," gives two, the second empty.
std::optional<std::vector<std::string>> SplitCsvRow(std::string_view row) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    std::string field;
    if (at < row.size() && row[at] == '"') {
      ++at;
      for (;;) {
        if (at >= row.size()) {
          return std::nullopt;  // never closed
        }
        // The doubled quote must be tested before the single one, which ends the field: "a""b",c
        // gives a"b and c.
        if (row[at] == '"' && at + 1 < row.size() && row[at + 1] == '"') {
          field += '"';
          at += 2;
        } else if (row[at] == '"') {
          ++at;
          break;
        } else {
          field += row[at++];
        }
      }
      if (at < row.size() && row[at] != ',') {
        return std::nullopt;  // text after the closing quote
      }
    } else {
      // A quote inside a field that does not start with one is plain text, so a"b stays as it is.
      const std::size_t comma = row.find(',', at);
      const std::size_t end = comma == std::string_view::npos ? row.size() : comma;
      field.assign(row.substr(at, end - at));
      at = end;
    }
    fields.push_back(std::move(field));
    if (at >= row.size()) {
      return fields;
    }
    ++at;  // the comma
  }
}

namespace {

// The columns of the tool's own CSV header without the saved files and the store's mark.
std::vector<std::string> RecordColumnsOfCsv() {
  std::string header = CsvHeaderLine(false);
  // The line feed has to go, or it would stay on the last column's name and no header would match
  // it.
  header.pop_back();
  return *SplitCsvRow(header);
}

// A name that is not found gives columns.size(), which is no valid index. Read asks only for
// columns that FromHeader has required.
std::size_t IndexOf(const std::vector<std::string>& columns, const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) {
      return i;
    }
  }
  return columns.size();
}

}  // namespace

std::optional<CsvRecordReader> CsvRecordReader::FromHeader(std::string_view header,
                                                           std::string& problem) {
  std::optional<std::vector<std::string>> columns = SplitCsvRow(header);
  if (!columns) {
    problem = "malformed CSV header";
    return std::nullopt;
  }
  std::map<std::string, int> seen;
  for (const std::string& column : *columns) {
    // A new map entry starts at 0, so the second sighting of a name gives 2. Lookup by name would
    // see only the first of two equal columns.
    if (++seen[column] > 1) {
      problem = "the CSV header holds the column \"" + column + "\" twice";
      return std::nullopt;
    }
  }
  // Columns may stand in any order, and further ones such as mask_file are let through.
  for (const std::string& column : RecordColumnsOfCsv()) {
    if (!seen.contains(column)) {
      problem = "the CSV header has no column \"" + column + "\"";
      return std::nullopt;
    }
  }
  CsvRecordReader reader;
  reader.columns_ = std::move(*columns);
  return reader;
}

std::optional<RecordFacts> CsvRecordReader::Read(std::string_view row, std::string& problem) const {
  const std::optional<std::vector<std::string>> fields = SplitCsvRow(row);
  if (!fields) {
    problem = "malformed row (a quote never closed, or text after one)";
    return std::nullopt;
  }
  // Equal counts make each index into columns_ a valid index into fields, which the lookup below
  // relies on.
  if (fields->size() != columns_.size()) {
    problem = "malformed row (" + std::to_string(fields->size()) + " fields under a header of " +
              std::to_string(columns_.size()) + ")";
    return std::nullopt;
  }
  const auto field = [&](const std::string& name) -> const std::string& {
    return (*fields)[IndexOf(columns_, name)];
  };
  RecordFacts facts;
  facts.name = UnneutraliseCsvCell(field("file"));
  facts.failed = !field("error").empty();
  facts.analysed = !field("width").empty();
  const std::vector<std::string> figures = RecordColumnsOfCsv();
  try {
    if (!facts.analysed) {
      // Columns outside the tool's basic header, such as the saved files, are not looked at here.
      for (const std::string& name : figures) {
        if (name != "file" && name != "error" && !field(name).empty()) {
          throw BadField{"it holds \"" + name + "\" but no figures"};
        }
      }
      return facts;
    }
    const auto whole = [&](const std::string& name) {
      const std::optional<int64_t> value = util::ParseSigned(field(name));
      // A field that trimming would change is refused even if its number parses.
      if (!value || field(name) != util::Trimmed(field(name))) {
        throw BadField{"its \"" + name + "\" is no whole number"};
      }
      return *value;
    };
    const auto column = [&](const std::string& name) -> std::optional<int32_t> {
      // An empty field is the CSV form of JSON's null: the scan found no edge cell.
      if (field(name).empty()) {
        return std::nullopt;
      }
      return InRange<int32_t>(whole(name), name);
    };
    const std::string& tooShortFlag = field("shape_too_short");
    if (tooShortFlag != "0" && tooShortFlag != "1") {
      throw BadField{"its \"shape_too_short\" is neither 0 nor 1"};
    }
    const bool tooShort = tooShortFlag == "1";
    const auto scan = [&](const std::string& scanned, const std::string& first,
                          const std::string& last) {
      return tooShort ? EdgeRowScan{}
                      : EdgeRowScan{InRange<int32_t>(whole(scanned), scanned), column(first),
                                    column(last)};
    };
    const FireAnalysis analysis = Judged(
        InRange<int32_t>(whole("width"), "width"), InRange<int32_t>(whole("height"), "height"),
        InRange<int32_t>(whole("color_measure"), "color_measure"), whole("edge_pixels"),
        whole("rule_pixels"), whole("dilated_pixels"), tooShort,
        tooShort ? 0 : InRange<int32_t>(whole("top_sum"), "top_sum"),
        tooShort ? 0 : InRange<int32_t>(whole("bottom_sum"), "bottom_sum"),
        scan("upper_row", "upper_first", "upper_last"),
        scan("lower_row", "lower_first", "lower_last"));
    std::string given = FormatCsvLine(ScanRecord{"", true, analysis, ""});
    // Without its line feed the row splits into the columns of figures, in the same order, so
    // index i means the same column in both. The row being read may order its columns differently
    // and is looked up by name.
    given.pop_back();
    const std::vector<std::string> givenFields = *SplitCsvRow(given);
    for (std::size_t i = 0; i < figures.size(); ++i) {
      const std::string& name = figures[i];
      if (name != "file" && name != "error" && field(name) != givenFields[i]) {
        throw BadField{Differs(name, field(name), givenFields[i])};
      }
    }
  } catch (const BadField& bad) {
    problem = bad.problem;
    return std::nullopt;
  }
  return facts;
}

}  // namespace tarquel::records
