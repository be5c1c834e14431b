// The record's forms that the end-to-end runs cannot pin down on their own: UTF-8 checks and
// the summary record.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <cstdio>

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
  EXPECT_EQ(PercentEscapeBytes("a b%\xE9\n.png"), "a b%25%E9%0A.png");
}

TEST(SelectionHash, DependsOnTheSetOfNamesNotTheirOrder) {
  EXPECT_EQ(SelectionHash({}), "cbf29ce484222325");
  char expected[17];
  std::snprintf(expected, sizeof expected, "%016llx",
                static_cast<unsigned long long>(Fnv1a64(std::string("a\0b\0", 4))));
  EXPECT_EQ(SelectionHash({"b", "a"}), expected);
  EXPECT_EQ(SelectionHash({"a", "b"}), SelectionHash({"b", "a"}));
  EXPECT_NE(SelectionHash({"ab", "c"}), SelectionHash({"a", "bc"}));
  EXPECT_NE(SelectionHash({"a", "b"}), SelectionHash({"a", "b", "b"}));
}

TEST(SummaryRecord, ReadsBackWhatItWritesAndNamesBadFields) {
  const SummaryRecord summary{2, 3, 10, 8, 2, "1", "0123456789abcdef"};
  const std::string line = FormatSummaryLine(summary);
  EXPECT_EQ(line,
            "{\"summary\":{\"shard\":2,\"of\":3,\"inputs\":10,\"analysed\":8,\"errors\":2,"
            "\"analysis_version\":\"1\",\"selection\":\"0123456789abcdef\"}}\n");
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

  struct Case {
    const char* line;
    bool isSummary;
    const char* error;
  };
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
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(ParseSummaryLine(c.line, isSummary, error)) << c.line;
    EXPECT_EQ(isSummary, c.isSummary) << c.line;
    EXPECT_EQ(error.find(c.error) != std::string::npos, true) << c.line << ": " << error;
  }
}

}  // namespace
}  // namespace tarquel::scan
