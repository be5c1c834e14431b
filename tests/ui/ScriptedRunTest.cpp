#include "ui/ScriptedRun.h"

#include <filesystem>

#include <QFile>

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
  EXPECT_TRUE(AllPixelsAre(shot, QRect(250, 100, 150, 240), 0xFFE696));
  EXPECT_TRUE(AllPixelsAre(shot, QRect(420, 100, 150, 240), 0x000000));
  EXPECT_TRUE(AllPixelsAre(shot, QRect(400, 350, 20, 10), 0xFFFFFF));
  EXPECT_TRUE(AllPixelsAre(shot, QRect(420, 350, 20, 10), 0x000000));
  EXPECT_NE(RgbAt(shot, 440, 350), 0x000000u) << "nothing is drawn right of the preview";
}

TEST(ScriptedDemo, FailsWithoutWritingWhenTheFileIsNotListedOrDoesNotDecode) {
  ScratchFolder folder;
  folder.WriteFile("broken.jpg", "no picture");
  for (const char* name : {"missing.jpg", "broken.jpg"}) {
    CTarquelDlg dialog;
    const QString output = OutputIn(folder, "window.png");
    EXPECT_EQ(RunScriptedDemo(dialog, folder.path(), name, output), 1) << name;
    EXPECT_FALSE(QFile::exists(output)) << name;
  }
}

}  // namespace
}  // namespace tarquel
