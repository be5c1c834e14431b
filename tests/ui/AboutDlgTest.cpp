/*
 * Tests the About dialog and the main icon as a user meets them: the layout and texts of the
 * controls, the ways to close the dialog and the result each gives, and the pixels of the icon.
 * Controls are looked up by object name, so renaming one in the dialog breaks these tests.
 */
#include "ui/AboutDlg.h"

#include <set>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.h"
#include "ui/DialogTemplate.h"
#include "ui/MainIcon.h"
#include "ui/ResourceIds.h"

namespace tarquel {
namespace {

// Searches nested children too, and returns null when the name or the widget type does not match;
// callers assert on that before using the pointer.
template <typename Widget>
Widget* Find(QWidget& parent, const char* name) {
  return parent.findChild<Widget*>(QString::fromLatin1(name));
}

TEST(AboutDialog, ShowsTheTemplateAtItsPixelRectangles) {
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Tarquel"));
  EXPECT_EQ(about.size(), QSize(353, 83));
  // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
  EXPECT_EQ(about.minimumSize(), about.maximumSize());
  EXPECT_FALSE(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(about.font().family(), DialogFont().family());

  auto* icon = Find<QLabel>(about, "IDC_STATIC_ICON");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->property(kControlIdProperty).toInt(), IDC_STATIC);
  EXPECT_EQ(icon->geometry(), QRect(17, 26, 32, 32));
  EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));

  auto* version = Find<QLabel>(about, "IDC_STATIC_VERSION");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), QStringLiteral("Tarquel 1.0 版"));
  EXPECT_EQ(version->geometry(), QRect(60, 15, 179, 12));

  auto* ok = Find<QPushButton>(about, "IDOK");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->property(kControlIdProperty).toInt(), IDOK);
  EXPECT_EQ(ok->text(), QStringLiteral("确定"));
  EXPECT_EQ(ok->geometry(), QRect(267, 11, 75, 21));
  EXPECT_TRUE(ok->isDefault());
}

// One way to close the dialog, with the code that QDialog::finished must carry.
struct EndingRow {
  const char* name;
  std::function<void(CAboutDlg&)> act;
  int result;
};

TEST(AboutDialog, EndsOnOkEnterAndEsc) {
  const EndingRow rows[] = {
      {"确定 clicked",
       [](CAboutDlg& about) {
         QTest::mouseClick(Find<QPushButton>(about, "IDOK"), Qt::LeftButton);
       },
       QDialog::Accepted},
      {"Enter", [](CAboutDlg& about) { QTest::keyClick(&about, Qt::Key_Return); },
       QDialog::Accepted},
      {"Esc", [](CAboutDlg& about) { QTest::keyClick(&about, Qt::Key_Escape); }, QDialog::Rejected},
  };
  for (const EndingRow& row : rows) {
    CAboutDlg about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about)) << row.name;
    // The spy records only signals sent after it is made, so it must come before the action.
    QSignalSpy finished(&about, &QDialog::finished);
    row.act(about);
    // Exactly one signal is required; stopping here also keeps at(0) below from reading an empty
    // list.
    ASSERT_EQ(finished.count(), 1) << row.name;
    EXPECT_EQ(finished.at(0).at(0).toInt(), row.result) << row.name;
    EXPECT_FALSE(about.isVisible()) << row.name;
  }
}

TEST(MainIcon, HasThirtyTwoAndSixteenPixelImagesOfAtMostSixteenColours) {
  const QIcon icon = LoadMainIcon();
  const QList<QSize> sizes = icon.availableSizes();
  ASSERT_TRUE(sizes.contains(QSize(32, 32)));
  ASSERT_TRUE(sizes.contains(QSize(16, 16)));
  for (const int edge : {32, 16}) {
    // ARGB32 is not premultiplied, so the channels read below are the plain colour values.
    const QImage image = icon.pixmap(edge, edge).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(edge, edge));
    std::set<QRgb> colours;
    int warm = 0;
    for (int y = 0; y < edge; ++y) {
      for (int x = 0; x < edge; ++x) {
        const QRgb pixel = image.pixel(x, y);
        // Fully transparent pixels may differ in their hidden colour, so all are counted as the
        // one value 0. That entry takes one of the 16 allowed.
        colours.insert(qAlpha(pixel) == 0 ? 0 : pixel);
        // A warm pixel is opaque with red more than 64 above blue: red 200 with blue 100 counts,
        // red 150 with blue 100 does not.
        warm += qAlpha(pixel) == 255 && qRed(pixel) > qBlue(pixel) + 64 ? 1 : 0;
      }
    }
    EXPECT_LE(colours.size(), 16u) << edge;
    EXPECT_TRUE(colours.count(0)) << edge << ": no transparent pixel";
    // More than a quarter of the pixels must be warm: over 256 at edge 32, over 64 at edge 16.
    EXPECT_GT(warm, edge * edge / 4) << edge << ": hardly any flame";
  }
}

}  // namespace
}  // namespace tarquel
