// The status line below the list: what every command found, in Chinese, where it never covers
// the display area or the previews; and the words StatusText gives each report.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "imaging/Rules.h"
#include "session/AnalysisSession.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/StatusText.h"
#include "ui/TarquelDlg.h"

namespace tarquel {
namespace {

using testing::FlameImage;
using testing::RecordingDialog;
using testing::ScratchFolder;
using testing::SolidImage;

// In client coordinates; its last column is 569 and its last row 339.
const QRect kDisplayArea(250, 100, 320, 240);

// RecordingDialog supplies the dialog and collects its boxes in messages. SetUp only shows the
// window, so a test that needs pictures writes them and browses to the folder itself.
class StatusLineTest : public ::testing::Test, public RecordingDialog {
 protected:
  void SetUp() override {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }

  QLabel* StatusLine() const { return dialog.findChild<QLabel*>(QStringLiteral("statusLine")); }

  ScratchFolder folder;
};

TEST_F(StatusLineTest, LiesInTheFreeAreaBelowTheListAndCoversNothing) {
  QLabel* line = StatusLine();
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  const QRect geometry = line->geometry();
  EXPECT_EQ(geometry, QRect(kStatusLineX, kStatusLineY, kStatusLineWidth, kStatusLineHeight));
  EXPECT_TRUE(dialog.rect().contains(geometry)) << "inside the client area";
  EXPECT_FALSE(geometry.intersects(kDisplayArea));
  // Runs from the preview's origin to the last client pixel, since a preview can be as large as
  // the space there allows.
  const QRect previewRegion(QPoint(kPreviewOriginX, kPreviewOriginY), dialog.rect().bottomRight());
  EXPECT_FALSE(geometry.intersects(previewRegion));
  // Direct children only: geometry() is relative to the parent, so these rectangles share the
  // line's coordinates, while those of deeper children would not.
  for (QWidget* control : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (control != line && control->isVisible()) {
      EXPECT_FALSE(geometry.intersects(control->geometry())) << control->objectName().toStdString();
    }
  }
  EXPECT_GE(geometry.top(), Control("IDC_IMAGE_LIST")->geometry().bottom());
  EXPECT_EQ(line->text(), QString());
  // The line must not take the keyboard focus from the controls around it.
  EXPECT_EQ(line->focusPolicy(), Qt::NoFocus);
}

TEST_F(StatusLineTest, SaysWhatEachCommandFoundAndWhichPictureItsGridCameFrom) {
  folder.WritePicture("flame.jpg", FlameImage());
  folder.WritePicture("dark.jpg", SolidImage(16, 16, Qt::black));
  BrowseTo(folder);
  Open("flame.jpg");
  EXPECT_EQ(dialog.StatusLineText(), QString());

  // The order matters: erosion and colour recognition work on the mask that dilation makes, and
  // shape recognition on the map from edge detection. Just the start and the end of each text are
  // compared, because the counts between them depend on the picture.
  const struct {
    const char* button;
    const char* startsWith;
    const char* endsWith;
  } steps[] = {
      {"IDC_DILATE", "膨胀：火焰色像素 ", "（120×90）"},
      {"IDC_ERODE", "腐蚀：腐蚀后掩码像素 ", "（120×90）"},
      {"IDC_COLOR_RECOG", "颜色识别：火焰色像素 ", " > 90，有火"},
      {"IDC_EDGE_DETECT", "边缘检测：边缘像素 ", "（120×90）"},
      {"IDC_SHAPE_RECOG", "形状识别：五项条件均成立", "，有火"},
      {"IDC_COMBINED_RECOG", "综合识别：形状通过；颜色通过：火焰色像素 ", " > 90，有火"},
  };
  for (const auto& step : steps) {
    Button(step.button)->click();
    const QString text = StatusLine()->text();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(step.startsWith))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QString::fromUtf8(step.endsWith))) << text.toStdString();
  }
  // The boxes are as they were: three verdicts.
  EXPECT_EQ(messages.size(), 3u);

  // Another picture: the old grids say where they came from, the negative outcomes show.
  Open("dark.jpg");
  EXPECT_EQ(StatusLine()->text(), QString()) << "opening clears the line";
  // No command has run on dark.jpg yet, so the verdict still rests on the mask of flame.jpg, and
  // the line has to say so.
  Button("IDC_COLOR_RECOG")->click();
  EXPECT_TRUE(StatusLine()->text().endsWith(QStringLiteral("，有火（掩码来自 flame.jpg）")))
      << StatusLine()->text().toStdString();
  Button("IDC_SHAPE_RECOG")->click();
  EXPECT_TRUE(StatusLine()->text().endsWith(QStringLiteral("，有火（边缘图来自 flame.jpg）")))
      << StatusLine()->text().toStdString();
  messages.clear();
  // Dilating the black picture replaces the old mask with an empty one: the measure becomes 0 and
  // the note about flame.jpg disappears.
  Button("IDC_DILATE")->click();
  Button("IDC_COLOR_RECOG")->click();
  EXPECT_EQ(StatusLine()->text(), QStringLiteral("颜色识别：火焰色像素 0 ≤ 90，无火"));
  // The edge map of flame.jpg has just passed the shape test, so a failure here shows that
  // combined recognition judges the open picture and not that map. Colour is not tried once the
  // shape has failed.
  Button("IDC_COMBINED_RECOG")->click();
  EXPECT_TRUE(StatusLine()->text().startsWith(QStringLiteral("综合识别：形状未通过：")))
      << StatusLine()->text().toStdString();
  EXPECT_TRUE(StatusLine()->text().endsWith(QStringLiteral("；未做颜色识别，无火")));
  EXPECT_TRUE(messages.empty()) << "no fire, no box";
}

