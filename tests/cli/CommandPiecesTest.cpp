// The pieces of tarquel-scan's own: NUL-separated lists and the progress line.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>

#include "cli/NulPathList.h"
#include "cli/ProgressBar.h"

namespace tarquel::scan {
namespace {

// The explicit length of 30 counts the terminating NUL of the literal as well, so the list ends in
// a NUL as find -print0 writes it. Neither that last NUL nor the doubled one in the middle may
// give an empty path.
TEST(NulPathList, SplitsOnNulAndKeepsLineFeeds) {
  std::istringstream list(std::string("a.jpg\0two\nlines.jpg\0\0last.png", 30));
  EXPECT_EQ(ReadNulSeparatedPathList(list),
            (std::vector<std::string>{"a.jpg", "two\nlines.jpg", "last.png"}));
  std::istringstream empty("");
  EXPECT_TRUE(ReadNulSeparatedPathList(empty).empty());
}

TEST(ProgressLine, FitsTheWidthAndShowsRateAndTimeLeft) {
  EXPECT_EQ(ProgressLine(0, 40, 0.0, 80), "[..............................] 0/40");
  // 10 pictures in 5 s are 2.0/s, so the 30 left need 15 s. A quarter of 30 cells is 7.5, drawn as
  // 7.
  EXPECT_EQ(ProgressLine(10, 40, 5.0, 80),
            "[#######.......................] 10/40  2.0/s  0:15 left");
  for (const int width : {200, 80, 40, 30, 22, 14, 6, 3, 1, 0}) {
    const std::string line = ProgressLine(1234, 98765, 61.0, width);
    EXPECT_LE(static_cast<int>(line.size()), std::max(width - 3, 0)) << width << ": " << line;
    if (width >= 22) {
      EXPECT_NE(line.find("1234/98765"), std::string::npos) << width << ": " << line;
    }
  }
  // Width 14 leaves 11 columns: the ten characters of the count fit, the bar does not.
  EXPECT_EQ(ProgressLine(1234, 98765, 61.0, 14), "1234/98765");
  EXPECT_EQ(ProgressLine(40, 40, 10.0, 80),
            "[##############################] 40/40  4.0/s  0:00 left");
}

}  // namespace
}  // namespace tarquel::scan
