// The evidence in tarquel-scan's records: every field of "explain" against a computation
// written here straight from the rules (row sums, band sums, scans), the verdicts against the
// bare measures, and one valid JSON object a line.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "imaging/ByteFireMeasures.h"
#include "platform/Picture.h"
#include "records/OutputFormats.h"
#include "reference/FireMeasures.h"
#include "reference/ReferencePipeline.h"
#include "tests/support/ScanTestSupport.h"
#include "util/TextEscape.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::records;
using namespace tarquel::util;
using nlohmann::json;

// The shape test's account of an edge map, computed from the rule as it reads: rows
// height / 4 and height - 5, the top band rows 0 .. height / 4 - 1 and the bottom band rows
// 3 * (height / 4) .. height - 1, each row's sum divided by 255 before it is added, a forward
// scan that stops short of the last column and a backward scan from the last column. Written
// as the JSON the record must hold.
json ExpectedShape(const std::vector<uint8_t>& edges, int32_t width, int32_t height) {
  // With fewer than five rows the lower scanned row, height - 5, would be negative (4 - 5 = -1),
  // so the object holds this single key and none of the measured ones.
  if (height < 5) {
    return json{{"too_short", true}};
  }
  // Not range-checked: the callers below keep x under width and y under height, and edges must
  // hold width * height bytes, row after row.
  const auto cell = [&](int32_t x, int32_t y) {
    return edges[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
  };
  // Sums the half-open range of rows from .. to - 1. The division comes per row because truncation
  // makes the order matter: two rows that each sum to 200 give 0 + 0, while dividing their joint
  // sum of 400 would give 1. On a map of 0 and 255 the result is simply the number of marked
  // cells.
  const auto bandSum = [&](int32_t from, int32_t to) {
    int64_t total = 0;
    for (int32_t y = from; y < to; ++y) {
      int64_t row = 0;
      for (int32_t x = 0; x < width; ++x) {
        row += cell(x, y);
      }
      total += row / 255;
    }
    return total;
  };
  // Only the exact value 255 counts as an edge. An edge in the last column alone is not found, so
  // at width 320 a row marked only at 319 gives nothing, and at width 1 the loop never runs and
  // each row counts as empty.
  const auto first = [&](int32_t y) -> std::optional<int32_t> {
    for (int32_t x = 0; x < width - 1; ++x) {
      if (cell(x, y) == 255) {
        return x;
      }
    }
    return std::nullopt;
  };
  // Asks first() before scanning, so the two columns of a row are both present or both absent.
  // Without this a row marked only in its last column would have a last edge and no first one.
  // Once first() has found a column, the backward scan finds that one or a later one.
  const auto last = [&](int32_t y) -> std::optional<int32_t> {
    if (!first(y)) {
      return std::nullopt;
    }
    for (int32_t x = width - 1; x >= 0; --x) {
      if (cell(x, y) == 255) {
        return x;
      }
    }
    return std::nullopt;
  };
  // Tests whether there is a value, not whether it is non-zero: column 0 is a real position and
  // must come out as 0, not as null.
  const auto orNull = [](std::optional<int32_t> value) {
    return value ? json(*value) : json(nullptr);
  };
  const int32_t upperRow = height / 4;
  const int32_t lowerRow = height - 5;
  const int64_t top = bandSum(0, height / 4);
  // The quarter is truncated before it is multiplied. At height 30 the bottom band starts at 3 * 7
  // = 21, not at 90 / 4 = 22, so it has nine rows against seven in the top band.
  const int64_t bottom = bandSum(3 * (height / 4), height);
  const std::optional<int32_t> upperFirst = first(upperRow);
  const std::optional<int32_t> upperLast = last(upperRow);
  const std::optional<int32_t> lowerFirst = first(lowerRow);
  const std::optional<int32_t> lowerLast = last(lowerRow);
  // The distance between the two columns, not the number of columns covered: 10 and 170 give 160.
  // A single edge gives 0, and an empty row gives no span.
  const auto span = [](std::optional<int32_t> from, std::optional<int32_t> to) {
    return from && to ? std::optional<int32_t>(*to - *from) : std::nullopt;
  };
  struct Check {
    const char* id;
    const char* name;
    // 64 bits wide because it carries a band sum for check a and a column or a span for the
    // others; empty when the scanned row had no edge.
    std::optional<int64_t> value;
    double bound;
    bool pass;
  };
  const double w = width;
  const std::optional<int32_t> upperSpan = span(upperFirst, upperLast);
  const std::optional<int32_t> lowerSpan = span(lowerFirst, lowerLast);
  // The order a to e decides which id is reported as the first failure. The comparisons are
  // strict, so a value equal to its bound fails, and a missing value fails its check without being
  // read. The bounds are compared with the record's as exact doubles, so the form of the products
  // matters: w / 7 could round differently from w * 0.14285714285714285.
  const Check checks[] = {
      {"a", "fewer_edges_on_top", top, static_cast<double>(bottom), top < bottom},
      {"b", "upper_starts_right", upperFirst, w * 0.25, upperFirst && *upperFirst > w * 0.25},
      {"c", "upper_is_wide", upperSpan, w * 0.14285714285714285,
       upperSpan && *upperSpan > w * 0.14285714285714285},
      {"d", "lower_starts_left", lowerFirst, w * 0.25, lowerFirst && *lowerFirst < w * 0.25},
      {"e", "lower_is_wide", lowerSpan, w * 0.5, lowerSpan && *lowerSpan > w * 0.5},
  };
  json list = json::array();
  json firstFailed = nullptr;
  int failed = 0;
  for (const Check& check : checks) {
    list.push_back(json{{"id", check.id},
                        {"name", check.name},
                        {"value", check.value ? json(*check.value) : json(nullptr)},
                        {"bound", check.bound},
                        {"pass", check.pass}});
    if (!check.pass) {
      failed += 1;
      // Set once and then left alone, so later failures only raise the count; it stays null when
      // no check fails.
      if (firstFailed.is_null()) {
        firstFailed = check.id;
      }
    }
  }
  // A near miss means exactly one failed check. An empty upper row fails both b and c, so it is
  // not one.
  return json{{"top_sum", top},
              {"bottom_sum", bottom},
              {"upper_row", upperRow},
              {"upper_first", orNull(upperFirst)},
              {"upper_last", orNull(upperLast)},
              {"lower_row", lowerRow},
              {"lower_first", orNull(lowerFirst)},
              {"lower_last", orNull(lowerLast)},
              {"checks", list},
              {"first_failed", firstFailed},
              {"near_miss", failed == 1}};
}

// A width x height edge map (0/255): the given columns marked on the upper and lower scanned
// rows, and topCells and bottomCells marked in the first and last rows, which lie in the top
// and the bottom band.
struct MapRecipe {
  const char* name;
  int32_t width;
  int32_t height;
  std::vector<int32_t> upperColumns;
  std::vector<int32_t> lowerColumns;
  // Cells are marked from column 0 rightwards, so neither count may exceed the width.
  int32_t topCells;
  int32_t bottomCells;
  const char* firstFailed;  // what the rule says, for the reader and as a check of the recipe
};

// Builds the map from zeros, and marking a cell twice has no further effect. Columns are not
// checked against the width, so a recipe must keep them below it.
std::vector<uint8_t> MapOf(const MapRecipe& recipe) {
  std::vector<uint8_t> edges(static_cast<std::size_t>(recipe.width) * recipe.height, 0);
  const auto mark = [&](int32_t x, int32_t y) {
    edges[static_cast<std::size_t>(y) * recipe.width + x] = 255;
  };
  // A four-row map has no row height - 5; marking it would write before the start of the vector.
  if (recipe.height >= 5) {
    for (const int32_t x : recipe.upperColumns) {
      mark(x, recipe.height / 4);
    }
    // At height 40 this is row 35, inside the bottom band (rows 30 to 39), so these marks count
    // towards bottom_sum as well. The upper row, 10, lies just below the top band and adds nothing
    // to either sum. That is how the recipe for a reaches a tie: 7 cells on top against 5 + 2 at
    // the bottom.
    for (const int32_t x : recipe.lowerColumns) {
      mark(x, recipe.height - 5);
    }
  }
  for (int32_t x = 0; x < recipe.topCells; ++x) {
    mark(x, 0);
  }
  for (int32_t x = 0; x < recipe.bottomCells; ++x) {
    mark(x, recipe.height - 1);
  }
  return edges;
}

// Each condition held and failed in turn at widths 70 and 320, on its bound exactly where the
// bound is a whole column (70 x 0.25 = 17.5 is not, 320 x 0.25 = 80 is).
const std::vector<MapRecipe>& Recipes() {
  // Built on the first call and shared by the tests that loop over it. An empty firstFailed stands
  // for a passing shape and also for the four-row map, so readers must look at the height to tell
  // the two apart. In the c recipe at width 320 the span is 145 - 100 = 45, just under 45.71.
  static const std::vector<MapRecipe> recipes = {
      {"320: every condition holds", 320, 40, {81, 200}, {10, 300}, 0, 5, ""},
      {"320: a, top as many as bottom", 320, 40, {81, 200}, {10, 300}, 7, 5, "a"},
      {"320: b, first column on the bound", 320, 40, {80, 200}, {10, 300}, 0, 5, "b"},
      {"320: c, span just under the bound", 320, 40, {100, 145}, {10, 300}, 0, 5, "c"},
      {"320: d, first column on the bound", 320, 40, {81, 200}, {80, 300}, 0, 5, "d"},
      {"320: e, span on the bound", 320, 40, {81, 200}, {10, 170}, 0, 5, "e"},
      {"320: b and c on an empty upper row", 320, 40, {}, {10, 300}, 0, 5, "b"},
      {"320: d, edge only in the last column", 320, 40, {81, 200}, {319}, 0, 5, "d"},
      {"70: every condition holds", 70, 40, {18, 40}, {17, 60}, 0, 3, ""},
      {"70: b, first column 17 below 17.5", 70, 40, {17, 40}, {17, 60}, 0, 3, "b"},
      {"70: c, span 10 on the bound", 70, 40, {20, 30}, {17, 60}, 0, 3, "c"},
      {"70: d, first column 18 above 17.5", 70, 40, {18, 40}, {18, 60}, 0, 3, "d"},
      {"70: e, span 35 on the bound", 70, 40, {18, 40}, {10, 45}, 0, 3, "e"},
      {"70: four rows are too short", 70, 4, {}, {}, 2, 3, ""},
  };
  return recipes;
}

// Sends each map through the byte examiner and the JSON formatter, then compares the parsed object
// with ExpectedShape as a whole, so a missing or additional key fails as surely as a wrong number.
TEST(RecordEvidence, ShapeFieldsAreTheRuleComputedAgainFromTheMap) {
  for (const MapRecipe& recipe : Recipes()) {
    const std::vector<uint8_t> edges = MapOf(recipe);
    ScanRecord record{"map.png", true, {}, ""};
    record.analysis.width = recipe.width;
    record.analysis.height = recipe.height;
    record.analysis.shapeEvidence =
        ExamineFlameShapeBytes(edges.data(), recipe.width, recipe.height);
    // No analysis runs here, so the verdict is filled in by hand; the check of the top-level
    // "shape" at the end of the loop reads it.
    record.analysis.shape = record.analysis.shapeEvidence.Verdict();
    const json expected = ExpectedShape(edges, recipe.width, recipe.height);
    const std::string line = FormatJsonLine(record);
    const json shape = json::parse(line).at("explain").at("shape");
    EXPECT_EQ(shape, expected) << recipe.name << "\n" << line;
    if (recipe.height >= 5) {
      EXPECT_EQ(shape.at("first_failed"),
                *recipe.firstFailed ? json(recipe.firstFailed) : json(nullptr))
          << recipe.name;
    }
    // The height is part of the condition because the four-row recipe also has an empty
    // firstFailed, yet its verdict must be false.
    EXPECT_EQ(json::parse(line).at("shape"), *recipe.firstFailed == '\0' && recipe.height >= 5)
        << recipe.name;
  }
}

// Looks up each CSV cell by its column name and compares it with ExpectedShape, so the order of
// the columns is free as long as header and row agree.
TEST(RecordEvidence, CsvColumnsAndTextReasonSayWhatTheJsonSays) {
  for (const MapRecipe& recipe : Recipes()) {
    const std::vector<uint8_t> edges = MapOf(recipe);
    ScanRecord record{"map.png", true, {}, ""};
    record.analysis.width = recipe.width;
    record.analysis.height = recipe.height;
    record.analysis.shapeEvidence =
        ExamineFlameShapeBytes(edges.data(), recipe.width, recipe.height);
    const json shape = ExpectedShape(edges, recipe.width, recipe.height);

    std::string row = FormatCsvLine(record);
    std::string names = CsvHeaderLine();
    // split() drops the last character unseen, so both lines must be known to end in a newline
    // first.
    ASSERT_TRUE(row.ends_with("\n") && names.ends_with("\n"));
    // A plain cut at commas with no notion of quoting, enough while no field holds a comma. Empty
    // fields are kept: "a,,b" gives three, which the pairing with the header by index depends on.
    const auto split = [](std::string text) {
      std::vector<std::string> fields(1);
      for (const char c : text.substr(0, text.size() - 1)) {
        if (c == ',') {
          fields.emplace_back();
        } else {
          fields.back().push_back(c);
        }
      }
      return fields;
    };
    const std::vector<std::string> columns = split(names);
    const std::vector<std::string> fields = split(row);
    ASSERT_EQ(fields.size(), columns.size()) << recipe.name;
    std::map<std::string, std::string> byName;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      byName[columns[i]] = fields[i];
    }
    // A null becomes an empty cell. dump() would put quotes around a string, which is why
    // first_failed is compared directly further down.
    const auto text = [](const json& value) {
      return value.is_null() ? std::string() : value.dump();
    };
    if (shape.contains("too_short")) {
      EXPECT_EQ(byName["shape_too_short"], "1") << recipe.name;
      // Empty rather than "0", so that a sum that was not taken differs from a sum of zero.
      EXPECT_EQ(byName["top_sum"], "") << recipe.name;
      EXPECT_EQ(byName["a_pass"], "") << recipe.name;
      EXPECT_NE(FormatTextLine(record).find(", shape: too short  edges"), std::string::npos)
          << recipe.name;
      // The expected object has no other keys here, and at() below would throw on them.
      continue;
    }
    EXPECT_EQ(byName["shape_too_short"], "0") << recipe.name;
    for (const char* key : {"top_sum", "bottom_sum", "upper_row", "upper_first", "upper_last",
                            "lower_row", "lower_first", "lower_last"}) {
      EXPECT_EQ(byName[key], text(shape.at(key))) << recipe.name << " " << key;
    }
    for (const json& check : shape.at("checks")) {
      const std::string id = check.at("id");
      EXPECT_EQ(byName[id + "_value"], text(check.at("value"))) << recipe.name << " " << id;
      // Compared as numbers, since the two formats may write the same double with different
      // digits.
      EXPECT_DOUBLE_EQ(std::stod(byName[id + "_bound"]), check.at("bound").get<double>())
          << recipe.name << " " << id;
      EXPECT_EQ(byName[id + "_pass"], check.at("pass").get<bool>() ? "1" : "0")
          << recipe.name << " " << id;
    }
    EXPECT_EQ(byName["first_failed"], recipe.firstFailed) << recipe.name;
    EXPECT_EQ(byName["shape_near_miss"], shape.at("near_miss").get<bool>() ? "1" : "0");

    const std::string line = FormatTextLine(record);
    // The text around the reason is part of the search: the two spaces close a passing reason, and
    // " (" must directly follow the failed letter.
    const std::string reason = *recipe.firstFailed == '\0'
                                   ? ", shape passes  "
                                   : ", shape fails " + std::string(recipe.firstFailed) + " (";
    EXPECT_NE(line.find(reason), std::string::npos) << recipe.name << "\n" << line;
  }
}

