/*
 * Exercises the main dialog through its real widgets: layout, browsing, opening, previews,
 * commands, the system menu and the ways of ending. Most tests use a fixture that is also a
 * RecordingDialog, so the folder picker answers from pickedFolder and messages are collected
 * instead of shown. What is drawn is checked by grabbing the window and comparing pixels in client
 * coordinates, often before and after one action. Tests of the built-in picker and boxes use a
 * plain dialog instead, with a ModalWatcher created before the click that opens the box, since
 * that click blocks until the box is closed.
 */
#include "ui/TarquelDlg.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "platform/FileFinder.h"
#include "platform/Picture.h"
#include "tests/support/IntakeFixtures.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AboutDlg.h"
#include "ui/DialogTemplate.h"
#include "ui/ReasonText.h"
#include "ui/ResourceIds.h"

namespace tarquel {
namespace {

using testing::AllPixelsAre;
using testing::DoubleClick;
using testing::FlameImage;
using testing::Grab;
using testing::kFlameColour;
using testing::MakeImage;
using testing::ModalWatcher;
using testing::RecordedMessage;
using testing::RecordingDialog;
using testing::RgbAt;
using testing::SamePixels;
using testing::ScratchFolder;
using testing::SolidImage;

// Client coordinates: columns 250 to 569 and rows 100 to 339, so (569, 339) is the last pixel
// inside.
const QRect kDisplayArea(250, 100, 320, 240);
const QString kTitle = QStringLiteral("Tarquel");

// A string_view need not end in a null character, so its length is passed along.
QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Black, with the flame colour at the given points.
QImage WithFirePoints(int width, int height, const std::vector<QPoint>& points) {
  return MakeImage(width, height, [&](int x, int y) {
    for (const QPoint& point : points) {
      if (point == QPoint(x, y)) {
        return kFlameColour;
      }
    }
    return QColor(Qt::black);
  });
}

// Deriving from RecordingDialog lets the tests use dialog, messages, Button() and the rest
// unqualified. googletest builds a new fixture for each test, so lists, pictures and recorded
// messages do not carry over.
class MainDialogTest : public ::testing::Test, public RecordingDialog {
 protected:
  void SetUp() override {
    dialog.show();
    // A failed assertion here makes googletest skip the test body, so no test goes on to grab or
    // click a window that has not appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }

  // A member of the derived class, so it is destroyed before the dialog, which belongs to the
  // base.
  ScratchFolder folder;
};

// --- The window and its controls ---

struct ControlRow {
  int id;
  const char* name;
  const char* className;
  const char* text;
  // Relative to the dialog's client area, since each control's geometry() is compared with it
  // directly.
  QRect pixels;
};

TEST_F(MainDialogTest, HasTheTemplateControlsAtTheirPixelRectangles) {
  const ControlRow rows[] = {
      {IDCANCEL, "IDCANCEL", "QPushButton", "退出", QRect(657, 50, 47, 21)},
      {IDC_IMAGE_LIST, "IDC_IMAGE_LIST", "QTreeWidget", "List1", QRect(20, 68, 225, 327)},
      {IDC_FOLDER_EDIT, "IDC_FOLDER_EDIT", "QLineEdit", "", QRect(21, 36, 243, 27)},
      {IDC_BROWSE, "IDC_BROWSE", "QPushButton", "...", QRect(269, 38, 45, 19)},
      {IDC_COLOR_RECOG, "IDC_COLOR_RECOG", "QPushButton", "颜色识别", QRect(504, 33, 77, 24)},
      {IDC_SHAPE_RECOG, "IDC_SHAPE_RECOG", "QPushButton", "形状识别", QRect(516, 72, 60, 23)},
      {IDC_ERODE, "IDC_ERODE", "QPushButton", "腐蚀", QRect(417, 35, 56, 18)},
      {IDC_DILATE, "IDC_DILATE", "QPushButton", "膨胀", QRect(339, 38, 54, 18)},
      {IDC_EDGE_DETECT, "IDC_EDGE_DETECT", "QPushButton", "边缘检测", QRect(395, 72, 67, 20)},
      {IDC_COMBINED_RECOG, "IDC_COMBINED_RECOG", "QPushButton", "综合识别", QRect(593, 51, 60, 23)},
  };
  for (const ControlRow& row : rows) {
    QWidget* control = Control(row.name);
    ASSERT_NE(control, nullptr) << row.name;
    // The name finds the widget, and the property ties it to its numeric id; both have to match
    // the same row.
    EXPECT_EQ(control->property(kControlIdProperty).toInt(), row.id) << row.name;
    EXPECT_STREQ(control->metaObject()->className(), row.className) << row.name;
    EXPECT_EQ(control->geometry(), row.pixels) << row.name;
    // Which text counts depends on the kind of control: a button's caption, an edit box's content,
    // and for the list its window title, which carries \"List1\".
    QString text;
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      text = button->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      text = edit->text();
    } else {
      text = control->windowTitle();
    }
    EXPECT_EQ(text, QString::fromUtf8(row.text)) << row.name;
  }
}

TEST_F(MainDialogTest, IsAFixedSizeWindowTitledTarquelInTheDialogFont) {
  EXPECT_EQ(dialog.windowTitle(), kTitle);
  EXPECT_EQ(dialog.size(), QSize(714, 474));
  EXPECT_EQ(dialog.minimumSize(), QSize(714, 474));
  // Equal minimum and maximum sizes are what keep the window from being resized. The pixel tests
  // below rely on 714 x 474 as the whole client area.
  EXPECT_EQ(dialog.maximumSize(), QSize(714, 474));
  // Masks both hints at once, so either of them being set fails the check.
  EXPECT_FALSE(dialog.windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(dialog.windowIcon().isNull());
  EXPECT_EQ(dialog.font().family(), DialogFont().family());
  EXPECT_EQ(dialog.font().pointSize(), 9);
  EXPECT_EQ(Button("IDC_DILATE")->font().family(), DialogFont().family());
}

// Follows Qt's focus chain once round from 退出. The chain is circular and also holds widgets that
// are no template controls, such as the dialog itself, so entries without a control id or without
// tab focus are passed over.
TEST_F(MainDialogTest, TabOrderFollowsTheTemplate) {
  std::vector<int> order;
  QWidget* widget = Control("IDCANCEL");
  // The body runs before the test for the end, because the start is also the stop: a plain while
  // loop would finish at once with an empty order.
  do {
    const QVariant id = widget->property(kControlIdProperty);
    if (id.isValid() && (widget->focusPolicy() & Qt::TabFocus)) {
      order.push_back(id.toInt());
    }
    widget = widget->nextInFocusChain();
  } while (widget != Control("IDCANCEL"));
  const std::vector<int> expected = {
      IDCANCEL,        IDC_IMAGE_LIST, IDC_FOLDER_EDIT, IDC_BROWSE,      IDC_COLOR_RECOG,
      IDC_SHAPE_RECOG, IDC_ERODE,      IDC_DILATE,      IDC_EDGE_DETECT, IDC_COMBINED_RECOG};
  EXPECT_EQ(order, expected);
}

TEST_F(MainDialogTest, ListIsOneCentredColumnOfTwoHundredTwentyPixelsHeadedWithTheName) {
  QTreeWidget* list = List();
  EXPECT_EQ(list->columnCount(), 1);
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("图片名"));
  EXPECT_EQ(list->headerItem()->textAlignment(0), int(Qt::AlignCenter));
  EXPECT_EQ(list->columnWidth(0), 220);
  EXPECT_FALSE(list->header()->isHidden());
  EXPECT_EQ(list->topLevelItemCount(), 0);
  // A row's number is used as its index in ListedNames() when a picture is opened, so the rows
  // must not be rearranged by a sort in the widget.
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_TRUE(Edit()->text().isEmpty());
  EXPECT_FALSE(Edit()->isReadOnly());
}

// --- Browsing ---

TEST_F(MainDialogTest, BrowseShowsThePathAndListsThePictureNamesInTheSessionsOrder) {
  for (const char* name : {"b.jpg", "a.JPG", "c.jpeg", "d.png", "notes.txt", ".hidden.jpg"}) {
    folder.WriteFile(name, "not a picture");
  }
  // A folder with a picture's extension, to show that the name alone does not get an entry listed.
  folder.MakeFolder("photos.jpg");
  BrowseTo(folder);

  EXPECT_EQ(pickerCalls, 1);
  // The expected order comes from the finder itself rather than being written out here. The size
  // check after it keeps the comparison from passing on two equally wrong lists.
  const std::vector<std::string> expected = FindPictureNames(folder.path());
  EXPECT_EQ(expected.size(), 4u) << "a.JPG, b.jpg, c.jpeg and d.png: no folder, nothing hidden";
  EXPECT_EQ(dialog.ListedNames(), expected);
  ASSERT_EQ(List()->topLevelItemCount(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(List()->topLevelItem(static_cast<int>(i))->text(0),
              QString::fromStdString(expected[i]));
  }
  // The edit box shows the decoded path, while the session keeps the folder as bytes.
  EXPECT_EQ(Edit()->text(), QFile::decodeName(QByteArray::fromStdString(folder.path())));
  EXPECT_EQ(dialog.session().folder(), folder.path());
}

TEST_F(MainDialogTest, ASecondBrowseReplacesTheListAndKeepsThePicture) {
  folder.WritePicture("red.jpg", SolidImage(8, 6, Qt::red));
  BrowseTo(folder);
  Open("red.jpg");
  ScratchFolder other;
  // An empty file is enough, since listing goes by the name and does not decode anything.
  other.WriteFile("x.jpg", "");
  BrowseTo(other);

  EXPECT_EQ(dialog.ListedNames(), std::vector<std::string>{"x.jpg"});
  EXPECT_EQ(dialog.session().folder(), other.path());
  // The picture on display now belongs to a folder that is no longer listed: browsing changes the
  // list and the session's folder but leaves the opened picture alone.
  EXPECT_TRUE(AllPixelsAre(Grab(dialog), kDisplayArea, 0xFF0000));
}

TEST_F(MainDialogTest, CancelledBrowseChangesNothing) {
  folder.WriteFile("kept.jpg", "");
  BrowseTo(folder);
  // An empty optional is how the picker reports a cancel. The count of 2 below shows that the
  // picker really was asked again.
  pickedFolder = std::nullopt;
  Button("IDC_BROWSE")->click();

  EXPECT_EQ(pickerCalls, 2);
  EXPECT_EQ(dialog.ListedNames(), std::vector<std::string>{"kept.jpg"});
  EXPECT_EQ(Edit()->text(), QFile::decodeName(QByteArray::fromStdString(folder.path())));
  EXPECT_EQ(dialog.session().folder(), folder.path());
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainDialogTest, NamesThatAreNotUtf8AreShownDecodedAndOpenedByTheirBytes) {
  // The hex escape ends at the dot, which is no hex digit, so the name holds the single byte 0xE9.
  const std::string name = "caf\xE9.jpg";  // Latin-1, not valid UTF-8
  folder.WritePicture(name, SolidImage(7, 5, Qt::blue));
  BrowseTo(folder);

  ASSERT_EQ(dialog.ListedNames(), std::vector<std::string>{name});
  // The decoded text need not turn back into the same bytes, so the list's text cannot serve to
  // find the file; the name from ListedNames() has to be used for that.
  EXPECT_EQ(List()->topLevelItem(0)->text(0), QFile::decodeName(QByteArray::fromStdString(name)));
  Open(name);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(dialog.session().width(), 7);
  EXPECT_EQ(dialog.session().height(), 5);
}

TEST(MainDialog, DefaultFolderPickerIsTitledAndCancellingItChangesNothing) {
  CTarquelDlg dialog;
  QString title;
  bool isFolderDialog = false;
  // Has to exist before the click: the picker is modal, and click() does not return until it has
  // been closed.
  ModalWatcher watcher([&](QDialog& picker) {
    title = picker.windowTitle();
    auto* fileDialog = qobject_cast<QFileDialog*>(&picker);
    isFolderDialog = fileDialog != nullptr && fileDialog->fileMode() == QFileDialog::Directory;
  });
  dialog.findChild<QPushButton*>(QStringLiteral("IDC_BROWSE"))->click();

  EXPECT_EQ(watcher.shown(), 1);
  EXPECT_TRUE(isFolderDialog);
  EXPECT_EQ(title, QStringLiteral("选择一个文件夹"));
  EXPECT_TRUE(dialog.ListedNames().empty());
  EXPECT_EQ(dialog.session().folder(), "");
}

// --- Opening and painting ---

TEST_F(MainDialogTest, WithoutAPictureTheDisplayAreaShowsOnlyTheBackground) {
  EXPECT_TRUE(AllPixelsAre(Grab(dialog), kDisplayArea, Background()));
}

TEST_F(MainDialogTest, OpeningPaintsThePictureIntoTheDisplayAreaAndNowhereElse) {
  folder.WritePicture("green.jpg", SolidImage(37, 23, QColor(10, 200, 30)));
  BrowseTo(folder);
  // Grabbed after browsing, so that the filled list and the path in the edit box do not count as
  // changes made by opening.
  QImage before = Grab(dialog);
  Open("green.jpg");
  QImage after = Grab(dialog);

  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(dialog.session().width(), 37);
  // The colour written above, in hex: 10 is 0A, 200 is C8 and 30 is 1E.
  EXPECT_TRUE(AllPixelsAre(after, kDisplayArea, 0x0AC81E));
  // Besides the display area only the picture's entry in the list changes: it is marked.
  const QRect item = List()->visualItemRect(List()->topLevelItem(0));
  // visualItemRect answers in the coordinates of the list's viewport, while the grabs use the
  // dialog's, hence the mapping.
  const QRect entry(List()->viewport()->mapTo(&dialog, item.topLeft()), item.size());
  EXPECT_FALSE(SamePixels(after, before, entry, /*inside=*/true)) << "the entry is not marked";
  // Painting the entry the same colour in both grabs takes it out of the comparison that follows.
  // This must come after the check that the entry did change, which would otherwise fail.
  for (QImage* image : {&before, &after}) {
    QPainter(image).fillRect(entry, Qt::magenta);
  }
  EXPECT_TRUE(SamePixels(after, before, kDisplayArea, /*inside=*/false));
}

struct StretchRow {
  const char* name;
  int width;
  int height;
};

TEST_F(MainDialogTest, OpeningStretchesEveryPictureToTheWholeDisplayArea) {
  // Quadrants red, green, blue and white: each must fill its quarter of the display area.
  const StretchRow rows[] = {{"640 x 480", 640, 480}, {"100 x 300", 100, 300}, {"4 x 4", 4, 4}};
  for (const StretchRow& row : rows) {
    const std::string name = std::string(row.name) + ".jpg";
    folder.WritePicture(name, MakeImage(row.width, row.height, [&](int x, int y) {
                          const bool right = x >= row.width / 2;
                          const bool bottom = y >= row.height / 2;
                          return bottom ? (right ? QColor(Qt::white) : QColor(Qt::blue))
                                        : (right ? QColor(Qt::green) : QColor(Qt::red));
                        }));
  }
  BrowseTo(folder);
  for (const StretchRow& row : rows) {
    SCOPED_TRACE(row.name);
    Open(std::string(row.name) + ".jpg");
    const QImage shot = Grab(dialog);
    // Away from the seams, where smooth scaling blends neighbours.
    EXPECT_TRUE(AllPixelsAre(shot, QRect(250, 100, 120, 90), 0xFF0000));
    // The margins come from the 4 x 4 picture, where a source pixel covers 80 x 60. The centres of
    // its two middle columns lie at x = 370 and 450, those of its middle rows at y = 190 and 250,
    // and smooth scaling blends between them. The samples stop at 369 and 189 and start again at
    // 450 and 250.
    EXPECT_TRUE(AllPixelsAre(shot, QRect(450, 100, 120, 90), 0x00FF00));
    EXPECT_TRUE(AllPixelsAre(shot, QRect(250, 250, 120, 90), 0x0000FF));
    EXPECT_TRUE(AllPixelsAre(shot, QRect(450, 250, 120, 90), 0xFFFFFF));
    // One pixel beyond the left, right, top and bottom edges, and beyond the right edge again at
    // the last row.
    for (const QPoint outside : {QPoint(249, 100), QPoint(570, 100), QPoint(250, 99),
                                 QPoint(569, 340), QPoint(570, 339)}) {
      EXPECT_EQ(RgbAt(shot, outside.x(), outside.y()), Background())
          << outside.x() << ", " << outside.y();
    }
  }
}

TEST_F(MainDialogTest, DoubleClickOnAnItemOpensItAndBesideTheItemsOpensNothing) {
  folder.WritePicture("one.jpg", SolidImage(11, 9, Qt::red));
  BrowseTo(folder);
  QTreeWidget* list = List();

  // Just above the viewport's lower edge, well below the single entry. The assertion on itemAt
  // makes sure that the point really misses it, as the test would otherwise prove nothing.
  const QPoint beside(list->viewport()->width() / 2, list->viewport()->height() - 5);
  ASSERT_EQ(list->itemAt(beside), nullptr);
  // Mouse events of an item view arrive at its viewport, so the clicks go there and not to the
  // list widget.
  DoubleClick(list->viewport(), beside);
  EXPECT_EQ(dialog.session().image(), nullptr);

  const QRect item = list->visualItemRect(list->topLevelItem(0));
  DoubleClick(list->viewport(), item.center());
  ASSERT_NE(dialog.session().image(), nullptr);
  EXPECT_EQ(dialog.session().width(), 11);
  EXPECT_TRUE(messages.empty());
}

// A portrait stored sideways with an orientation tag opens upright, and so is stretched into
// the display area; the menu's toggle keeps the stored layout, from the next picture on, and
// the choice is remembered for the next window.
TEST_F(MainDialogTest, PicturesOpenUprightUnlessTheMenuKeepsTheStoredLayout) {
  namespace intake = testing::intake;
  // The factors keep the channels within a byte: the largest values are 29 x 8 = 232 and 49 x 5 =
  // 245.
  const intake::Pixels upright =
      intake::Paint(30, 50, [](int32_t x, int32_t y) { return MakeArgb(255, x * 8, y * 5, 40); });
  // EXIF orientation 6 asks for a quarter turn clockwise on display, so the 30 x 50 picture is
  // stored as 50 x 30. The bytes are PNG under a .jpg name: the name gets the file listed, and the
  // decoder goes by the content.
  const intake::Bytes png = intake::TaggedPng(intake::StoredFor(upright, 6), 6);
  folder.WriteFile("portrait.jpg", std::string(png.begin(), png.end()));
  BrowseTo(folder);
  Open("portrait.jpg");
  EXPECT_EQ(dialog.session().width(), 30);
  EXPECT_EQ(dialog.session().height(), 50);
  auto* keep = dialog.findChild<QAction*>(QStringLiteral("keepOrientationAction"));
  ASSERT_NE(keep, nullptr);
  EXPECT_TRUE(keep->isCheckable());
  EXPECT_FALSE(keep->isChecked());
  keep->trigger();
  // Read through a separate settings object, so the choice must have left the dialog by now and
  // not merely be held in its session.
  EXPECT_TRUE(QSettings(QStringLiteral("Tarquel"), QStringLiteral("Tarquel"))
                  .value(QString::fromLatin1(kKeepOrientationKey))
                  .toBool());
  Open("portrait.jpg");
  EXPECT_EQ(dialog.session().width(), 50);
  EXPECT_EQ(dialog.session().height(), 30);
  {
    // Built while the first window is still open, so the choice has to be stored when it is made
    // and not when the window closes.
    CTarquelDlg next;
    auto* remembered = next.findChild<QAction*>(QStringLiteral("keepOrientationAction"));
    ASSERT_NE(remembered, nullptr);
    EXPECT_TRUE(remembered->isChecked());
    EXPECT_TRUE(next.session().keepOrientation());
  }
  // The setting outlives this dialog, so it is switched back; left on, it would be picked up by
  // dialogs that later tests create.
  keep->trigger();
  EXPECT_FALSE(dialog.session().keepOrientation());
}

TEST_F(MainDialogTest, IndicesOutsideTheListOpenNothing) {
  folder.WritePicture("one.jpg", SolidImage(3, 3, Qt::red));
  BrowseTo(folder);
  // With one entry, 0 is the only valid index. 1 is the first past the end, and the extremes would
  // expose arithmetic on the index before its range is checked.
  for (const int index : {-1, 1, INT_MAX, INT_MIN}) {
    dialog.OnImageListDblClk(index);
    EXPECT_EQ(dialog.session().image(), nullptr) << index;
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainDialogTest, AFileThatDoesNotDecodeIsReportedWithItsPathAndTheReasonInChinese) {
  folder.WritePicture("good.jpg", SolidImage(5, 5, Qt::red));
  const std::filesystem::path broken = folder.WriteFile("broken.jpg", "this is no picture");
  BrowseTo(folder);
  // A picture that decodes goes first, so the background expected at the end shows that a failed
  // opening also clears the earlier picture from the display.
  Open("good.jpg");
  Open("broken.jpg");

  // Asks the decoder directly for the untranslated reason, then checks that the message carries
  // its Chinese form. A changed wording in the decoder thus fails here and not just in the
  // translation.
  const std::string reason = DecodePictureFile(broken).error();
  ASSERT_EQ(reason, "not an image");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].owner, MessageOwner::Dialog);
  EXPECT_EQ(messages[0].title, kTitle);
  EXPECT_EQ(messages[0].text,
            QStringLiteral("无法打开图像“%1”：不是图像文件")
                .arg(QFile::decodeName(QByteArray::fromStdString(broken.string()))));
  EXPECT_EQ(ReasonText(reason), QStringLiteral("不是图像文件"));
  // The session keeps the picture that did not decode, at 0 x 0; nothing is on display.
  ASSERT_NE(dialog.session().image(), nullptr);
  EXPECT_EQ(dialog.session().width(), 0);
  EXPECT_EQ(dialog.session().height(), 0);
  EXPECT_TRUE(AllPixelsAre(Grab(dialog), kDisplayArea, Background()));
}

// --- Previews ---

TEST_F(MainDialogTest, DilatePutsTheMaskPreviewAtFourHundredThreeHundredFifty) {
  folder.WritePicture("points.jpg", WithFirePoints(30, 20, {{5, 5}, {20, 12}}));
  BrowseTo(folder);
  Open("points.jpg");
  QImage before = Grab(dialog);
  // Each dilation grows a pixel by one on every side, so two make a 5 x 5 square of each point:
  // columns 3 to 7 and 18 to 22. The squares neither meet nor reach the edge, which gives 2 x 25 =
  // 50 pixels in the status line. The preview still shows the mask from before the dilations, two
  // single points.
  Button("IDC_DILATE")->click();
  QImage after = Grab(dialog);

  const QRect preview(400, 350, 30, 20);
  // Besides the preview only the status line changes: it now says what the dilation made.
  EXPECT_EQ(dialog.StatusLineText(),
            QStringLiteral("膨胀：火焰色像素 2 个，两次膨胀后 50 个（30×20）"));
  const QRect statusLine(kStatusLineX, kStatusLineY, kStatusLineWidth, kStatusLineHeight);
  // Blanks the status line in both grabs, so the comparison outside the preview is left with what
  // should not have changed.
  for (QImage* image : {&before, &after}) {
    QPainter(image).fillRect(statusLine, Qt::magenta);
  }
  EXPECT_TRUE(SamePixels(after, before, preview, /*inside=*/false));
  // As large as the window, so that one rectangle addresses both images. The points land at the
  // preview's corner plus their own position: (5, 5) at (405, 355) and (20, 12) at (420, 362).
  const QImage expected = MakeImage(714, 474, [&](int x, int y) {
    return x == 405 && y == 355   ? QColor(Qt::white)
           : x == 420 && y == 362 ? QColor(Qt::white)
                                  : QColor(Qt::black);
  });
  EXPECT_TRUE(SamePixels(after, expected, preview, /*inside=*/true));
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainDialogTest, PreviewsStayThroughRepaintsAndGoWithTheNextOpening) {
  // The window, hidden and shown again, does not get the focus back on the offscreen platform;
  // the edit box, where the focus starts, would look different without it, and 退出 does not.
  Button("IDCANCEL")->setFocus();
  folder.WritePicture("points.jpg", WithFirePoints(30, 20, {{5, 5}}));
  BrowseTo(folder);
  Open("points.jpg");
  const QImage opened = Grab(dialog);
  Button("IDC_DILATE")->click();
  const QImage withPreview = Grab(dialog);
  // Makes sure that a preview is there at all; without it, the comparisons after the repaints
  // would hold for an unchanged window too.
  ASSERT_EQ(RgbAt(withPreview, 405, 355), 0xFFFFFFu);

  dialog.repaint();
  EXPECT_TRUE(SamePixels(Grab(dialog), withPreview, dialog.rect(), /*inside=*/true));
  dialog.hide();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_TRUE(SamePixels(Grab(dialog), withPreview, dialog.rect(), /*inside=*/true));

  Open("points.jpg");
  // Compares the whole window, so the status line too must be back to what it showed after the
  // first opening.
  EXPECT_TRUE(SamePixels(Grab(dialog), opened, dialog.rect(), /*inside=*/true));
  EXPECT_TRUE(AllPixelsAre(Grab(dialog), QRect(400, 350, 30, 20), Background()));
}

TEST_F(MainDialogTest, ErodeDrawsOverTheDilatePreview) {
  // A 3 x 3 block: two dilations make it 7 x 7, one erosion 5 x 5.
  std::vector<QPoint> block;
  for (int y = 9; y < 12; ++y) {
    for (int x = 9; x < 12; ++x) {
      block.emplace_back(x, y);
    }
  }
  folder.WritePicture("block.jpg", WithFirePoints(21, 21, block));
  BrowseTo(folder);
  Open("block.jpg");
  Button("IDC_DILATE")->click();
  // Erodes the mask that the dilation produced, so the order of these two clicks matters.
  Button("IDC_ERODE")->click();

  const QImage shot = Grab(dialog);
  const QImage expected = MakeImage(714, 474, [](int x, int y) {
    // The block covers 9 to 11, the dilated one 7 to 13 and the eroded one 8 to 12, which is 408
    // to 412 across and 358 to 362 down. The black around it is part of the preview and covers the
    // earlier one.
    return x >= 408 && x < 413 && y >= 358 && y < 363 ? QColor(Qt::white) : QColor(Qt::black);
  });
  EXPECT_TRUE(SamePixels(shot, expected, QRect(400, 350, 21, 21), /*inside=*/true));
}

struct ClipRow {
  const char* name;
  int x, y, width, height;
  QRect visible;  // the part of the client area the preview may cover
};

TEST_F(MainDialogTest, PreviewsAreCutOffAtTheClientAreasEdges) {
  // What stays visible follows from the 714 x 474 client area: from (400, 350) there is room for
  // 314 x 124, and 30 x 40 placed at (-10, -20) keeps 20 x 20. For the row near INT_MAX, x + width
  // does not fit in an int, so clipping must not depend on that sum.
  const ClipRow rows[] = {
      {"past the right and bottom edges", 400, 350, 400, 200, QRect(400, 350, 314, 124)},
      {"past the top-left corner", -10, -20, 30, 40, QRect(0, 0, 20, 20)},
      {"wholly to the right", 714, 0, 10, 10, QRect()},
      {"wholly below", 0, 474, 10, 10, QRect()},
      {"at the far end of int", INT_MAX - 5, INT_MAX - 5, 10, 10, QRect()},
      {"empty", 400, 350, 0, 10, QRect()},
  };
  for (const ClipRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new dialog for each row, because previews stay through repaints and an earlier one would
    // show up in the next comparison.
    RecordingDialog fresh;
    const QImage before = Grab(fresh.dialog);
    std::vector<uint8_t> grey(static_cast<std::size_t>(row.width) * row.height);
    for (int y = 0; y < row.height; ++y) {
      for (int x = 0; x < row.width; ++x) {
        // Neighbours differ by 7 across and 13 down, so a preview shifted by a pixel is noticed.
        // The level wraps at 256: (20, 10) gives 270, stored as 14.
        grey[static_cast<std::size_t>(y) * row.width + x] = static_cast<uint8_t>(x * 7 + y * 13);
      }
    }
    fresh.dialog.DrawGreyPreview(row.x, row.y, row.width, row.height, grey.data());
    const QImage after = Grab(fresh.dialog);

    QImage expected = before;
    // An empty QRect has its right and bottom one less than its left and top, so these loops do
    // not run and the expected image stays equal to the one before.
    for (int y = row.visible.top(); y <= row.visible.bottom(); ++y) {
      for (int x = row.visible.left(); x <= row.visible.right(); ++x) {
        // Goes back from the window's pixel to the preview's own: in the top-left case (0, 0)
        // shows source pixel (10, 20), whose 70 + 260 = 330 wraps to 74.
        const int level = static_cast<uint8_t>((x - row.x) * 7 + (y - row.y) * 13);
        expected.setPixel(x, y, qRgb(level, level, level));
      }
    }
    EXPECT_TRUE(SamePixels(after, expected, fresh.dialog.rect(), /*inside=*/true));
  }
}

TEST_F(MainDialogTest, APreviewOfAWidePictureIsCutOffAtTheWindowsEdge) {
  folder.WritePicture("wide.jpg", SolidImage(400, 200, kFlameColour));
  BrowseTo(folder);
  Open("wide.jpg");
  Button("IDC_DILATE")->click();
  // Reaches the clipping through the dilate command: the mask is 400 x 200 and white throughout,
  // and 314 x 124 of it fits in the window.
  EXPECT_TRUE(AllPixelsAre(Grab(dialog), QRect(400, 350, 314, 124), 0xFFFFFF));
}

// --- Commands and messages ---

TEST_F(MainDialogTest, ATypicalRunFromBrowsingToTheCombinedVerdictFindsFireInAFlame) {
  folder.WritePicture("flame.jpg", FlameImage());
  folder.WritePicture("dark.jpg", SolidImage(16, 16, Qt::black));
  pickedFolder = folder.path();
  QTest::mouseClick(Button("IDC_BROWSE"), Qt::LeftButton);
  const std::vector<std::string> names = dialog.ListedNames();
  // Looks the name up instead of assuming a row, since the order of the list is the finder's.
  const auto flame = std::find(names.begin(), names.end(), "flame.jpg");
  ASSERT_NE(flame, names.end());
  QTreeWidget* list = List();
  const QRect item =
      list->visualItemRect(list->topLevelItem(static_cast<int>(flame - names.begin())));
  DoubleClick(list->viewport(), item.center());
  ASSERT_EQ(dialog.session().width(), 120);

  // The dilation comes before the colour recognition and the edge detection before the shape
  // recognition; the tool has notices for steps run too early, and one of those would break the
  // expected list.
  for (const char* button : {"IDC_DILATE", "IDC_COLOR_RECOG", "IDC_EDGE_DETECT", "IDC_SHAPE_RECOG",
                             "IDC_COMBINED_RECOG"}) {
    QTest::mouseClick(Button(button), Qt::LeftButton);
  }

  // Five clicks but three texts: the dilation and the edge detection succeed without a message.
  const std::vector<QString> expected = {Text(kFireText), Text(kFireText), Text(kCombinedFireText)};
  EXPECT_EQ(MessageTexts(), expected);
  for (const RecordedMessage& message : messages) {
    EXPECT_EQ(message.owner, MessageOwner::Application);
    EXPECT_EQ(message.title, kTitle);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor outlived its command";
}

TEST_F(MainDialogTest, CommandsWithoutAPictureShowTheNoImageNoticeOnDialogOwnedBoxes) {
  for (const char* button : {"IDC_DILATE", "IDC_EDGE_DETECT", "IDC_COMBINED_RECOG"}) {
    Button(button)->click();
  }
  const std::vector<QString> expected(3, Text(kNoImageText));
  EXPECT_EQ(MessageTexts(), expected);
  for (const RecordedMessage& message : messages) {
    // Notices about a missing picture belong to the dialog, while the verdicts in the run above
    // belong to the application.
    EXPECT_EQ(message.owner, MessageOwner::Dialog);
    EXPECT_EQ(message.title, kTitle);
  }
}

TEST(MainDialog, DefaultMessageBoxIsTitledTarquelWithNoIconAndOnlyOk) {
  CTarquelDlg dialog;
  QString title, text;
  // Starts at a value the box must not have, so the check for no icon can pass only if the watcher
  // has looked at the box.
  QMessageBox::Icon icon = QMessageBox::Critical;
  QMessageBox::StandardButtons buttons;
  QWidget* owner = nullptr;
  ModalWatcher watcher([&](QDialog& box) {
    auto* messageBox = qobject_cast<QMessageBox*>(&box);
    ASSERT_NE(messageBox, nullptr);
    title = messageBox->windowTitle();
    text = messageBox->text();
    icon = messageBox->icon();
    buttons = messageBox->standardButtons();
    owner = messageBox->parentWidget();
  });
  dialog.findChild<QPushButton*>(QStringLiteral("IDC_DILATE"))->click();

  EXPECT_EQ(watcher.shown(), 1);
  EXPECT_EQ(title, kTitle);
  EXPECT_EQ(text, Text(kNoImageText));
  EXPECT_EQ(icon, QMessageBox::NoIcon);
  EXPECT_EQ(buttons, QMessageBox::Ok);
  EXPECT_EQ(owner, &dialog);
}

TEST_F(MainDialogTest, WaitCursorShowsFromBeginToEnd) {
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  dialog.BeginWaitCursor();
  // overrideCursor() is null while no override is set, so this has to hold before the shape is
  // read.
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  dialog.EndWaitCursor();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(MainDialogTest, F1ShowsAHintInTheApplicationsBox) {
  QTest::keyClick(&dialog, Qt::Key_F1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].owner, MessageOwner::Application);
  EXPECT_EQ(messages[0].title, kTitle);
  // Looks for two button names instead of the full hint, so the rest of its wording can change
  // without breaking the test.
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("“...”")));
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("“综合识别”")));
  EXPECT_TRUE(dialog.isVisible());
}

