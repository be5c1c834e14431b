// The window on a screen scaled by 1.5 (this program sets QT_SCALE_FACTOR=1.5 before its
// application starts): the picture is drawn from its own pixels at the screen's resolution, not
// shrunk to 320 x 240 first and enlarged afterwards.

#include <QGuiApplication>
#include <QPixmap>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.h"
#include "ui/TarquelDlg.h"

namespace tarquel {
namespace {

// Before main, so before the test environment makes the application.
[[maybe_unused]] const bool kScaledScreen = qputenv("QT_SCALE_FACTOR", "1.5");

using testing::RecordingDialog;
using testing::SamePixels;
using testing::ScratchFolder;

TEST(HighDpi, ThePictureIsDrawnAtTheScreensResolution) {
  ScratchFolder folder;
  // Noise of exactly the display area's size on the screen, 480 x 360 device pixels: any
  // scaling on the way changes pixels.
  QRandomGenerator random(19);
  const QImage noise = testing::MakeImage(480, 360, [&](int, int) {
    return QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256));
  });
  folder.WritePicture("noise.jpg", noise);

  RecordingDialog run;
  run.dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&run.dialog));
  ASSERT_EQ(run.dialog.devicePixelRatioF(), 1.5);
  run.BrowseTo(folder);
  run.Open("noise.jpg");

  const QPixmap shot = run.dialog.grab();
  ASSERT_EQ(shot.devicePixelRatio(), 1.5);
  ASSERT_EQ(shot.size(), QSize(1071, 711));
  const QImage area =
      shot.toImage().convertToFormat(QImage::Format_ARGB32).copy(375, 150, 480, 360);
  EXPECT_TRUE(SamePixels(area, noise, area.rect(), /*inside=*/true));
  EXPECT_TRUE(run.messages.empty());
}

}  // namespace
}  // namespace tarquel