// Gives the evidence directly, without a map, so the figures in each sentence can be followed by
// hand. For width 1038 the bound of b is 259.5, which column 212 misses; for width 700 the span
// 300 - 200 = 100 equals the bound of c and still fails, hence the "≤".
TEST(RecordEvidence, TextReasonsReadAsTrueStatements) {
  const struct {
    const char* name;
    int32_t measure;
    ShapeEvidence shape;
    const char* expected;
  } cases[] = {
      {"both pass", 419,
       JudgeFlameShape(1038, 550, 3, 9, EdgeRowScan{137, 300, 900}, EdgeRowScan{545, 10, 1000}),
       "fire     colour 419 > 90, shape passes  "},
      {"b fails on a column left of the bound", 419,
       JudgeFlameShape(1038, 550, 3, 9, EdgeRowScan{137, 212, 900}, EdgeRowScan{545, 10, 1000}),
       "no fire  colour 419 > 90, shape fails b (first column 212 ≤ 259.5)  "},
      {"a fails with more edges on top", 0,
       JudgeFlameShape(1038, 550, 15567, 13791, EdgeRowScan{137, 169, 972},
                       EdgeRowScan{545, 304, 985}),
       "no fire  colour 0 ≤ 90, shape fails a (top 15567 ≥ bottom 13791)  "},
      {"c fails narrow", 90,
       JudgeFlameShape(700, 40, 0, 9, EdgeRowScan{10, 200, 300}, EdgeRowScan{35, 10, 690}),
       "no fire  colour 90 ≤ 90, shape fails c (span 100 ≤ 100)  "},
      {"d fails on an empty lower row", 91,
       JudgeFlameShape(700, 40, 0, 9, EdgeRowScan{10, 200, 400}, EdgeRowScan{35, {}, {}}),
       "no fire  colour 91 > 90, shape fails d (no edge on row 35)  "},
      {"e fails narrow at the bottom", 91,
       JudgeFlameShape(700, 40, 0, 9, EdgeRowScan{10, 200, 400}, EdgeRowScan{35, 10, 300}),
       "no fire  colour 91 > 90, shape fails e (span 290 ≤ 350)  "},
      {"too short", 91, TooShortShapeEvidence(700, 4),
       "no fire  colour 91 > 90, shape: too short  "},
  };
  for (const auto& c : cases) {
    ScanRecord record{"p.jpg", true, {}, ""};
    // The record carries the measure twice, in the analysis and in its evidence, and the two are
    // kept equal here.
    record.analysis.colorMeasure = c.measure;
    record.analysis.colorEvidence.measure = c.measure;
    record.analysis.color = ColorVerdict(c.measure);
    record.analysis.shapeEvidence = c.shape;
    record.analysis.shape = c.shape.Verdict();
    // Fire needs both verdicts, so a strong colour measure such as 419 still reads "no fire" when
    // the shape fails.
    record.analysis.fire = record.analysis.color != 0 && record.analysis.shape != 0 ? 1 : 0;
    const std::string line = FormatTextLine(record);
    // Only the beginning and the end of the line are fixed; what stands between the reason and the
    // name is left open.
    EXPECT_TRUE(line.starts_with(c.expected)) << c.name << "\n" << line;
    EXPECT_TRUE(line.ends_with("  p.jpg\n")) << c.name << "\n" << line;
  }
}

