/*
 * Drives the main dialog through the two scripted runs, on pictures written into scratch folders.
 * The demo run is judged by its return value and by the PNG it leaves behind. The prepared run
 * blocks in the dialog's own loop, so its checks sit in a timer callback that has to be queued
 * before the run starts.
 */
#include "tests/ui/ScriptedRun.h"

#include <filesystem>

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.h"
#include "ui/TarquelDlg.h"

namespace tarquel {
namespace {

using testing::AllPixelsAre;
using testing::kFlameColour;
using testing::RgbAt;
using testing::ScratchFolder;
using testing::SolidImage;

// Goes through decodeName because the folder path is held as bytes, while the image loader and the
// run take a QString.
QString OutputIn(const ScratchFolder& folder, const char* name) {
  return QFile::decodeName(QByteArray::fromStdString(folder.path())) + QLatin1Char('/') +
         QLatin1String(name);
}

TEST(ScriptedDemo, SavesTheWindowWithThePictureAndTheMaskPreview) {
  ScratchFolder folder;
  // Fire-coloured on the left half only: the preview is white there and black on the right.
  folder.WritePicture("half.jpg", testing::MakeImage(40, 10, [](int x, int) {
                        return x < 20 ? kFlameColour : QColor(Qt::black);
                      }));
  CTarquelDlg dialog;
  const QString output = OutputIn(folder, "window.png");

  ASSERT_EQ(RunScriptedDemo(dialog, folder.path(), "half.jpg", output), 0);
  const QImage shot(output);
  ASSERT_EQ(shot.size(), QSize(714, 474));
  // 40 columns stretched to 320 put the colour seam at x = 250 + 160 = 410. The two samples end at
  // 399 and begin at 420, clear of the blended columns.
  EXPECT_TRUE(AllPixelsAre(shot, QRect(250, 100, 150, 240), 0xFFE696));
  EXPECT_TRUE(AllPixelsAre(shot, QRect(420, 100, 150, 240), 0x000000));
  EXPECT_TRUE(AllPixelsAre(shot, QRect(400, 350, 20, 10), 0xFFFFFF));
  // The preview is unscaled and shows the mask from before the dilation, so black begins exactly
  // at column 20, x = 420.
  EXPECT_TRUE(AllPixelsAre(shot, QRect(420, 350, 20, 10), 0x000000));
  EXPECT_NE(RgbAt(shot, 440, 350), 0x000000u) << "nothing is drawn right of the preview";
}

TEST(ScriptedDemo, FailsWithoutWritingWhenTheFileIsNotListedOrDoesNotDecode) {
  ScratchFolder folder;
  folder.WriteFile("broken.jpg", "no picture");
  // The first name fails the lookup in the list; the second is listed, but opening it raises a
  // message, which the run turns into 1.
  for (const char* name : {"missing.jpg", "broken.jpg"}) {
    CTarquelDlg dialog;
    const QString output = OutputIn(folder, "window.png");
    EXPECT_EQ(RunScriptedDemo(dialog, folder.path(), name, output), 1) << name;
    EXPECT_FALSE(QFile::exists(output)) << name;
  }
}

TEST(PreparedSession, OpensThePictureRunsDilateAndEdgeDetectAndLeavesTheDialogToTheUser) {
  ScratchFolder folder;
  folder.WritePicture("flame.jpg", testing::FlameImage());
  CTarquelDlg dialog;
  int checks = 0;
  // Runs inside the dialog's own loop, which only the user (here: this) ends.
  QTimer::singleShot(0, &dialog, [&] {
    ++checks;
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_NE(dialog.session().image(), nullptr);
    EXPECT_EQ(dialog.session().image()->width(), 120);
    ASSERT_NE(dialog.session().colorMask(), nullptr);
    ASSERT_NE(dialog.session().edgeMap(), nullptr);
    EXPECT_EQ(dialog.session().edgeMap()->width, 120);
    // Ends exec(), without which the run below would not return; its 0 does not depend on the
    // dialog's own result.
    dialog.reject();
  });
  EXPECT_EQ(RunPreparedSession(dialog, folder.path(), "flame.jpg"), 0);
  EXPECT_EQ(checks, 1);

  CTarquelDlg unlisted;
  EXPECT_EQ(RunPreparedSession(unlisted, folder.path(), "missing.jpg"), 1);
  EXPECT_EQ(unlisted.session().image(), nullptr);
}

}  // namespace
}  // namespace tarquel