TEST_F(StatusLineTest, F1SaysThatNoMessageMeansNoFireAndPointsAtTheStatusLine) {
  QTest::keyClick(&dialog, Qt::Key_F1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("没有弹出消息表示没有发现火")));
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("状态栏")));
}

// A report for a 1038 x 550 grid with its other fields left at their defaults; the cases below
// fill in what their command would have found.
CommandReport Done(SessionCommand command) {
  CommandReport report;
  report.command = command;
  report.gridWidth = 1038;
  report.gridHeight = 550;
  return report;
}

TEST(StatusText, PutsEveryReportIntoWords) {
  const auto withMeasure = [](SessionCommand command, int32_t measure, bool fire) {
    CommandReport report = Done(command);
    report.colorMeasure = measure;
    report.fire = fire;
    return report;
  };
  const auto withShape = [](SessionCommand command, ShapeEvidence shape) {
    CommandReport report = Done(command);
    // Takes the verdict from the evidence, so the two agree unless a case changes fire afterwards.
    report.fire = shape.Verdict() != 0;
    report.shape = shape;
    return report;
  };
  // Passes all five conditions. The third and fourth arguments are the edge pixels at the top and
  // at the bottom, and 3 is below 9 as condition a asks; the first edge column of the upper row,
  // 300, is above the 259.5 of condition b, a quarter of 1038.
  const ShapeEvidence passes =
      JudgeFlameShape(1038, 550, 3, 9, EdgeRowScan{137, 300, 900}, EdgeRowScan{545, 10, 1000});
  // Differs from passes in one number: 212 is not above 259.5, so b fails alone.
  const ShapeEvidence failsB =
      JudgeFlameShape(1038, 550, 3, 9, EdgeRowScan{137, 212, 900}, EdgeRowScan{545, 10, 1000});
  // Its 169 would fail b as well, but 15567 at the top against 13791 at the bottom already fails
  // a, and the text names only that first condition.
  const ShapeEvidence failsA = JudgeFlameShape(1038, 550, 15567, 13791, EdgeRowScan{137, 169, 972},
                                               EdgeRowScan{545, 304, 985});
  // The lower row has no edge pixel at all, so the text gives the empty row as the reason instead
  // of comparing columns.
  const ShapeEvidence failsD =
      JudgeFlameShape(1038, 550, 3, 9, EdgeRowScan{137, 300, 900}, EdgeRowScan{545, {}, {}});
  CommandReport dilate = Done(SessionCommand::kDilate);
  // Dilation reports two counts: the cells the colour rule marked, and the larger number left
  // after both dilations.
  dilate.ruleCells = 120;
  dilate.markedCells = 718;
  CommandReport erode = Done(SessionCommand::kErode);
  erode.markedCells = 419;
  erode.gridFromOtherPicture = true;
  erode.gridSource = "candles.jpg";
  CommandReport edges = Done(SessionCommand::kEdgeDetect);
  edges.markedCells = 63309;
  CommandReport fromOther = withMeasure(SessionCommand::kColorRecognition, 12, false);
  fromOther.gridFromOtherPicture = true;
  fromOther.gridSource = "candles.jpg";
  // gridSource stays empty here, which makes the text speak of an earlier picture instead of
  // naming a file.
  CommandReport shapeFromOther = withShape(SessionCommand::kShapeRecognition, failsA);
  shapeFromOther.gridFromOtherPicture = true;
  CommandReport combinedColour = withShape(SessionCommand::kCombinedRecognition, passes);
  combinedColour.colorMeasure = 12;
  // withShape set fire from the passing shape; the measure of 12 is not above 90, so the combined
  // verdict has to be turned back.
  combinedColour.fire = false;
  CommandReport combinedFire = withShape(SessionCommand::kCombinedRecognition, passes);
  combinedFire.colorMeasure = 419;
  combinedFire.fire = true;
  CommandReport noImage = Done(SessionCommand::kEdgeDetect);
  noImage.outcome = CommandOutcome::kNoImage;
  // The same outcome is used for erosion below; the command decides which step the text asks for
  // first, edge detection here and dilation there.
  CommandReport needsEdges = Done(SessionCommand::kShapeRecognition);
  needsEdges.outcome = CommandOutcome::kNeedsGrid;
  CommandReport needsMask = Done(SessionCommand::kErode);
  needsMask.outcome = CommandOutcome::kNeedsGrid;
  CommandReport outOfMemory = Done(SessionCommand::kDilate);
  outOfMemory.outcome = CommandOutcome::kOutOfMemory;

  // The texts are compared whole. A measure of exactly 90 is no fire, as the rule asks for more
  // than 90. The too short shape has 4 rows where 5 are needed, and the combined report stopped by
  // its shape has no colour measure, so its text says that colour was not tried.
  const struct {
    const char* name;
    CommandReport report;
    const char* expected;
  } cases[] = {
      {"dilate", dilate, "膨胀：火焰色像素 120 个，两次膨胀后 718 个（1038×550）"},
      {"erode of another picture", erode,
       "腐蚀：腐蚀后掩码像素 419 个（1038×550）（掩码来自 candles.jpg）"},
      {"colour fire", withMeasure(SessionCommand::kColorRecognition, 419, true),
       "颜色识别：火焰色像素 419 > 90，有火"},
      {"colour none, on the threshold", withMeasure(SessionCommand::kColorRecognition, 90, false),
       "颜色识别：火焰色像素 90 ≤ 90，无火"},
      {"colour of another picture", fromOther,
       "颜色识别：火焰色像素 12 ≤ 90，无火（掩码来自 candles.jpg）"},
      {"edges", edges, "边缘检测：边缘像素 63309 个（1038×550）"},
      {"shape passes", withShape(SessionCommand::kShapeRecognition, passes),
       "形状识别：五项条件均成立，有火"},
      {"shape fails b", withShape(SessionCommand::kShapeRecognition, failsB),
       "形状识别：条件 b 不成立（上行首个边缘列 212 ≤ 259.5），无火"},
      {"shape fails d on an empty row", withShape(SessionCommand::kShapeRecognition, failsD),
       "形状识别：条件 d 不成立（第 545 行没有边缘像素），无火"},
      {"shape of an unnamed earlier picture", shapeFromOther,
       "形状识别：条件 a 不成立（顶部边缘像素 15567 ≥ 底部 13791），无火（边缘图来自 之前的图像）"},
      {"shape too short", withShape(SessionCommand::kShapeRecognition, TooShortShapeEvidence(9, 4)),
       "形状识别：图像不足 5 行，无法检验形状，无火"},
      {"combined stopped by the shape", withShape(SessionCommand::kCombinedRecognition, failsB),
       "综合识别：形状未通过：条件 b 不成立（上行首个边缘列 212 ≤ 259.5）；未做颜色识别，无火"},
      {"combined stopped by the colour", combinedColour,
       "综合识别：形状通过；颜色未通过：火焰色像素 12 ≤ 90，无火"},
      {"combined fire", combinedFire, "综合识别：形状通过；颜色通过：火焰色像素 419 > 90，有火"},
      {"no picture", noImage, "边缘检测：未执行，没有选择图像"},
      {"no edge map", needsEdges, "形状识别：未执行，请先执行“边缘检测”"},
      {"no mask", needsMask, "腐蚀：未执行，请先执行“膨胀”"},
      {"out of memory", outOfMemory, "膨胀：未完成，内存不足"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusText(c.report), QString::fromUtf8(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace tarquel