// The margin is the measure minus 90, and 90 itself does not pass. The cases pin the near miss to
// the failing side: 81 and 90 are near, 80 is too far below and 91 has already passed.
TEST(RecordEvidence, ColourMarginAndNearMissFollowTheMeasure) {
  const struct {
    int32_t measure;
    int32_t margin;
    bool nearMiss;
  } cases[] = {{0, -90, false}, {80, -10, false}, {81, -9, true},
               {90, 0, true},   {91, 1, false},   {419, 329, false}};
  for (const auto& c : cases) {
    ScanRecord record{"p.jpg", true, {}, ""};
    record.analysis.colorEvidence = ColorEvidence{12, 34, c.measure};
    record.analysis.colorMeasure = c.measure;
    // Fills the shape part of the record; only the colour object is read back.
    record.analysis.shapeEvidence = TooShortShapeEvidence(1, 1);
    const json colour = json::parse(FormatJsonLine(record)).at("explain").at("color");
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(colour, (json{{"rule_pixels", 12},
                            {"dilated_pixels", 34},
                            {"measure", c.measure},
                            {"threshold", 90},
                            {"margin", c.margin},
                            {"near_miss", c.nearMiss}}))
        << c.measure;
  }
}

// The fire-colour rule as it reads: red 255, green above 200, blue above 100 and below 200.
int64_t FireColouredPixels(const std::vector<uint8_t>& rgb) {
  int64_t count = 0;
  // Steps over whole RGB triples; an incomplete one at the end is ignored and an empty vector
  // gives 0.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    // The comparison yields 0 or 1 and is added as such. The limits are exclusive: green 200, blue
    // 100 and blue 200 do not count.
    count += rgb[i] == 255 && rgb[i + 1] > 200 && rgb[i + 2] > 100 && rgb[i + 2] < 200;
  }
  return count;
}

