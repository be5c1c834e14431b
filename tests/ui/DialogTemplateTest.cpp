/*
 * Checks the layout rules of the dialog: units become pixels by scaling the edges of a rectangle
 * by 1.5 and rounding halves up, and its width and height are the differences of those edges. The
 * font must be an installed one with the glyphs for the labels.
 */
#include "ui/DialogTemplate.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.h"

namespace tarquel {
namespace {

struct UnitRow {
  const char* name;
  QRect dialogUnits;
  QRect pixels;
};

TEST(DialogUnitsToPixels, ConvertsEachEdgeAtOneAndAHalfPixelsPerUnit) {
  const UnitRow rows[] = {
      {"even edges are exact", QRect(0, 0, 476, 316), QRect(0, 0, 714, 474)},
      {"odd edges round half up", QRect(13, 45, 150, 218), QRect(20, 68, 225, 327)},
      {"a width follows from its rounded edges", QRect(179, 25, 30, 13), QRect(269, 38, 45, 19)},
      {"an odd origin with an even far edge", QRect(263, 48, 45, 13), QRect(395, 72, 67, 20)},
      {"one unit", QRect(1, 1, 1, 1), QRect(2, 2, 1, 1)},
      {"nothing", QRect(0, 0, 0, 0), QRect(0, 0, 0, 0)},
  };
  for (const UnitRow& row : rows) {
    EXPECT_EQ(DialogUnitsToPixels(row.dialogUnits), row.pixels) << row.name;
  }
}

TEST(DialogUnitsToPixels, ControlsThatTouchInUnitsTouchInPixels) {
  // The shared edge, 20 units, becomes 30 in both. On the left, 13 becomes 19.5, rounded to 20, so
  // the width is 10; rounding 7 x 1.5 by itself would give 11 and an overlap.
  const QRect left = DialogUnitsToPixels(QRect(13, 45, 7, 3));
  const QRect right = DialogUnitsToPixels(QRect(20, 45, 9, 3));
  EXPECT_EQ(left.x() + left.width(), right.x());
}

TEST(DialogFont, IsNinePointsInAnInstalledFamilyThatHasTheChineseLabels) {
  const QFont font = DialogFont();
  EXPECT_EQ(font.pointSize(), 9);
  EXPECT_TRUE(QFontDatabase::families().contains(font.family())) << font.family().toStdString();
  // QFontInfo names the font really used, so a silent substitute fails here.
  EXPECT_EQ(QFontInfo(font).family(), font.family());
  const QFontMetrics metrics(font);
  for (const QChar character :
       QStringLiteral("图片名退出膨胀腐蚀颜色形状边缘检测综合识别关于确定版")) {
    EXPECT_TRUE(metrics.inFont(character)) << QString(character).toStdString();
  }
}

}  // namespace
}  // namespace tarquel