// Every sequence of three actions out of the commands and openings of good, broken and
// missing files: nothing may crash, and only the tool's own messages may appear.
TEST(MainDialog, NoSequenceOfThreeClicksCrashes) {
  // One folder serves all the runs, as the actions read the pictures and do not change them.
  ScratchFolder folder;
  folder.WritePicture("points.jpg", WithFirePoints(30, 20, {{5, 5}, {20, 12}}));
  folder.WritePicture("flame.jpg", FlameImage());
  folder.WritePicture("thin.jpg", SolidImage(2, 1, kFlameColour));
  folder.WriteFile("broken.jpg", "no picture");
  folder.WriteFile("empty.jpg", "");
  folder.MakeFolder("folder.jpg");  // never listed, so never opened from the list
  const char* const buttons[] = {"IDC_DILATE",      "IDC_ERODE",       "IDC_COLOR_RECOG",
                                 "IDC_EDGE_DETECT", "IDC_SHAPE_RECOG", "IDC_COMBINED_RECOG"};
  const char* const files[] = {"points.jpg", "flame.jpg", "thin.jpg", "broken.jpg", "empty.jpg"};
  // 6 buttons and 5 files make 11 actions, and so 11 x 11 x 11 = 1331 sequences.
  const int actions = std::size(buttons) + std::size(files);
  // Failed openings are missing here because their text contains the path; they are recognised by
  // their beginning further down.
  const std::vector<QString> known = {Text(kNoImageText), Text(kFireText), Text(kCombinedFireText),
                                      Text(kRunDilateFirstText), Text(kRunEdgeDetectFirstText)};

  int messageCount = 0;
  for (int sequence = 0; sequence < actions * actions * actions; ++sequence) {
    // Each sequence starts from a new dialog without a picture, so a failure can be reproduced
    // from its number alone.
    RecordingDialog run;
    run.BrowseTo(folder);
    // Reads the sequence number as three digits in base 11, lowest first. 76 gives 10, 6 and 0:
    // open empty.jpg, open points.jpg, click IDC_DILATE. Numbers from 6 on are files, offset by
    // the count of buttons.
    for (int step = 0, rest = sequence; step < 3; ++step, rest /= actions) {
      const int action = rest % actions;
      if (action < static_cast<int>(std::size(buttons))) {
        run.Button(buttons[action])->click();
      } else {
        run.Open(files[action - std::size(buttons)]);
      }
    }
    // Forces a paint of the final state, so that drawing is covered as well as the commands.
    Grab(run.dialog);
    for (const QString& text : run.MessageTexts()) {
      ASSERT_TRUE(std::find(known.begin(), known.end(), text) != known.end() ||
                  text.startsWith(QStringLiteral("无法打开图像“")))
          << "sequence " << sequence << ": " << text.toStdString();
    }
    messageCount += static_cast<int>(run.messages.size());
  }
  // Without any message recorded, the check in the loop would have passed without comparing
  // anything.
  EXPECT_GT(messageCount, 0);
}