// Pictures painted in the test, run through the real tool: its records against the rule
// computed again from the painted pixels and from the edge map the tool saved, and its
// verdicts against the bare measures of the reference pipeline.
TEST(RecordEvidence, TheToolsRecordsAgreeWithTheRuleAndTheBareMeasures) {
  const ScratchFolder scratch;
  // The sizes reach the edge cases too: "short" has four rows and gives too_short, and "thin" is
  // one column wide, so the forward scan has nothing to visit and its columns and spans are null.
  const struct {
    const char* name;
    Painter paint;
    int32_t width;
    int32_t height;
  } pictures[] = {
      {"fire", Flame(kFire), 100, 100},  {"blue", Flame(kBlue), 100, 100},
      {"ramp", Ramp(), 100, 100},        {"wide", Flame(kFire), 320, 60},
      {"narrow", Flame(kFire), 70, 120}, {"short", Flame(kFire), 100, 4},
      {"thin", Ramp(), 1, 30},
  };
  std::vector<std::string> args = {"--json", "-q", "--save-edges", scratch / "edges"};
  for (const auto& picture : pictures) {
    const std::string path = scratch / (std::string(picture.name) + ".png");
    WritePng(path, picture.paint, picture.width, picture.height);
    args.push_back(path);
  }
  const ToolRun run = RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = SplitLines(run.out);
  // Lines are matched to pictures by index below, so there must be one for each, in the order of
  // the arguments.
  ASSERT_EQ(lines.size(), std::size(pictures)) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& picture = pictures[i];
    const json record = json::parse(lines[i]);  // one line, one valid object
    // This is the tool's own edge map, so the next comparison tests the record against what the
    // tool saw. Whether that map leads to the right verdict is tested separately through the
    // reference pipeline.
    const GreyPng saved =
        ReadGreyPng(scratch / ("edges/" + std::string(picture.name) + ".edges.png"));
    ASSERT_EQ(saved.width, picture.width) << picture.name;
    EXPECT_EQ(record.at("explain").at("shape"),
              ExpectedShape(saved.bytes, saved.width, saved.height))
        << picture.name << "\n"
        << lines[i];
    // Painted afresh instead of read from the file; PNG is lossless, so these are the pixels the
    // tool was given.
    const std::vector<uint8_t> rgb = PaintRgb(picture.width, picture.height, picture.paint);
    EXPECT_EQ(record.at("explain").at("color").at("rule_pixels"), FireColouredPixels(rgb))
        << picture.name;

    const reference::Analysis bare =
        reference::AnalyseFire(DecodePictureFile(scratch / (std::string(picture.name) + ".png")));
    // These two return bare numbers without evidence, which makes them an independent source for
    // the verdicts. Colour passes only above 90, and fire needs colour and shape together.
    const int32_t measure = MeasureFireRows(bare.color.finalMask, picture.width, picture.height);
    const int32_t shape = TestFlameShape(bare.shape.edges, picture.width, picture.height);
    EXPECT_EQ(record.at("color_measure"), measure) << picture.name;
    EXPECT_EQ(record.at("color"), measure > 90) << picture.name;
    EXPECT_EQ(record.at("shape"), shape == 1) << picture.name;
    EXPECT_EQ(record.at("fire"), measure > 90 && shape == 1) << picture.name;
    // Taken from the reference pipeline's evidence, unlike rule_pixels, which is counted here from
    // the painted pixels.
    EXPECT_EQ(record.at("explain").at("color").at("dilated_pixels"),
              bare.color.evidence.dilatedPixels)
        << picture.name;
  }
}

}  // namespace
}  // namespace tarquel::scan
