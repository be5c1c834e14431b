/*
 * Drives the result view as a user would: pictures are written to a scratch folder and opened
 * through the dialog, commands are given by its buttons, and mouse, wheel and key events go to the
 * view. What comes out is checked in two ways, by the numbers the canvas reports (scale, offset,
 * pyramid level) and by pixels grabbed from it. The fixture shares one dialog per test, and its
 * session holds the picture, mask and edge map that the view displays. The view does not exist
 * until it is first opened, so helpers that reach the canvas need ShowView before them. A picture
 * written after the last browse is not listed until OnBrowseFolder runs again.
 */
#include "ui/ResultView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "imaging/ByteFireMeasures.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/TarquelDlg.h"

namespace tarquel {
namespace {

using testing::DoubleClick;
using testing::FlameImage;
using testing::Grab;
using testing::kFlameColour;
using testing::MakeImage;
using testing::RecordedMessage;
using testing::RgbAt;
using testing::SamePixels;
using testing::ScratchFolder;
using testing::SolidImage;

// A point well inside FlameImage's flame, more than the dilations away from its outline, and
// one in the black far from it.
constexpr QPoint kInsideFlame(60, 50);
constexpr QPoint kFarFromFlame(5, 5);

// The length is passed on because a string_view need not end in a zero byte.
QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// What SourceOver gives for a premultiplied colour over an opaque one, channel by channel.
unsigned Blend(QRgb over, unsigned under) {
  const int alpha = qAlpha(over);
  const auto channel = [&](int source, int destination) {
    // The source is already multiplied by its alpha, so only the destination is scaled; adding 127
    // rounds to the nearest value. With alpha 128 over 200: (200 * 127 + 127) / 255 = 100, added
    // to the source.
    return static_cast<unsigned>(source + (destination * (255 - alpha) + 127) / 255);
  };
  // Packed as 0xRRGGBB with a zero top byte, the form the grabbed colours are compared in.
  return channel(qRed(over), static_cast<int>(under >> 16 & 0xFF)) << 16 |
         channel(qGreen(over), static_cast<int>(under >> 8 & 0xFF)) << 8 |
         channel(qBlue(over), static_cast<int>(under & 0xFF));
}

// Succeeds when the two colours differ by at most tolerance in every channel.
::testing::AssertionResult NearColour(unsigned actual, unsigned expected, int tolerance) {
  for (int shift : {16, 8, 0}) {
    // Both channels become signed before the subtraction, since an unsigned difference would wrap:
    // 0x10 against 0x12 must give -2, not a huge number.
    const int a = static_cast<int>(actual >> shift & 0xFF);
    const int e = static_cast<int>(expected >> shift & 0xFF);
    if (std::abs(a - e) > tolerance) {
      return ::testing::AssertionFailure()
             << std::hex << "0x" << actual << " instead of 0x" << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

// Counts over the grid's whole buffer, so with 255 it gives the number of set cells in the mask or
// the edge map, to be compared with the numbers in the view's text.
int CountCells(const ByteImage& grid, int32_t value) {
  return static_cast<int>(std::count(grid.bytes.begin(), grid.bytes.end(), value));
}

// Each test gets a new folder and dialog with three listed files: a picture of 120 x 90, one of 30
// x 20 and one that cannot be decoded. The two sizes differ so that a grid left from one picture
// cannot fit the other.
class ResultViewTest : public ::testing::Test {
 protected:
  // The order matters: the files must exist before the folder is browsed, and the sink and the
  // picker must be in place before anything can raise a notice or ask for a folder.
  void SetUp() override {
    folder.WritePicture("flame.jpg", FlameImage());
    folder.WritePicture("small.jpg", SolidImage(30, 20, kFlameColour));
    folder.WriteFile("broken.jpg", "no picture");
    dialog.SetMessageSink([this](MessageOwner owner, const QString& title, const QString& text) {
      messages.push_back(RecordedMessage{owner, title, text});
    });
    // Answers at once with the scratch folder, so that browsing does not wait for a person at a
    // folder dialog.
    dialog.SetFolderPicker([this](QWidget*) { return std::optional<std::string>(folder.path()); });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.OnBrowseFolder();
  }

  // Turns the name into its row in the current list and calls the double-click handler with it. A
  // failed assertion leaves only this helper; the calling test goes on.
  void Open(const std::string& name) {
    const std::vector<std::string> names = dialog.ListedNames();
    const auto listed = std::find(names.begin(), names.end(), name);
    ASSERT_NE(listed, names.end()) << name;
    dialog.OnImageListDblClk(static_cast<int>(listed - names.begin()));
  }
  // The name is the button's object name and must exist in the dialog. A disabled button ignores
  // click().
  void Click(const char* button) {
    dialog.findChild<QPushButton*>(QString::fromLatin1(button))->click();
  }
  // Null until the view is first opened. A closed view is still found, because closing hides it
  // and leaves it the dialog's child.
  CResultView* View() { return dialog.findChild<CResultView*>(QStringLiteral("resultView")); }
  // Opens the view the way the context menu does and waits until it is on screen.
  CResultView& ShowView() {
    // The checks below are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    dialog.OnViewResult();
    CResultView* view = View();
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
    return *view;
  }
  CResultCanvas& Canvas() { return *View()->canvas(); }
  // The colour the canvas shows now at the middle of picture pixel imagePoint.
  unsigned Shown(QPoint imagePoint) {
    const QImage shot = Grab(Canvas());
    // Half a pixel is added to aim at the middle of the picture pixel, where neighbours blend in
    // least. At scale 4 and offset 10, pixel 3 covers 22 to 26 and its middle maps to 24.
    const QPointF centre = Canvas().ImageToWidget(QPointF(imagePoint) + QPointF(0.5, 0.5));
    // floor, not a cast alone: a cast would turn -0.4 into 0 and take a point outside the canvas
    // for one inside.
    const QPoint pixel(static_cast<int>(std::floor(centre.x())),
                       static_cast<int>(std::floor(centre.y())));
    EXPECT_TRUE(shot.rect().contains(pixel)) << pixel.x() << ", " << pixel.y();
    // A point outside the shot has already failed the check above; the marker 0xDEAD is returned
    // so that no pixel beyond the image is read.
    return shot.rect().contains(pixel) ? RgbAt(shot, pixel.x(), pixel.y()) : 0xDEADu;
  }
  void ToggleByClick(const char* name) {
    auto* toggle = View()->findChild<QCheckBox*>(QString::fromLatin1(name));
    ASSERT_NE(toggle, nullptr) << name;
    // Aims at the box at the left end. A check box reacts only on its indicator and label, so the
    // middle of a wide one could miss both.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(4, toggle->height() / 2));
  }
  void ClickViewButton(const char* name) {
    auto* button = View()->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  QString Figures() { return View()->findChild<QLabel*>(QStringLiteral("figures"))->text(); }
  QString Note() { return View()->findChild<QLabel*>(QStringLiteral("gridNote"))->text(); }
  // The angle is in eighths of a degree, as Qt counts it: 120 is one notch, and a positive value
  // zooms in. sendEvent delivers at once, so the new scale can be read straight after the call.
  void Wheel(QPointF at, int eighths) {
    QWheelEvent wheel(at, Canvas().mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Canvas(), &wheel);
  }
  // Sends a press, two moves and a release straight to the canvas, so the points may lie far
  // outside it. Going through the middle shows that successive moves add up to the whole distance.
  void Drag(QPointF from, QPointF to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, Canvas().mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Canvas(), &press);
    const QPointF middle = (from + to) / 2;
    for (const QPointF& point : {middle, to}) {
      // A move is caused by no button, so the first button argument is NoButton while the second
      // says that the left one is held.
      QMouseEvent move(QEvent::MouseMove, point, Canvas().mapToGlobal(point), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&Canvas(), &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, Canvas().mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Canvas(), &release);
  }
  // The smaller ratio, so that both sides fit. A 600 x 400 canvas and a 120 x 90 picture give 5
  // and 4.44, so 4.44. It reads the canvas's present size, so call it again after a resize.
  double FitScale(QSize picture) {
    return std::min(static_cast<double>(Canvas().width()) / picture.width(),
                    static_cast<double>(Canvas().height()) / picture.height());
  }

  // Declared before the dialog so that it is destroyed after it: the files stay in place as long
  // as the dialog exists.
  ScratchFolder folder;
  CTarquelDlg dialog;
  std::vector<RecordedMessage> messages;
};

// The alpha byte is cut off, because colours read from a grab carry none.
const unsigned kFlame = kFlameColour.rgb() & 0xFFFFFF;

// --- Opening ---

TEST_F(ResultViewTest, TheContextMenuEntryOpensOneSeparateWindowThatDoesNotChangeTheDialog) {
  Open("flame.jpg");
  const QImage before = Grab(dialog);
  auto* menu = dialog.findChild<QMenu*>(QStringLiteral("systemMenu"));
  ASSERT_NE(menu, nullptr);
  QAction* entry = menu->findChild<QAction*>(QStringLiteral("viewResultAction"));
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(menu->actions().contains(entry));
  EXPECT_EQ(entry->text(), QStringLiteral("查看结果…"));
  // Nothing is built before the first use of the entry; this also proves that the view found below
  // came from the trigger.
  EXPECT_EQ(View(), nullptr);

  entry->trigger();
  CResultView* view = View();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  EXPECT_TRUE(view->isWindow());
  EXPECT_FALSE(view->isModal());
  EXPECT_EQ(view->parentWidget(), &dialog);
  EXPECT_EQ(view->windowTitle(), QStringLiteral("结果 - Tarquel"));
  EXPECT_TRUE(view->maximumSize().width() > view->width());  // resizable

  entry->trigger();
  // The second trigger must bring back the same window and not add another child.
  EXPECT_EQ(dialog.findChildren<CResultView*>().size(), 1);
  // With the view closed and the dialog active again, it paints as before the view was there.
  view->close();
  // Controls can be painted differently in an inactive window, so the pixels are compared only
  // once the dialog is active as it was for the first grab.
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  ASSERT_TRUE(dialog.isActiveWindow());
  EXPECT_TRUE(SamePixels(Grab(dialog), before, dialog.rect(), true));
  EXPECT_TRUE(messages.empty());
}

// A point in the dialog's own coordinates, and whether a double-click there must open the view.
struct DoubleClickRow {
  QPoint point;
  bool opens;
};

TEST(ResultViewOpening, ADoubleClickOnTheDisplayAreaOrThePreviewRegionOpensTheView) {
  // The accepted points include corners of the two regions: x 250 to 569 and y 100 to 339 for the
  // display area (320 x 240), and x 400, y 350 to x 713, y 473 for the preview. The rejected ones
  // lie one pixel outside an edge, such as x 249 or y 340, or in the space below the first region
  // and left of the second.
  const DoubleClickRow rows[] = {
      {{300, 200}, true},  {{250, 100}, true},  {{569, 339}, true},  {{400, 350}, true},
      {{713, 473}, true},  {{600, 420}, true},  {{249, 200}, false}, {{300, 340}, false},
      {{570, 200}, false}, {{399, 420}, false}, {{650, 349}, false}, {{300, 380}, false},
  };
  for (const DoubleClickRow& row : rows) {
    // A new dialog for each row, since a view opened by an earlier row would still be found.
    CTarquelDlg dialog;
    int messages = 0;
    dialog.SetMessageSink([&](MessageOwner, const QString&, const QString&) { ++messages; });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A child control would receive the double-click itself, and the row would say nothing about
    // the dialog's regions.
    ASSERT_EQ(dialog.childAt(row.point), nullptr) << "a control at the point";
    DoubleClick(&dialog, row.point);
    CResultView* view = dialog.findChild<CResultView*>();
    EXPECT_EQ(view != nullptr && view->isVisible(), row.opens)
        << row.point.x() << ", " << row.point.y();
    EXPECT_EQ(messages, 0);
  }
}

// --- The layers ---

TEST_F(ResultViewTest, TheTogglesShowAndHideTheMaskAndTheEdgesAtKnownSpots) {
  Open("flame.jpg");
  Click("IDC_DILATE");
  Click("IDC_EDGE_DETECT");
  ShowView();
  ASSERT_GE(Canvas().scale(), 2.0) << "each picture pixel must cover whole display pixels";
  const ByteImage& edges = *dialog.session().edgeMap();
  const ByteImage& mask = *dialog.session().colorMask();
  // An edge pixel on the flame's outline, which the dilated mask covers too.
  std::optional<QPoint> edge;
  // Scans row by row and stops both loops at the first set pixel, so the spot is the same on every
  // run.
  for (int32_t y = 0; y < edges.height && !edge; ++y) {
    for (int32_t x = 0; x < edges.width && !edge; ++x) {
      if (edges.at(x, y) == 255) {
        edge = QPoint(x, y);
      }
    }
  }
  ASSERT_TRUE(edge.has_value());
  // These three checks make the spots tell the layers apart: the edge pixel lies in both grids,
  // the inner point in the mask alone.
  ASSERT_EQ(mask.at(edge->x(), edge->y()), 255);
  ASSERT_EQ(mask.at(kInsideFlame.x(), kInsideFlame.y()), 255);
  ASSERT_EQ(edges.at(kInsideFlame.x(), kInsideFlame.y()), 0);
  // Taken from the source picture because the edge pixel may lie on either side of the outline, in
  // the flame or in the black.
  const unsigned underEdge = RgbAt(FlameImage(), edge->x(), edge->y());

  // Both shown: the opaque edges over the translucent mask.
  EXPECT_TRUE(NearColour(Shown(kInsideFlame), Blend(kMaskOverlayColour, kFlame), 1));
  // Compared exactly, without a tolerance: the edge layer is opaque, so nothing below it mixes in.
  EXPECT_EQ(Shown(*edge), 0x00FFFFu);
  EXPECT_EQ(Shown(kFarFromFlame), 0x000000u);

  ToggleByClick("maskToggle");
  EXPECT_EQ(Shown(kInsideFlame), kFlame);
  EXPECT_EQ(Shown(*edge), 0x00FFFFu);

  ToggleByClick("edgeToggle");
  EXPECT_EQ(Shown(*edge), underEdge);
  EXPECT_EQ(Shown(kInsideFlame), kFlame);
  EXPECT_EQ(Shown(kFarFromFlame), 0x000000u);

  // The mask returns while the edges stay hidden, so the outline pixel now shows the mask that the
  // edge colour had covered.
  ToggleByClick("maskToggle");
  EXPECT_TRUE(NearColour(Shown(kInsideFlame), Blend(kMaskOverlayColour, kFlame), 1));
  EXPECT_TRUE(NearColour(Shown(*edge), Blend(kMaskOverlayColour, underEdge), 1));
}

TEST_F(ResultViewTest, TheFiguresAreTheGridsOwn) {
  ShowView();
  // Only the first line is compared, as more lines may follow it.
  EXPECT_EQ(Figures().split('\n').first(), Text(kNoImageText));
  Open("flame.jpg");
  EXPECT_TRUE(Figures().contains(QStringLiteral("图像 120 × 90")));
  EXPECT_TRUE(Figures().contains(QStringLiteral("掩码：无")));
  EXPECT_TRUE(Figures().contains(QStringLiteral("边缘图：无")));

  Click("IDC_DILATE");
  Click("IDC_EDGE_DETECT");
  const int masked = CountCells(*dialog.session().colorMask(), 255);
  const int edgePixels = CountCells(*dialog.session().edgeMap(), 255);
  // Makes sure that the text expected below, with its "> 90", fits this picture.
  ASSERT_GT(masked, 90);
  // In the status line's words.
  EXPECT_TRUE(Figures().contains(QStringLiteral("颜色：火焰色像素 %1 > 90，有火").arg(masked)))
      << Figures().toStdString();
  EXPECT_TRUE(Figures().contains(QStringLiteral("边缘像素 %1").arg(edgePixels)))
      << Figures().toStdString();
  EXPECT_TRUE(Figures().contains(QStringLiteral("形状：五项条件均成立，有火")))
      << Figures().toStdString();

  // Eroding replaces the mask, so the text must follow to a smaller count and not keep the dilated
  // one.
  Click("IDC_ERODE");
  const int eroded = CountCells(*dialog.session().colorMask(), 255);
  ASSERT_LT(eroded, masked);
  // The space after the number keeps it from matching the start of a longer one, as 123 would
  // match 1234.
  EXPECT_TRUE(Figures().contains(QStringLiteral("颜色：火焰色像素 %1 ").arg(eroded)))
      << Figures().toStdString();

  // A picture without fire colour: the measure as the status line says it, not as a question.
  folder.WritePicture("dark.jpg", SolidImage(40, 30, Qt::black));
  // Browsing again lists the file just written; without it Open would not find the name.
  dialog.OnBrowseFolder();
  Open("dark.jpg");
  Click("IDC_DILATE");
  EXPECT_TRUE(Figures().contains(QStringLiteral("颜色：火焰色像素 0 ≤ 90，无火")))
      << Figures().toStdString();
}

// The colour line answers with the colour rule itself (ColorVerdict): a measure of exactly 90 is
// not above the threshold, 91 is. Blocks of 2 x 11 and 3 x 9 fire-coloured pixels dilate twice
// into 6 x 15 and 7 x 13 cells.
TEST_F(ResultViewTest, TheColourAnswerIsTheRulesOnEitherSideOfTheThreshold) {
  ShowView();
  const struct {
    int32_t blockWidth, blockHeight, measure;
    const char* line;
  } cases[] = {{2, 11, 90, "颜色：火焰色像素 90 ≤ 90，无火"},
               {3, 9, 91, "颜色：火焰色像素 91 > 90，有火"}};
  for (const auto& c : cases) {
    auto pixels = std::make_unique<Argb[]>(40 * 30);
    for (int32_t y = 0; y < 30; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        // The block starts at 10, 8, far enough from the borders for two dilations to add two
        // cells on every side: 2 x 11 becomes 6 x 15 = 90, and 3 x 9 becomes 7 x 13 = 91.
        const bool inBlock = x >= 10 && x < 10 + c.blockWidth && y >= 8 && y < 8 + c.blockHeight;
        pixels[static_cast<std::size_t>(y) * 40 + x] = inBlock ? 0xFFFFE696u : 0xFF000000u;
      }
    }
    // Put straight into the session, with no file or decoder between, so that the count rests on
    // exactly these pixels.
    dialog.session().SetPicture(Picture::FromPixels(40, 30, std::move(pixels)));
    Click("IDC_DILATE");
    const ByteImage& mask = *dialog.session().colorMask();
    // Checks the measure itself first, so a failure of the text below is a failure of the text.
    ASSERT_EQ(MeasureFireMaskBytes(mask.data(), mask.width, mask.height), c.measure);
    EXPECT_TRUE(Figures().contains(QString::fromUtf8(c.line))) << Figures().toStdString();
  }
}

// --- Zoom and pan ---

TEST_F(ResultViewTest, WheelZoomKeepsThePicturePointUnderTheCursor) {
  Open("flame.jpg");
  ShowView();
  // One point near the top left, one almost at the right border and one between whole pixels.
  const QPointF cursors[] = {{100, 80}, {Canvas().width() - 3.0, 7.0}, {333.5, 250.25}};
  for (const QPointF& cursor : cursors) {
    const QPointF under = Canvas().WidgetToImage(cursor);
    const double scale = Canvas().scale();
    Wheel(cursor, 120);
    EXPECT_NEAR(Canvas().scale(), scale * 1.25, 1e-12);
    EXPECT_NEAR(Canvas().WidgetToImage(cursor).x(), under.x(), 1e-9);
    EXPECT_NEAR(Canvas().WidgetToImage(cursor).y(), under.y(), 1e-9);
    // Two notches out divide by 1.25 twice, that is by 1.5625, so each round ends at 0.8 of its
    // starting scale. Three rounds leave 0.512, well inside the zoom limits.
    Wheel(cursor, -240);
    EXPECT_NEAR(Canvas().scale(), scale * 1.25 / 1.5625, 1e-12);
    EXPECT_NEAR(Canvas().WidgetToImage(cursor).x(), under.x(), 1e-9);
    EXPECT_NEAR(Canvas().WidgetToImage(cursor).y(), under.y(), 1e-9);
    EXPECT_FALSE(Canvas().fitted());
  }
  // What is drawn follows: the flame's middle stays under a cursor put on it.
  const QPointF onFlame = Canvas().ImageToWidget(QPointF(kInsideFlame) + QPointF(0.5, 0.5));
  for (int notch = 0; notch < 4; ++notch) {
    Wheel(onFlame, 120);
  }
  const QImage shot = Grab(Canvas());
  EXPECT_EQ(RgbAt(shot, static_cast<int>(onFlame.x()), static_cast<int>(onFlame.y())), kFlame);
  // The zoom stops at its limits.
  for (int notch = 0; notch < 60; ++notch) {
    Wheel(onFlame, 120);
  }
  EXPECT_DOUBLE_EQ(Canvas().scale(), kMaxResultScale);
  for (int notch = 0; notch < 60; ++notch) {
    Wheel(onFlame, -120);
  }
  // The lower limit is a quarter of the fitting scale or of 1, whichever is smaller. This small
  // picture fits at more than 1, so the limit here is 0.25.
  EXPECT_DOUBLE_EQ(Canvas().scale(), std::min(FitScale(QSize(120, 90)), 1.0) / 4);
}

TEST_F(ResultViewTest, APictureSmallerThanTheZoomLimitStillZoomsIn) {
  folder.WritePicture("dot.jpg", SolidImage(3, 2, kFlameColour));
  dialog.OnBrowseFolder();
  Open("dot.jpg");
  ShowView();
  const double fitted = Canvas().scale();
  // A picture of 3 x 2 fits only at a scale beyond the usual maximum. That fitting scale must then
  // be the upper limit, or the first notch would throw the zoom down to the maximum.
  ASSERT_GT(fitted, kMaxResultScale);
  Wheel(QPointF(Canvas().width() / 2.0, Canvas().height() / 2.0), -120);
  EXPECT_NEAR(Canvas().scale(), fitted / 1.25, 1e-9);
  // Two notches in would give 1.25 times the fitting scale; the limit holds it at the fitting
  // scale.
  Wheel(QPointF(Canvas().width() / 2.0, Canvas().height() / 2.0), 240);
  EXPECT_NEAR(Canvas().scale(), fitted, 1e-9);  // back to the fitting scale, not beyond
  EXPECT_EQ(Shown(QPoint(1, 1)), kFlame);
}

TEST_F(ResultViewTest, DraggingPansThePictureWithTheCursor) {
  Open("flame.jpg");
  ShowView();
  const QPointF from(200, 150);
  const QPointF to(260.0, 110.0);
  const QPointF grabbed = Canvas().WidgetToImage(from);
  const QPointF offset = Canvas().offset();
  const double scale = Canvas().scale();
  Drag(from, to);
  // The offset moves by the cursor's whole way, here 60 right and 40 up, at an unchanged scale.
  EXPECT_EQ(Canvas().offset(), offset + (to - from));
  EXPECT_EQ(Canvas().scale(), scale);
  EXPECT_NEAR(Canvas().WidgetToImage(to).x(), grabbed.x(), 1e-9);
  EXPECT_NEAR(Canvas().WidgetToImage(to).y(), grabbed.y(), 1e-9);
  EXPECT_FALSE(Canvas().fitted());
}

TEST_F(ResultViewTest, FitAndOneToOneAndFollowingTheWindowsSize) {
  Open("flame.jpg");
  CResultView& view = ShowView();
  const QPointF centre(Canvas().width() / 2.0, Canvas().height() / 2.0);
  EXPECT_TRUE(Canvas().fitted());
  EXPECT_DOUBLE_EQ(Canvas().scale(), FitScale(QSize(120, 90)));

  // Three notches and a drag leave the fitted state, so that the button has something to restore.
  Wheel(QPointF(30, 40), 360);
  Drag(QPointF(100, 100), QPointF(10, 20));
  ClickViewButton("fitButton");
  EXPECT_TRUE(Canvas().fitted());
  EXPECT_DOUBLE_EQ(Canvas().scale(), FitScale(QSize(120, 90)));
  // 60, 45 is the middle of the 120 x 90 picture and must land in the middle of the canvas.
  EXPECT_NEAR(Canvas().ImageToWidget(QPointF(60, 45)).x(), centre.x(), 1e-9);
  EXPECT_NEAR(Canvas().ImageToWidget(QPointF(60, 45)).y(), centre.y(), 1e-9);

  // Fitted, the picture follows the window's size.
  view.resize(view.width() - 300, view.height() - 200);
  // Lets the pending layout and resize events run, so the canvas has its new size before it is
  // measured.
  QTest::qWait(0);
  // centre.x() is half the old width; if the canvas had not changed, the check below would prove
  // nothing.
  ASSERT_NE(Canvas().width(), 2 * centre.x());
  EXPECT_DOUBLE_EQ(Canvas().scale(), FitScale(QSize(120, 90)));

  const QPointF middle(Canvas().width() / 2.0, Canvas().height() / 2.0);
  // The button must keep the point in the middle of the canvas where it is, as a zoom about that
  // middle does.
  const QPointF atMiddle = Canvas().WidgetToImage(middle);
  ClickViewButton("actualSizeButton");
  EXPECT_DOUBLE_EQ(Canvas().scale(), 1.0);
  EXPECT_FALSE(Canvas().fitted());
  EXPECT_NEAR(Canvas().WidgetToImage(middle).x(), atMiddle.x(), 1e-9);
  EXPECT_NEAR(Canvas().WidgetToImage(middle).y(), atMiddle.y(), 1e-9);
  // At 1:1 a picture pixel is a display pixel.
  const QPoint origin = Canvas().ImageToWidget(QPointF(0, 0)).toPoint();
  const QImage shot = Grab(Canvas());
  EXPECT_TRUE(SamePixels(shot.copy(QRect(origin, QSize(120, 90))), FlameImage(),
                         QRect(0, 0, 120, 90), true));
  // and resizing leaves the zoom alone
  view.resize(view.width() + 100, view.height() + 50);
  QTest::qWait(0);
  EXPECT_DOUBLE_EQ(Canvas().scale(), 1.0);
}

TEST_F(ResultViewTest, PicksThePyramidLevelJustAboveTheDisplayScale) {
  folder.WritePicture("wide.jpg", MakeImage(1600, 1000, [](int x, int y) {
                        return QColor((x * 7) & 0xFF, (y * 3) & 0xFF, 90);
                      }));
  dialog.OnBrowseFolder();
  Open("wide.jpg");
  ShowView();
  // The level is chosen in the screen's pixels: with two per window pixel (QT_SCALE_FACTOR=2,
  // the test "ResultViewTest.HighDensityScreen"), each scale needs a level twice as fine.
  const double density = Canvas().devicePixelRatioF();
  // Guards the choice of column below: the density must be the one the environment asked for.
  ASSERT_EQ(density, qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2") ? 2.0 : 1.0);
  const struct {
    double scale;
    int level;
    int levelOnHighDensity;
  } rows[] = {{2.0, 0, 0}, {1.0, 0, 0},  {0.8, 0, 0}, {0.5, 1, 0},
              {0.3, 1, 0}, {0.25, 2, 1}, {0.2, 2, 1}};
  for (const auto& row : rows) {
    const QPointF centre(Canvas().width() / 2.0, Canvas().height() / 2.0);
    // ZoomAt takes a factor, not a scale, so the wanted scale is divided by the present one.
    Canvas().ZoomAt(centre, row.scale / Canvas().scale());
    ASSERT_NEAR(Canvas().scale(), row.scale, 1e-12);
    EXPECT_EQ(Canvas().PictureLevel(), density == 1.0 ? row.level : row.levelOnHighDensity)
        << "scale " << row.scale << ", density " << density;
    Grab(Canvas());
  }
}

// --- Following the main window ---

TEST_F(ResultViewTest, FollowsTheCommandsAndTheOpeningsLive) {
  Open("flame.jpg");
  ShowView();
  EXPECT_EQ(Shown(kInsideFlame), kFlame);

  Click("IDC_DILATE");
  EXPECT_TRUE(NearColour(Shown(kInsideFlame), Blend(kMaskOverlayColour, kFlame), 1));
  EXPECT_TRUE(Note().isEmpty());

  // Another picture of another size: the old mask is not drawn, and a note says why.
  Open("small.jpg");
  // A picture of another size is fitted anew instead of keeping the old zoom.
  EXPECT_DOUBLE_EQ(Canvas().scale(), FitScale(QSize(30, 20)));
  EXPECT_EQ(Shown(QPoint(15, 10)), kFlame);
  EXPECT_TRUE(Note().contains(QStringLiteral("掩码（120 × 90）"))) << Note().toStdString();
  EXPECT_TRUE(Note().contains(QStringLiteral("30 × 20"))) << Note().toStdString();

  Click("IDC_DILATE");
  EXPECT_TRUE(Note().isEmpty());
  EXPECT_TRUE(NearColour(Shown(QPoint(15, 10)), Blend(kMaskOverlayColour, kFlame), 1));

  // Closed, it is brought up to date when it shows again.
  View()->close();
  Open("flame.jpg");
  Click("IDC_EDGE_DETECT");
  ShowView();
  EXPECT_DOUBLE_EQ(Canvas().scale(), FitScale(QSize(120, 90)));
  // The mask was last made for small.jpg, so it is the one that no longer fits; the edge map was
  // made from flame.jpg and matches.
  EXPECT_TRUE(Note().contains(QStringLiteral("掩码（30 × 20）"))) << Note().toStdString();
  EXPECT_EQ(Shown(kInsideFlame), kFlame);
  EXPECT_TRUE(messages.empty());
}

// The figures of the main window's status line stand beside the picture, kept in step with
// every command and opening, and given to a view made after the command.
TEST_F(ResultViewTest, ShowsTheStatusLineOfTheMainWindow) {
  Open("flame.jpg");
  // Given before the view exists, so its first text must come from the dialog's present state, not
  // from a change it was told of.
  Click("IDC_DILATE");
  const QString afterDilate = dialog.StatusLineText();
  ASSERT_FALSE(afterDilate.isEmpty());
  ShowView();
  QLabel* status = View()->findChild<QLabel*>(QStringLiteral("statusText"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), afterDilate);

  Click("IDC_COLOR_RECOG");
  EXPECT_NE(dialog.StatusLineText(), afterDilate);
  EXPECT_EQ(status->text(), dialog.StatusLineText());

  // Opening a picture clears the status line, and the view's copy has to clear with it.
  Open("small.jpg");
  EXPECT_TRUE(status->text().isEmpty());
}

TEST_F(ResultViewTest, NoPictureAndAPictureThatDidNotDecodeShowAMessageAndDoNotCrash) {
  Click("IDC_DILATE");  // no picture: the dialog's notice, no grid
  ShowView();
  EXPECT_EQ(Canvas().message(), Text(kNoImageText));
  // -1 means that the canvas holds no picture to draw.
  EXPECT_EQ(Canvas().PictureLevel(), -1);
  // Every way of handling the view in turn, ending in a paint. It is run with no picture, with an
  // undecoded one, and after commands on that one.
  const auto everything = [&] {
    Wheel(QPointF(50, 50), 120);
    Wheel(QPointF(50, 50), -120);
    Drag(QPointF(10, 10), QPointF(90, 70));
    ClickViewButton("actualSizeButton");
    ClickViewButton("fitButton");
    ToggleByClick("maskToggle");
    ToggleByClick("edgeToggle");
    View()->resize(300, 200);
    QTest::qWait(0);
    return Grab(Canvas());
  };
  const QImage empty = everything();
  // Two opposite corners of the same colour: only the plain background is drawn there.
  EXPECT_EQ(RgbAt(empty, 2, 2), RgbAt(empty, empty.width() - 3, empty.height() - 3));

  Open("flame.jpg");
  Click("IDC_DILATE");
  Open("broken.jpg");  // a 0 x 0 picture, with the mask of the last one
  EXPECT_TRUE(Canvas().message().startsWith(QStringLiteral("无法显示图像：")))
      << Canvas().message().toStdString();
  EXPECT_TRUE(Note().contains(QStringLiteral("0 × 0"))) << Note().toStdString();
  everything();
  // The commands now run on a picture without pixels, and the view must take whatever grids they
  // leave.
  Click("IDC_DILATE");
  Click("IDC_EDGE_DETECT");
  Click("IDC_ERODE");
  everything();
  EXPECT_EQ(Canvas().PictureLevel(), -1);
}

// --- As a viewer ---

TEST_F(ResultViewTest, TheKeysFitZoomShowOneToOneGoFullScreenAndClose) {
  Open("flame.jpg");
  CResultView& view = ShowView();
  QWidget* keys = QApplication::focusWidget();
  ASSERT_NE(keys, nullptr);
  EXPECT_TRUE(view.isAncestorOf(keys)) << "the view has the keys";
  const double fitted = FitScale(QSize(120, 90));
  const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The focus is looked up for each key, since full screen, closing and reopening can move it.
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  };
  press(Qt::Key_Plus);
  EXPECT_NEAR(Canvas().scale(), fitted * 1.25, 1e-9);
  // The equals key zooms in as well, because on many keyboards plus is that key with Shift.
  press(Qt::Key_Equal);
  EXPECT_NEAR(Canvas().scale(), fitted * 1.5625, 1e-9);
  press(Qt::Key_Minus);
  EXPECT_NEAR(Canvas().scale(), fitted * 1.25, 1e-9);
  press(Qt::Key_1);
  EXPECT_DOUBLE_EQ(Canvas().scale(), 1.0);
  QLabel* zoom = View()->findChild<QLabel*>(QStringLiteral("zoomText"));
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->text(), QStringLiteral("缩放 100%"));
  press(Qt::Key_0);
  EXPECT_TRUE(Canvas().fitted());
  // The percentage is rounded to a whole number: a fitting scale of 4.444 reads 444%.
  EXPECT_EQ(zoom->text(), QStringLiteral("缩放 %1%").arg(std::lround(fitted * 100)));
  // Leaves the fitted state first, so that Ctrl+0 is seen to restore it.
  press(Qt::Key_1);
  press(Qt::Key_0, Qt::ControlModifier);
  EXPECT_TRUE(Canvas().fitted());
  EXPECT_EQ(View()->findChild<QLabel*>(QStringLiteral("pictureName"))->text(),
            QStringLiteral("flame.jpg"));

  press(Qt::Key_F);
  EXPECT_TRUE(view.windowState() & Qt::WindowFullScreen);
  press(Qt::Key_Escape);
  EXPECT_FALSE(view.windowState() & Qt::WindowFullScreen) << "Esc leaves full screen first";
  EXPECT_TRUE(view.isVisible());
  press(Qt::Key_Escape);
  EXPECT_FALSE(view.isVisible());
  ShowView();
  press(Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(View()->isVisible());
  EXPECT_TRUE(dialog.isVisible()) << "the main window stays";
}

TEST_F(ResultViewTest, LeftAndRightShowThePreviousAndTheNextPicture) {
  Open("flame.jpg");
  ShowView();
  // The list's order: broken.jpg, flame.jpg, small.jpg.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(dialog.session().imageName(), "small.jpg");
  EXPECT_DOUBLE_EQ(Canvas().scale(), FitScale(QSize(30, 20)));
  EXPECT_EQ(View()->findChild<QLabel*>(QStringLiteral("pictureName"))->text(),
            QStringLiteral("small.jpg"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(dialog.session().imageName(), "flame.jpg");
}

TEST_F(ResultViewTest, PanningAndZoomingKeepPartOfThePictureInView) {
  Open("flame.jpg");
  ShowView();
  // Maps the picture's corners to the canvas and asks that the overlap be at least kKeptInView
  // wide and high. The 1e-9 allows for rounding when the picture is held exactly at that limit.
  const auto keptInView = [&] {
    const QRectF shown(Canvas().ImageToWidget(QPointF(0, 0)),
                       Canvas().ImageToWidget(QPointF(120, 90)));
    const QRectF overlap = shown.intersected(QRectF(Canvas().rect()));
    return overlap.width() >= kKeptInView - 1e-9 && overlap.height() >= kKeptInView - 1e-9;
  };
  // Drags far beyond the canvas towards two opposite corners, then almost straight to the right,
  // so that each direction is held by itself.
  for (const QPointF& away : {QPointF(5000, 4000), QPointF(-5000, -4000), QPointF(5000, -10)}) {
    Drag(QPointF(100, 100), QPointF(100, 100) + away);
    EXPECT_TRUE(keptInView()) << away.x() << ", " << away.y();
  }
  // Zoomed in about a corner far outside the picture.
  Drag(QPointF(100, 100), QPointF(-5000, 100));
  for (int notch = 0; notch < 20; ++notch) {
    Wheel(QPointF(Canvas().width() - 2.0, Canvas().height() - 2.0), 120);
  }
  EXPECT_TRUE(keptInView());
  // A single factor far below the lower limit: the scale is clamped, and the shrunken picture must
  // still reach into the canvas.
  Canvas().ZoomAt(QPointF(Canvas().width() - 2.0, 2.0), 0.01);
  EXPECT_TRUE(keptInView());
}

TEST_F(ResultViewTest, ClosedItLetsGoOfItsCopiesAndReadsTheSessionAgainWhenShown) {
  Open("flame.jpg");
  Click("IDC_DILATE");
  ShowView();
  // The copy is there before closing, so the -1 below shows that closing released it.
  ASSERT_EQ(Canvas().PictureLevel(), 0);
  View()->close();
  EXPECT_EQ(Canvas().PictureLevel(), -1) << "the picture's copy is gone";
  // Two distant spots of one colour; a picture or a mask still drawn would be likely to make them
  // differ.
  EXPECT_EQ(Grab(Canvas()).pixel(2, 2), Grab(Canvas()).pixel(Canvas().width() - 3, 40))
      << "nothing drawn: no overlay kept either";
  Open("small.jpg");
  ShowView();
  EXPECT_DOUBLE_EQ(Canvas().scale(), FitScale(QSize(30, 20)));
  EXPECT_EQ(Shown(QPoint(15, 10)), kFlame);
}

// Run at QT_SCALE_FACTOR=2 too (ResultViewTest.FirstSizeOnAScaledScreen), where the default
// size would be larger than the offscreen screen.
TEST_F(ResultViewTest, TheFirstSizeFitsTheScreensAvailableArea) {
  Open("flame.jpg");
  CResultView& view = ShowView();
  const QRect available = view.screen()->availableGeometry();
  // One pixel is allowed for rounding the share of the screen to whole pixels.
  EXPECT_LE(view.width(), available.width() * kMostOfTheScreen + 1) << available.width();
  EXPECT_LE(view.height(), available.height() * kMostOfTheScreen + 1) << available.height();
  // Shrinking the window must not leave the canvas squeezed to nothing beside the text and the
  // buttons.
  EXPECT_GE(Canvas().width(), 160);
  EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("fitButton"))->isVisible());
}

}  // namespace
}  // namespace tarquel