// --- The system menu and the About box ---

TEST_F(MainDialogTest, SystemCommandsSixteenToThirtyOneOpenTheAboutBox) {
  int aboutBoxes = 0;
  ModalWatcher watcher([&](QDialog& box) {
    aboutBoxes += qobject_cast<CAboutDlg*>(&box) != nullptr ? 1 : 0;
    EXPECT_EQ(box.parentWidget(), &dialog);
  });
  // All sixteen ids that differ in the low four bits alone count as the same command, as those
  // bits are not part of a system command's number.
  for (unsigned id = 0x10; id <= 0x1F; ++id) {
    dialog.OnSysCommand(id);
  }
  EXPECT_EQ(aboutBoxes, 16);
  EXPECT_EQ(watcher.shown(), 16);

  // 0x0F and 0x20 lie directly beside the range. 0x110 and 0xF010 end in the same byte as the
  // About command, so the higher bits have to be compared too.
  for (const unsigned id : {0x00u, 0x0Fu, 0x20u, 0x110u, 0xF010u}) {
    dialog.OnSysCommand(id);
  }
  EXPECT_EQ(watcher.shown(), 16);
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(MainDialogTest, TheCloseSystemCommandEndsTheDialog) {
  QSignalSpy finished(&dialog, &QDialog::finished);
  // The added 3 changes the low four bits, which must be ignored here as they are for the About
  // command.
  dialog.OnSysCommand(kSystemCommandClose + 3);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
}

TEST_F(MainDialogTest, TheContextMenuCarriesTheAboutEntry) {
  auto* menu = dialog.findChild<QMenu*>(QStringLiteral("systemMenu"));
  ASSERT_NE(menu, nullptr);
  // The positions below are fixed, so an entry added to the menu means adjusting the count and the
  // indices here.
  const QList<QAction*> entries = menu->actions();
  // The third opens the result view (ResultViewTest); the list's entries and the settings
  // follow after a separator (WindowTest), the last of them keeping pictures as stored
  // (PicturesOpenUprightUnlessTheMenuKeepsTheStoredLayout).
  ASSERT_EQ(entries.size(), 9);
  EXPECT_TRUE(entries[0]->isSeparator());
  EXPECT_EQ(entries[1]->text(), QStringLiteral("关于 Tarquel(&A)..."));
  EXPECT_EQ(entries[1]->data().toUInt(), IDM_ABOUTBOX);
  EXPECT_EQ(entries[2]->text(), QStringLiteral("查看结果…"));
  EXPECT_TRUE(entries[3]->isSeparator());
  EXPECT_EQ(entries[8]->text(), QStringLiteral("保持图像存储方向（不按 EXIF 方向旋转）"));

  // A point below the display area and to the right of the list, on the dialog's bare surface.
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(300, 420),
                               dialog.mapToGlobal(QPoint(300, 420)));
  // Delivered directly and handled before the call returns. The menu is still open at that point,
  // so showing it must not wait for the user's choice.
  QApplication::sendEvent(&dialog, &rightClick);
  EXPECT_TRUE(menu->isVisible());
  menu->hide();

  int aboutBoxes = 0;
  ModalWatcher watcher([&](QDialog& box) { aboutBoxes += qobject_cast<CAboutDlg*>(&box) ? 1 : 0; });
  entries[1]->trigger();
  EXPECT_EQ(aboutBoxes, 1);
}

