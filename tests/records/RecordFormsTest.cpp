// The record's forms that the end-to-end runs cannot pin down on their own: UTF-8 checks and
// the summary record.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "records/OutputFormats.h"
#include "records/SummaryRecord.h"
#include "util/Text.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::records;
using namespace tarquel::util;

TEST(Utf8, ValidityFollowsTheStrictRules) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "plain.png", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\xA5", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"stray continuation", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"Latin-1 byte", "caf\xE9.png", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
  }
  // The percent sign is escaped along with the invalid byte and the line feed, so a literal % in a
  // name cannot be taken for the start of an escape; the space stays as it is.
  EXPECT_EQ(PercentEscapeBytes("a b%\xE9\n.png"), "a b%25%E9%0A.png");
}

// The terminal controls the hostile name below holds: C0 bytes (ESC, BEL, LF inside a
// field), DEL, U+009B (CSI), U+202E, U+2066 and U+FEFF.
bool HoldsTerminalControl(const std::string& line) {
  const std::string text = line.substr(0, line.size() - 1);  // the record's own line feed
  for (const char c : text) {
    // Plain char may be signed, and then a byte such as 0xC3 is negative and would pass as less
    // than 0x20. The cast keeps ordinary UTF-8 text from being reported as a control.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return true;
    }
  }
  // These controls are looked for as whole UTF-8 sequences, because 0x9B or 0xAE alone can also be
  // a continuation byte of a printable character.
  for (const char* sequence : {"\xC2\x9B", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xEF\xBB\xBF"}) {
    if (text.find(sequence) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(RecordForms, HostileNamesReachNoTerminalRawAndJsonKeepsTheirValue) {
  // The literal is split after \x9B because a hex escape takes in as many hex digits as follow, so
  // the 2 of 2J would otherwise become part of it.
  const std::string hostile =
      "up/\x1b]52;c;cHduZWQ=\x07\x1b]0;title\x07\nforged\x7f\xC2\x9B"
      "2J\xE2\x80\xAEgpj\xE2\x81\xA6\xEF\xBB\xBF.png";
  ScanRecord record;
  record.file = hostile;
  record.error = "cannot write 'out/" + hostile + ".mask.png': No space left on device";
  const std::string json = FormatRecord(RecordFormat::kJson, record, {});
  EXPECT_FALSE(HoldsTerminalControl(json)) << json;
  const nlohmann::json parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed.at("file"), hostile);
  EXPECT_EQ(parsed.at("error"), record.error);
  EXPECT_NE(json.find("\\u009b2J\\u202egpj\\u2066\\ufeff"), std::string::npos) << json;
  // Above U+FFFF a control is written as its surrogate pair.
  record.file = "tag\xF3\xA0\x80\x81.png";
  // U+E0001 less 0x10000 is 0xD0001; its upper ten bits 0x340 give D800 + 340 = DB40, and its
  // lower ten bits 1 give DC01.
  EXPECT_NE(FormatJsonLine(record).find("tag\\udb40\\udc01.png"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(FormatJsonLine(record)).at("file"), record.file);
  // An ordinary name's record is byte for byte what it always was.
  record = ScanRecord{"dir/caf\xC3\xA9 \xE7\x81\xAB.jpg", false, {}, "not an image"};
  EXPECT_EQ(FormatJsonLine(record),
            "{\"file\":\"dir/caf\xC3\xA9 \xE7\x81\xAB.jpg\",\"error\":\"not an image\"}\n");

  // CSV: the bytes as they are for a file or a pipe; escaped for a terminal.
  record.file = hostile;
  record.error = "not an image";
  const std::string raw = FormatRecord(RecordFormat::kCsv, record, {});
  // The name holds a line feed, so its cell is quoted; it holds no double quote, so nothing inside
  // is doubled and the raw bytes can be compared directly.
  EXPECT_TRUE(raw.starts_with("\"" + hostile + "\",")) << raw;
  // Setting the third option selects the terminal form: each byte of a control becomes a \x escape
  // and the line feed \n, after which the name no longer needs quotes.
  const std::string shown = FormatRecord(RecordFormat::kCsv, record, {false, false, true});
  EXPECT_FALSE(HoldsTerminalControl(shown)) << shown;
  EXPECT_TRUE(
      shown.starts_with("up/\\x1b]52;c;cHduZWQ=\\x07\\x1b]0;title\\x07\\nforged\\x7f"
                        "\\xc2\\x9b2J\\xe2\\x80\\xaegpj"))
      << shown;
  EXPECT_EQ(shown.find('\n'), shown.size() - 1) << "one row, one line";
}

TEST(RecordForms, CsvCellsASpreadsheetWouldEvaluateAreNeutralised) {
  struct Case {
    std::string name;
    std::string cell;
  };
  // Only a cell's first character decides: =, +, -, @, tab, carriage return or an apostrophe gets
  // an apostrophe in front, while the same signs further in are left alone. CSV quoting comes
  // after that, so the added apostrophe stands inside the quotes.
  const std::vector<Case> cases = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1.png", "'+1.png"},
      {"-2.png", "'-2.png"},
      {"@SUM(A1).png", "'@SUM(A1).png"},
      {"\tcmd.png", "'\tcmd.png"},
      {"\rcmd.png", "\"'\rcmd.png\""},
      {"'quoted.png", "''quoted.png"},
      {"a=b-c+d@e.png", "a=b-c+d@e.png"},
      {"photos/-2.png", "photos/-2.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name that already begins with an apostrophe gains a second one, so removing one restores
    // it; left unchanged, it would come back one character short.
    EXPECT_EQ(UnneutraliseCsvCell(NeutraliseCsvCell(c.name)), c.name);
    ScanRecord record;
    record.file = c.name;
    record.analysed = true;  // every figure 0: the margin is -90
    record.error = c.name;
    record.maskFile = c.name;
    const std::string row = FormatCsvLine(record, true);
    // The margin stays a bare -90: figures are not neutralised although they may begin with a
    // minus sign.
    EXPECT_TRUE(row.starts_with(c.cell + ",0,0,0,0,0,0,0,0,0,-90,")) << row;
    EXPECT_TRUE(row.ends_with("," + c.cell + "," + c.cell + ",,\n")) << row;
  }
}

TEST(SelectionHash, DependsOnTheSetOfNamesNotTheirOrder) {
  EXPECT_EQ(SelectionHash({}), "cbf29ce484222325");
  char expected[17];
  // The names are hashed in sorted order, each followed by a NUL. The length 4 is needed because a
  // string built from the literal alone would end at its first NUL.
  std::snprintf(expected, sizeof expected, "%016llx",
                static_cast<unsigned long long>(Fnv1a64(std::string("a\0b\0", 4))));
  EXPECT_EQ(SelectionHash({"b", "a"}), expected);
  EXPECT_EQ(SelectionHash({"a", "b"}), SelectionHash({"b", "a"}));
  // The NUL after each name keeps the boundaries: ab, c and a, bc would otherwise both be hashed
  // as abc.
  EXPECT_NE(SelectionHash({"ab", "c"}), SelectionHash({"a", "bc"}));
  // Repeats count, so the hash stands for the sorted list with its duplicates.
  EXPECT_NE(SelectionHash({"a", "b"}), SelectionHash({"a", "b", "b"}));
}

TEST(SummaryRecord, ReadsBackWhatItWritesAndNamesBadFields) {
  const SummaryRecord summary{2, 3, 10, 8, 2, "1", "0123456789abcdef", 30};
  const std::string line = FormatSummaryLine(summary);
  EXPECT_EQ(line,
            "{\"summary\":{\"shard\":2,\"of\":3,\"inputs\":10,\"analysed\":8,\"errors\":2,"
            "\"analysis_version\":\"1\",\"selection\":\"0123456789abcdef\","
            "\"selection_inputs\":30}}\n");
  bool isSummary = false;
  std::string error;
  const std::optional<SummaryRecord> back =
      ParseSummaryLine(line.substr(0, line.size() - 1), isSummary, error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(isSummary);
  EXPECT_EQ(back->shard, 2u);
  EXPECT_EQ(back->of, 3u);
  EXPECT_EQ(back->inputs, 10u);
  EXPECT_EQ(back->analysed, 8u);
  EXPECT_EQ(back->errors, 2u);
  EXPECT_EQ(back->analysisVersion, "1");
  EXPECT_EQ(back->selection, "0123456789abcdef");
  EXPECT_EQ(back->selectionInputs, 30u);

  struct Case {
    const char* line;
    bool isSummary;
    const char* error;
  };
  // The order of the checks shows here: the row for shard 3 of 2 also lacks selection_inputs, yet
  // its share is reported first, and an analysed count of 2^64 - 1 is refused as too large before
  // it is compared with the single input. A line cut short is not JSON and counts as no summary.
  const Case cases[] = {
      {"{\"file\":\"a.jpg\"}", false, ""},
      {"{\"summary\":{}", false, ""},
      {"{\"summary\":{\"shard\":1}}", true, "no whole number \"of\""},
      {"{\"summary\":{\"shard\":-1,\"of\":1}}", true, "no whole number \"shard\""},
      {"{\"summary\":{\"shard\":3,\"of\":2,\"inputs\":0,\"analysed\":0,\"errors\":0,"
       "\"analysis_version\":\"1\",\"selection\":\"x\"}}",
       true, "shard 3 of 2 is not a share"},
      {"{\"summary\":{\"shard\":1,\"of\":2,\"inputs\":0,\"analysed\":0,\"errors\":0,"
       "\"analysis_version\":1,\"selection\":\"x\"}}",
       true, "no text \"analysis_version\""},
      // A shard written before summaries stated their selection's inputs.
      {"{\"summary\":{\"shard\":1,\"of\":2,\"inputs\":0,\"analysed\":0,\"errors\":0,"
       "\"analysis_version\":\"1\",\"selection\":\"x\"}}",
       true, "no whole number \"selection_inputs\" (written by a tarquel-scan before shards"},
      // Counts that would wrap when summed, or that no selection can have.
      {"{\"summary\":{\"shard\":1,\"of\":2,\"inputs\":1,\"analysed\":18446744073709551615,"
       "\"errors\":0,\"analysis_version\":\"1\",\"selection\":\"x\",\"selection_inputs\":2}}",
       true, "\"analysed\" 18446744073709551615 is beyond any count of inputs"},
      {"{\"summary\":{\"shard\":1,\"of\":2,\"inputs\":9007199254740992,\"analysed\":0,"
       "\"errors\":0,\"analysis_version\":\"1\",\"selection\":\"x\",\"selection_inputs\":2}}",
       true, "\"inputs\" 9007199254740992 is beyond"},
      {"{\"summary\":{\"shard\":1,\"of\":2,\"inputs\":1,\"analysed\":2,\"errors\":0,"
       "\"analysis_version\":\"1\",\"selection\":\"x\",\"selection_inputs\":2}}",
       true, "more analysed or failed records than its 1 inputs"},
      {"{\"summary\":{\"shard\":1,\"of\":2,\"inputs\":3,\"analysed\":0,\"errors\":0,"
       "\"analysis_version\":\"1\",\"selection\":\"x\",\"selection_inputs\":2}}",
       true, "3 inputs exceed its selection's 2"},
      {"{\"summary\":{\"shard\":1,\"shard\":2,\"of\":2,\"inputs\":0,\"analysed\":0,"
       "\"errors\":0,\"analysis_version\":\"1\",\"selection\":\"x\",\"selection_inputs\":2}}",
       true, "the key \"shard\" appears twice in one object"},
  };
  for (const Case& c : cases) {
    // The message is emptied so that one left from the row before cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(ParseSummaryLine(c.line, isSummary, error)) << c.line;
    EXPECT_EQ(isSummary, c.isSummary) << c.line;
    // An empty expected text is found in every string, so the two rows that are no summary leave
    // the message unchecked.
    EXPECT_EQ(error.find(c.error) != std::string::npos, true) << c.line << ": " << error;
  }
}

}  // namespace
}  // namespace tarquel::scan