// --- Ending ---

struct EndingRow {
  const char* name;
  // Performs the one action that should end the dialog, which is already visible by then.
  std::function<void(RecordingDialog&)> act;
  // The code that finished() must carry: Rejected for leaving, Accepted for Enter.
  int result;
};

// Enter in the list and in the edit box has a meaning of its own there (KeyboardTest.cpp).
TEST(MainDialog, EndsOnQuitEscTheCloseBoxAndEnterAwayFromTheControls) {
  const EndingRow rows[] = {
      {"退出 clicked",
       [](RecordingDialog& run) { QTest::mouseClick(run.Button("IDCANCEL"), Qt::LeftButton); },
       QDialog::Rejected},
      {"Esc", [](RecordingDialog& run) { QTest::keyClick(&run.dialog, Qt::Key_Escape); },
       QDialog::Rejected},
      {"the close box", [](RecordingDialog& run) { run.dialog.close(); }, QDialog::Rejected},
      {"Enter on the window itself",
       [](RecordingDialog& run) { QTest::keyClick(&run.dialog, Qt::Key_Return); },
       QDialog::Accepted},
      {"keypad Enter on the window itself",
       [](RecordingDialog& run) {
         // Qt has two key codes for Enter, Key_Return on the main keyboard and Key_Enter on the
         // keypad, so both need a row.
         QTest::keyClick(&run.dialog, Qt::Key_Enter, Qt::KeypadModifier);
       },
       QDialog::Accepted},
  };
  for (const EndingRow& row : rows) {
    RecordingDialog run;
    // Shown here because these are plain tests, without the fixture whose SetUp does it.
    run.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&run.dialog)) << row.name;
    // Connected before the action, since the spy records just the signals sent after it was made.
    // The count of 1 also rules out ending twice.
    QSignalSpy finished(&run.dialog, &QDialog::finished);
    row.act(run);
    ASSERT_EQ(finished.count(), 1) << row.name;
    EXPECT_EQ(finished.at(0).at(0).toInt(), row.result) << row.name;
    EXPECT_FALSE(run.dialog.isVisible()) << row.name;
    EXPECT_TRUE(run.messages.empty()) << row.name;
  }
}

TEST_F(MainDialogTest, EnterOnAFocusedButtonClicksItInsteadOfEnding) {
  QSignalSpy finished(&dialog, &QDialog::finished);
  Button("IDC_DILATE")->setFocus();
  // Sent to the button, which has to use the key up itself; passed on to the dialog, it would end
  // it as in the test above. The notice about the missing picture proves that the click took
  // place.
  QTest::keyClick(Button("IDC_DILATE"), Qt::Key_Return);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(MessageTexts(), std::vector<QString>{Text(kNoImageText)});
}

}  // namespace
}  // namespace tarquel
