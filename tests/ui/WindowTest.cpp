// The window for a person with a folder of photos, offscreen: where the focus starts, browsing
// by keyboard with the picture following, the mark and the title, the folder check in the
// list's second column, which picture a verdict's grid came from, what the list takes, the
// folder that changes under it, the settings of the context menu, the tooltips, the help
// page, and names shown as they are spelt, never as markup.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include "analysis/StreamedAnalysis.h"
#include "platform/FileFinder.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ResourceIds.h"
#include "ui/TarquelDlg.h"

namespace tarquel {
namespace {

using testing::FlameImage;
using testing::ModalWatcher;
using testing::RecordedMessage;
using testing::RecordingDialog;
using testing::ScratchFolder;
using testing::SolidImage;

// A name that a rich-text label would take as a red headline and a picture from the working
// folder (a file name cannot hold the "/" of a closing tag, and needs none).
const std::string kMarkupName =
    "<h1 style=\"color:red\">FIRE AT GATE 3 - EVACUATE<img src=x.png>.jpg";

// Decodes file name bytes the way Qt does for paths, so that expected texts go through the same
// conversion as a name on screen. Use it for what a control shows, and compare raw bytes where
// identity matters.
QString Decoded(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// Reads the raw name bytes kept under Qt::UserRole, not the entry's visible text, so a name that
// is not valid UTF-8 still compares exactly. A null item, such as currentItem() before any move,
// gives "".
std::string NameOf(const QTreeWidgetItem* item) {
  return item != nullptr ? item->data(0, Qt::UserRole).toByteArray().toStdString() : "";
}

// Finds the action by its object name among the dialog's children, so the menu need not be open.
// Calling trigger() on a checkable action flips its state, as a click would.
QAction* MenuAction(CTarquelDlg& dialog, const char* name) {
  auto* action = dialog.findChild<QAction*>(QString::fromLatin1(name));
  EXPECT_NE(action, nullptr) << name;
  return action;
}

// A folder of three pictures of different widths (11, 12 and 13 pixels), a shown dialog that
// has not listed it yet, and settings of its own.
class WindowTest : public ::testing::Test, public RecordingDialog {
 protected:
  // The dialog is built with the fixture object, before SetUp runs. The clearing in TearDown is
  // therefore what lets the next test's dialog start without a remembered folder; the one here
  // covers what happens after construction.
  void SetUp() override {
    testing::ClearSettings();
    // The widths differ so that OpenedWidth() can tell which file was really decoded,
    // independently of the name the session reports: 11 is a.jpg, 12 is b.jpg, 13 is c.jpg.
    folder.WritePicture("a.jpg", SolidImage(11, 4, Qt::red));
    folder.WritePicture("b.jpg", SolidImage(12, 4, Qt::green));
    folder.WritePicture("c.jpg", SolidImage(13, 4, Qt::blue));
    dialog.show();
    // The focus and key checks need a window that is really up, so a window that never gets
    // exposed ends the test here.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }
  void TearDown() override { testing::ClearSettings(); }

  // With no picture the answer is -1, which no picture's width can equal.
  int OpenedWidth() { return dialog.session().image() != nullptr ? dialog.session().width() : -1; }
  std::string Shown() {
    return dialog.session().image() != nullptr ? dialog.session().imageName() : "";
  }
  // The names whose entries are drawn bold.
  std::vector<std::string> Marked() {
    // Collects the bold entries in list order. Comparing the whole vector with one name shows both
    // that the right entry is marked and that the previous mark was taken off.
    std::vector<std::string> marked;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) {
      if (List()->topLevelItem(i)->font(0).bold()) {
        marked.push_back(NameOf(List()->topLevelItem(i)));
      }
    }
    return marked;
  }
  void WaitForTheCheck() {
    // qWaitFor keeps handling events while it polls, so the dialog can take in results in the
    // meantime. The limit is 60 seconds. ASSERT leaves only this helper, so after a timeout the
    // calling test still runs its next lines.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.CheckRunning(); }, 60000));
  }
  // Looks an entry up by name, because its row changes when the list is sorted or filled again. A
  // missing name is reported as a failure and gives null.
  QTreeWidgetItem* Entry(const std::string& name) {
    for (int i = 0; i < List()->topLevelItemCount(); ++i) {
      if (NameOf(List()->topLevelItem(i)) == name) {
        return List()->topLevelItem(i);
      }
    }
    ADD_FAILURE() << name << " is not listed";
    return nullptr;
  }

  ScratchFolder folder;
};

// --- Where the focus starts (the one departure from the template) ---

TEST_F(WindowTest, TheFocusStartsOnTheListSoNoFirstKeyEndsTheTool) {
  // QDialog emits finished on accept as well as on reject, so a count of 0 shows that the key
  // neither confirmed nor cancelled the window.
  QSignalSpy finished(&dialog, &QDialog::finished);
  EXPECT_EQ(QApplication::focusWidget(), Edit()) << "the list is empty: the folder box";
  // The key goes to whichever widget has the focus, as a real keyboard's would, so the test also
  // depends on where the focus was put.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(finished.count(), 0);

  dialog.Start(folder.path());
  EXPECT_EQ(QApplication::focusWidget(), List());
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(finished.count(), 0) << key;
  }
  // The first Down opens the first picture.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(Shown(), "a.jpg");
  EXPECT_TRUE(messages.empty());
}

TEST_F(WindowTest, StartOpensTheCommandLinesFileOrReopensTheLastFolderUnlessTurnedOff) {
  // A path to a file does two things: its folder is listed, and the file itself becomes the shown
  // picture and the current entry.
  dialog.Start(folder.path() + "/b.jpg");
  EXPECT_EQ(Shown(), "b.jpg");
  EXPECT_EQ(NameOf(List()->currentItem()), "b.jpg");
  EXPECT_EQ(QApplication::focusWidget(), List());

  {
    // Both dialogs share the same settings, so this one finds the folder that the fixture's dialog
    // listed. The block ends its life before the third dialog reads the switch it turned off.
    RecordingDialog next;  // the next start, without a path: the folder listed last
    next.dialog.Start(std::nullopt);
    EXPECT_EQ(next.dialog.ListedNames(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(next.dialog.session().image(), nullptr) << "listed, nothing opened";
    MenuAction(next.dialog, "reopenAction")->trigger();  // turned off
  }
  RecordingDialog after;
  EXPECT_FALSE(MenuAction(after.dialog, "reopenAction")->isChecked());
  after.dialog.Start(std::nullopt);
  EXPECT_TRUE(after.dialog.ListedNames().empty());
}

// --- Browsing by keyboard ---

TEST_F(WindowTest, ThePictureFollowsTheListsCurrentEntryAndLeftRightStep) {
  dialog.Start(folder.path());
  struct Step {
    Qt::Key key;
    const char* shown;
  };
  // The rows form one walk: each starts where the one before ended, so they cannot be reordered
  // alone. The second Right on c.jpg stays on c.jpg, which shows that stepping stops at the end
  // and does not wrap round to a.jpg.
  const Step steps[] = {
      {Qt::Key_Down, "a.jpg"},     {Qt::Key_Down, "b.jpg"},  {Qt::Key_End, "c.jpg"},
      {Qt::Key_Up, "b.jpg"},       {Qt::Key_Home, "a.jpg"},  {Qt::Key_Right, "b.jpg"},
      {Qt::Key_Right, "c.jpg"},    {Qt::Key_Right, "c.jpg"}, {Qt::Key_Left, "b.jpg"},
      {Qt::Key_PageDown, "c.jpg"}, {Qt::Key_PageUp, "a.jpg"}};
  for (const Step& step : steps) {
    QTest::keyClick(List(), step.key);
    EXPECT_EQ(Shown(), step.shown) << step.key;
    EXPECT_EQ(NameOf(List()->currentItem()), step.shown) << step.key;
    EXPECT_EQ(Marked(), std::vector<std::string>{step.shown}) << step.key;
  }
  // Typing a name's first letters.
  QTest::keyClicks(List(), QStringLiteral("c"));
  EXPECT_EQ(Shown(), "c.jpg");
  // Left and Right on the window itself, away from the list.
  dialog.setFocus();
  QTest::keyClick(&dialog, Qt::Key_Left);
  EXPECT_EQ(Shown(), "b.jpg");
  QTest::keyClick(&dialog, Qt::Key_Right);
  EXPECT_EQ(Shown(), "c.jpg");
  // The edit box keeps its arrows for the cursor.
  Edit()->setFocus();
  // c.jpg has a neighbour to its left, so if the box passed the key on to the window, b.jpg would
  // be shown instead.
  QTest::keyClick(Edit(), Qt::Key_Left);
  EXPECT_EQ(Shown(), "c.jpg");
  EXPECT_TRUE(messages.empty());
}

TEST_F(WindowTest, OpeningByKeyboardIsTheDoubleClicksCommandSoGridsKeepTheirProvenance) {
  folder.WritePicture("d.jpg", FlameImage());
  dialog.Start(folder.path());
  QTest::keyClick(List(), Qt::Key_Down);  // from no current entry any move goes to the first
  QTest::keyClick(List(), Qt::Key_End);
  ASSERT_EQ(Shown(), "d.jpg");
  // This leaves a mask made from d.jpg. Opening c.jpg by key must keep both the mask and the name
  // of its source, since the colour verdict below is given on that mask and has to name d.jpg.
  Button("IDC_DILATE")->click();
  QTest::keyClick(List(), Qt::Key_Left);
  ASSERT_EQ(Shown(), "c.jpg");
  // An empty line here also proves that the suffix checked next comes from the colour command and
  // is not left over from the dilation.
  EXPECT_TRUE(dialog.StatusLineText().isEmpty()) << "opening clears the line";
  Button("IDC_COLOR_RECOG")->click();
  EXPECT_TRUE(dialog.StatusLineText().endsWith(QStringLiteral("（掩码来自 d.jpg）")))
      << dialog.StatusLineText().toStdString();
}

TEST_F(WindowTest, TheTitleNamesThePictureShownAndTheBoxesKeepTheApplicationsName) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tarquel"));
  dialog.Start(folder.path() + "/b.jpg");
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("b.jpg - Tarquel"));
  Button("IDC_SHAPE_RECOG")->click();  // a notice: no edge map yet
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("Tarquel"));

  // Another folder: the picture stays shown and named, but is no entry of this list.
  ScratchFolder other;
  other.WritePicture("x.jpg", SolidImage(3, 3, Qt::red));
  BrowseTo(other);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("b.jpg - Tarquel"));
  EXPECT_TRUE(Marked().empty());
  // A picture that is not opened from a file has no name.
  dialog.session().SetPicture(Picture::Failed("reset"));
  QTest::keyClick(List(), Qt::Key_Down);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("x.jpg - Tarquel"));
}

// --- Which picture a verdict's grid came from ---

TEST_F(WindowTest, AVerdictOnAGridOfAnotherPictureNamesThatPictureInItsTitle) {
  folder.WritePicture("flame.jpg", FlameImage());
  BrowseTo(folder);
  Open("flame.jpg");
  // Both grids are made while flame.jpg is shown: the mask here and the edge map on the next line.
  // They have to exist before a.jpg is opened, because the verdicts below rely on their outliving
  // that change.
  Button("IDC_DILATE")->click();
  Button("IDC_EDGE_DETECT")->click();
  Button("IDC_COLOR_RECOG")->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("Tarquel")) << "the grid is the shown picture's";

  Open("a.jpg");
  // Drops the verdict on flame.jpg, so that the indexes 0 and 1 below mean the colour and the
  // shape verdict given after a.jpg was opened.
  messages.clear();
  Button("IDC_COLOR_RECOG")->click();
  Button("IDC_SHAPE_RECOG")->click();
  ASSERT_EQ(messages.size(), 2u);
  // a.jpg is plain red and has nothing of the flame colour, so this verdict can come only from the
  // mask kept from flame.jpg. That is why the title has to name the source.
  EXPECT_EQ(messages[0].text, QStringLiteral("当前图像存在有火")) << "the text stays";
  EXPECT_EQ(messages[0].title, QStringLiteral("掩码来自 flame.jpg - Tarquel"));
  EXPECT_EQ(messages[1].text, QStringLiteral("当前图像存在有火"));
  EXPECT_EQ(messages[1].title, QStringLiteral("边缘图来自 flame.jpg - Tarquel"));
  // The line belongs to the last command, the shape verdict, so it names the edge map as its
  // source and not the mask.
  EXPECT_TRUE(dialog.StatusLineText().endsWith(QStringLiteral("（边缘图来自 flame.jpg）")));
}

// --- The folder check ---

TEST_F(WindowTest, CheckingTheFolderFillsAResultColumnWithTheCombinedVerdicts) {
  folder.WritePicture("flame.jpg", FlameImage());
  // The list goes by the name, so this file is listed and checked although its content is no
  // picture. It supplies the unreadable case: 5 files are 1 with fire, 3 without and 1 unreadable.
  folder.WriteFile("broken.jpg", "no picture");
  dialog.Start(folder.path());
  EXPECT_EQ(List()->columnCount(), 1);
  QTest::keyClick(List(), Qt::Key_Return, Qt::ControlModifier);  // Ctrl+Enter
  // The check goes on beside the window, and five small files may be done before this line runs,
  // so both running and finished are accepted.
  EXPECT_TRUE(dialog.CheckRunning() || dialog.checkProgress().phase == CheckPhase::kFinished);
  EXPECT_EQ(List()->columnCount(), 2);
  EXPECT_EQ(List()->headerItem()->text(1), QStringLiteral("结果"));
  EXPECT_TRUE(dialog.isVisible()) << "Ctrl+Enter does not end the tool";
  WaitForTheCheck();

  for (const std::string& name : dialog.ListedNames()) {
    SCOPED_TRACE(name);
    AnalysisWorkspace workspace;
    // The expected word is worked out by analysing each file on its own, so the column is held to
    // the single-file result and not to a fixed table. An unreadable file is sorted out first,
    // before its fire value is looked at.
    const FileAnalysis alone =
        AnalyseFireFile(std::filesystem::path(folder.path()) / name, workspace);
    const QString expected = !alone.ok()                ? QStringLiteral("无法读取")
                             : alone.analysis.fire != 0 ? QStringLiteral("有火")
                                                        : QStringLiteral("无火");
    EXPECT_EQ(Entry(name)->text(1), expected);
  }
  EXPECT_EQ(Entry("flame.jpg")->text(1), QStringLiteral("有火"));
  EXPECT_EQ(Entry("broken.jpg")->toolTip(1), QStringLiteral("不是图像文件"));
  EXPECT_TRUE(Entry("flame.jpg")->toolTip(1).startsWith(QStringLiteral("颜色：火焰色像素 ")));
  EXPECT_EQ(dialog.checkProgress().phase, CheckPhase::kFinished);
  // Only the start is compared, because the time taken follows it and differs from run to run.
  EXPECT_TRUE(dialog.StatusLineText().startsWith(
      QStringLiteral("全部检查：5 张图片，有火 1 张，无火 3 张，无法读取 1 张，用时 ")))
      << dialog.StatusLineText().toStdString();
  EXPECT_TRUE(messages.empty()) << "no box for a check";

  // Sorted by the result column, fire first; by the names' column, back in byte order.
  QHeaderView* header = List()->header();
  const auto clickSection = [&](int section) {
    // The click goes to the header's viewport, which is the widget that receives mouse events. Ten
    // pixels in from the section's left edge and half way down keeps it off the border, where a
    // press would resize the column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
  };
  clickSection(1);
  // Fire comes first, then the pictures without fire in name order, and the unreadable file last.
  EXPECT_EQ(dialog.ListedNames(),
            (std::vector<std::string>{"flame.jpg", "a.jpg", "b.jpg", "c.jpg", "broken.jpg"}));
  clickSection(0);
  // In byte order broken.jpg stands between b.jpg and c.jpg, because the "." after the b of b.jpg
  // is a smaller byte than "r".
  EXPECT_EQ(dialog.ListedNames(),
            (std::vector<std::string>{"a.jpg", "b.jpg", "broken.jpg", "c.jpg", "flame.jpg"}));
  EXPECT_EQ(dialog.session().image(), nullptr) << "sorting opens nothing";

  // Another folder: its own single column again, and no word of the last one's check.
  ScratchFolder other;
  other.WritePicture("x.jpg", SolidImage(3, 3, Qt::red));
  BrowseTo(other);
  EXPECT_EQ(List()->columnCount(), 1);
  EXPECT_EQ(List()->columnWidth(0), 220);
  EXPECT_EQ(dialog.StatusLineText(), QString());
}

TEST_F(WindowTest, EscStopsTheCheckInsteadOfEndingTheToolAndAnEmptyListIsSaidSo) {
  QSignalSpy ended(&dialog, &QDialog::finished);
  // Nothing has been listed yet, so the check has no work. It must say so in the status line and
  // must not be left in the running state.
  QTest::keyClick(Edit(), Qt::Key_Return, Qt::ControlModifier);  // Ctrl+Enter in the folder box
  EXPECT_EQ(dialog.StatusLineText(), QStringLiteral("全部检查：列表中没有图片"));
  EXPECT_EQ(ended.count(), 0);
  EXPECT_TRUE(messages.empty()) << "the box did not take it as Enter";
  EXPECT_FALSE(dialog.CheckRunning());

  // Sixty patterned pictures of 600 x 400 give the check enough work to be still under way when
  // Esc arrives. With the fixture's three the list holds 63, the bound used below.
  for (int i = 0; i < 60; ++i) {
    folder.WritePicture("n" + std::to_string(100 + i) + ".png",
                        testing::MakeImage(600, 400, [i](int x, int y) {
                          return QColor::fromRgb((x * 31 + y * 17 + i) & 0xFF, (x ^ y) & 0xFF, 40);
                        }));
  }
  dialog.Start(folder.path());
  QSignalSpy finished(&dialog, &QDialog::finished);
  MenuAction(dialog, "checkAllAction")->trigger();
  ASSERT_TRUE(dialog.CheckRunning());
  // Sent straight after the trigger, with no wait between, so that most of the list is still
  // unchecked.
  QTest::keyClick(List(), Qt::Key_Escape);
  WaitForTheCheck();
  EXPECT_EQ(finished.count(), 0) << "Esc stopped the check, not the tool";
  EXPECT_EQ(dialog.checkProgress().phase, CheckPhase::kCancelled);
  // Strictly fewer than all 63 files: the cancelled check left some of them out.
  EXPECT_LT(dialog.checkProgress().checked, 63u);
  EXPECT_TRUE(dialog.StatusLineText().startsWith(QStringLiteral("全部检查已取消：已检查 ")))
      << dialog.StatusLineText().toStdString();
  // With no check running, Esc is the cancel command again.
  QTest::keyClick(List(), Qt::Key_Escape);
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(WindowTest, TheCheckAnswersFromTheResultStoreOfTheSettingsAndSaysWhenItIsNoStore) {
  folder.WritePicture("flame.jpg", FlameImage());
  ScratchFolder stores;
  // Writes the setting directly, under the keys the tool uses, and as bytes, so that the path
  // needs no text conversion. The QSettings object is a temporary, and its destructor writes the
  // value out before the next check starts.
  const auto nameStore = [](const std::filesystem::path& path) {
    QSettings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication))
        .setValue(QString::fromLatin1(kResultStoreKey), QByteArray::fromStdString(path.string()));
  };
  const auto check = [&] {
    MenuAction(dialog, "checkAllAction")->trigger();
    WaitForTheCheck();
    EXPECT_EQ(dialog.checkProgress().phase, CheckPhase::kFinished);
    EXPECT_EQ(Entry("flame.jpg")->text(1), QStringLiteral("有火"));
  };
  const QString fromStore = QStringLiteral("（取自结果库）");
  // No file of that name exists yet, so the first check has to start the store and the second can
  // answer from it.
  nameStore(std::filesystem::path(stores.path()) / "results.db");
  dialog.Start(folder.path());
  check();
  EXPECT_FALSE(Entry("flame.jpg")->toolTip(1).contains(fromStore));
  // The first check's figures serve as the reference: the second check must show them with the
  // suffix added, and the third, without a usable store, must show them bare.
  const QString figures = Entry("flame.jpg")->toolTip(1);
  check();
  EXPECT_EQ(Entry("flame.jpg")->toolTip(1), figures + fromStore) << "the same figures, stored";
  EXPECT_FALSE(dialog.StatusLineText().contains(QStringLiteral("结果库")));

  // The setting changes while the dialog lives, and the next check follows the new name. A file
  // that is no store costs only the stored answers: the check still finishes, and the status line
  // says what happened.
  nameStore(stores.WriteFile("notes.db", "not a store"));
  check();
  EXPECT_EQ(Entry("flame.jpg")->toolTip(1), figures) << "checked without the store";
  EXPECT_TRUE(dialog.StatusLineText().contains(QStringLiteral("；结果库未能使用：")))
      << dialog.StatusLineText().toStdString();
}

TEST_F(WindowTest, ListingAnotherFolderStopsTheCheckAndItsResultsNeverReachTheNewList) {
  // With the fixture's three the first folder holds 43 pictures, none of them with fire, so a
  // leftover result or count would stand out against the single flame of the second folder.
  for (int i = 0; i < 40; ++i) {
    folder.WritePicture("n" + std::to_string(100 + i) + ".png", SolidImage(500, 400, Qt::black));
  }
  dialog.Start(folder.path());
  MenuAction(dialog, "checkAllAction")->trigger();
  ScratchFolder other;
  other.WritePicture("flame.jpg", FlameImage());
  BrowseTo(other);
  // At once, while the first check still ends the pictures it had under way.
  MenuAction(dialog, "checkAllAction")->trigger();
  WaitForTheCheck();
  EXPECT_EQ(dialog.ListedNames(), std::vector<std::string>{"flame.jpg"});
  EXPECT_EQ(List()->topLevelItem(0)->text(1), QStringLiteral("有火"));
  // The progress counts only the second check; a total that still held the first folder would be
  // 43 or more.
  EXPECT_EQ(dialog.checkProgress().total, 1u);
  EXPECT_TRUE(dialog.StatusLineText().startsWith(QStringLiteral("全部检查：1 张图片，有火 1 张")))
      << dialog.StatusLineText().toStdString();
}

TEST_F(WindowTest, CommandsAndBrowsingGoOnWhileTheCheckRuns) {
  folder.WritePicture("flame.jpg", FlameImage());
  dialog.Start(folder.path());
  MenuAction(dialog, "checkAllAction")->trigger();
  // Down goes from no entry to a.jpg and End on to flame.jpg, the last name, so the combined
  // command below works on the flame.
  QTest::keyClick(List(), Qt::Key_Down);
  QTest::keyClick(List(), Qt::Key_End);
  Button("IDC_COMBINED_RECOG")->click();
  WaitForTheCheck();
  EXPECT_EQ(Shown(), "flame.jpg");
  // The command's result has the first line and the check's summary the second, so neither
  // overwrites the other, whichever ends first.
  const QStringList lines = dialog.StatusLineText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2) << dialog.StatusLineText().toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("综合识别：")));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("全部检查：4 张图片，有火 1 张")));
  EXPECT_EQ(MessageTexts(), std::vector<QString>{QStringLiteral("当前图像中存在有火")});
}

// --- What the list takes ---

TEST_F(WindowTest, TheListTakesJpegAndPngFilesAndShowsHiddenOnesOnRequest) {
  // The ending is matched without regard to case, so d.JPEG is listed.
  folder.WritePicture("d.JPEG", SolidImage(5, 5, Qt::red));
  folder.WritePicture("e.png", SolidImage(5, 5, Qt::red));
  folder.WritePicture(".hidden.jpg", SolidImage(5, 5, Qt::red));
  folder.MakeFolder("album.jpg");
  // A link whose target does not exist. Like the folder album.jpg it has a fitting name but no
  // picture file behind it, and both are missing from the expected lists.
  std::filesystem::create_symlink("nowhere", std::filesystem::path(folder.path()) / "gone.jpg");
  BrowseTo(folder);
  EXPECT_EQ(dialog.ListedNames(),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.JPEG", "e.png"}));
  MenuAction(dialog, "showHiddenAction")->trigger();
  // The hidden file comes first because "." is a smaller byte than "a".
  EXPECT_EQ(dialog.ListedNames(), (std::vector<std::string>{".hidden.jpg", "a.jpg", "b.jpg",
                                                            "c.jpg", "d.JPEG", "e.png"}));
  RecordingDialog next;  // remembered
  EXPECT_TRUE(MenuAction(next.dialog, "showHiddenAction")->isChecked());
  MenuAction(dialog, "showHiddenAction")->trigger();
  EXPECT_EQ(dialog.ListedNames().size(), 5u);
}

TEST_F(WindowTest, ATypedPathToAPictureListsItsFolderAndOpensItSpacesAroundIt) {
  Edit()->setFocus();
  // Two spaces before the path and one after it. They must not reach the file system, and
  // afterwards the box holds the bare folder and no longer the file's path.
  Edit()->setText(QStringLiteral("  ") + Decoded(folder.path() + "/c.jpg") + QStringLiteral(" "));
  QTest::keyClick(Edit(), Qt::Key_Return);
  EXPECT_EQ(OpenedWidth(), 13);
  EXPECT_EQ(dialog.ListedNames().size(), 3u);
  EXPECT_EQ(NameOf(List()->currentItem()), "c.jpg");
  EXPECT_EQ(Edit()->text(), Decoded(folder.path()));

  Edit()->setText(QStringLiteral(" ") + Decoded(folder.path()) + QStringLiteral("  "));
  QTest::keyClick(Edit(), Qt::Key_Return);
  EXPECT_EQ(Edit()->text(), Decoded(folder.path()));
  EXPECT_TRUE(messages.empty());
}

// Builds the URL from its encoded bytes, so escapes that are not valid UTF-8 survive. The caller
// owns the returned object.
QMimeData* DropOf(const QByteArray& encodedUrl) {
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromEncoded(encodedUrl)});
  return data;
}

// Plays a drop in the window system's order: the enter event first, and the drop only if the enter
// was accepted. The result is false if either was refused. The events are sent synchronously and
// data stays the caller's.
bool Drop(QWidget* target, QMimeData* data) {
  const QPoint point(400, 420);
  QDragEnterEvent enter(point, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) {
    return false;
  }
  QDropEvent drop(QPointF(point), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// Escapes the path byte by byte and keeps only "/" as it is: a space becomes %20 and the byte E9
// becomes %E9.
QByteArray FileUrl(const std::string& path) {
  return QByteArray("file://") + QByteArray::fromStdString(path).toPercentEncoding("/");
}

TEST_F(WindowTest, ADroppedNameThatIsNotUtf8OpensAndADroppedNonPictureLeavesThePicture) {
  ScratchFolder other;
  // A hex escape takes in every hex digit that follows it. Here the space and the dot end the two
  // escapes, so a letter from a to f must not be put directly after them.
  const std::string name = "caf\xE9 \xFF.jpg";  // Latin-1 and a stray byte
  other.WritePicture(name, SolidImage(17, 4, Qt::red));
  std::unique_ptr<QMimeData> picture(DropOf(FileUrl(other.path() + "/" + name)));
  ASSERT_TRUE(Drop(&dialog, picture.get()));
  EXPECT_EQ(OpenedWidth(), 17);
  EXPECT_EQ(dialog.session().imageName(), name);
  EXPECT_EQ(NameOf(List()->currentItem()), name);
  ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();

  other.WriteFile("notes.txt", "some words");
  // One file that exists but holds no picture, and one that does not exist. In both cases the drop
  // itself is accepted, and the refusal shows only in the status line.
  for (const char* dropped : {"notes.txt", "missing.jpg"}) {
    SCOPED_TRACE(dropped);
    std::unique_ptr<QMimeData> text(DropOf(FileUrl(other.path() + "/" + dropped)));
    EXPECT_TRUE(Drop(&dialog, text.get()));
    EXPECT_EQ(OpenedWidth(), 17) << "the picture shown stays";
    EXPECT_EQ(dialog.session().imageName(), name);
    EXPECT_TRUE(dialog.StatusLineText().startsWith(
        QStringLiteral("“%1”未打开：").arg(QString::fromLatin1(dropped))))
        << dialog.StatusLineText().toStdString();
    EXPECT_TRUE(dialog.StatusLineText().endsWith(QStringLiteral("；当前图像未改变")));
  }
  // The loop ended with missing.jpg, so the line now speaks of that file; the order of the two
  // names matters here.
  EXPECT_TRUE(dialog.StatusLineText().contains(QStringLiteral("找不到文件")));
  EXPECT_TRUE(messages.empty());
}

// --- The folder that changes under the list ---

TEST_F(WindowTest, TheListFollowsARenamedFolderSaysWhenItIsGoneAndListsItWhenMadeAgain) {
  ScratchFolder parent;
  // The folder lies inside another scratch folder, so that it can be renamed, deleted and made
  // again and is still cleaned up with its parent.
  const std::filesystem::path photos = std::filesystem::path(parent.path()) / "photos";
  std::filesystem::create_directory(photos);
  std::filesystem::copy_file(std::filesystem::path(folder.path()) / "a.jpg", photos / "a.jpg");
  BrowseTo(folder);
  dialog.OpenPath(photos.string());
  ASSERT_EQ(dialog.ListedNames(), std::vector<std::string>{"a.jpg"});

  const std::filesystem::path renamed = std::filesystem::path(parent.path()) / "renamed";
  std::filesystem::rename(photos, renamed);
  // The rename is noticed through events, some time after it happened, so the test waits up to 5
  // seconds for the box to show the new path.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Edit()->text() == Decoded(renamed.string()); }, 5000))
      << Edit()->text().toStdString();
  EXPECT_EQ(dialog.StatusLineText(),
            QStringLiteral("文件夹已改名为“%1”").arg(Decoded(renamed.string())));
  // Adding a file under the new name shows that the watch moved along with the folder: the list
  // grows from one name to two without any command.
  std::filesystem::copy_file(std::filesystem::path(folder.path()) / "b.jpg", renamed / "b.jpg");
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ListedNames().size() == 2; }, 5000))
      << "the renamed folder is watched";

  std::filesystem::remove_all(renamed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ListedNames().empty(); }, 5000));
  EXPECT_EQ(dialog.StatusLineText(),
            QStringLiteral("文件夹“%1”已不存在").arg(Decoded(renamed.string())));

  std::filesystem::create_directory(renamed);
  // A name that the deleted folder never held, so the list must have been read afresh and not
  // brought back from before.
  std::filesystem::copy_file(std::filesystem::path(folder.path()) / "c.jpg", renamed / "c.jpg");
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ListedNames().size() == 1; }, 5000));
  EXPECT_EQ(dialog.ListedNames(), std::vector<std::string>{"c.jpg"});
  EXPECT_TRUE(messages.empty());
}

// --- The context menu's settings, the tooltips and the help page ---

TEST_F(WindowTest, TheContextMenuKeepsTheLastEightFoldersMostRecentFirst) {
  auto* menu = dialog.findChild<QMenu*>(QStringLiteral("recentMenu"));
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->isEnabled()) << "no folder listed yet";
  // Held by pointer because a scratch folder cannot be copied. All of them must live to the end,
  // since their paths are compared and one is opened again.
  std::vector<std::unique_ptr<ScratchFolder>> folders;
  for (int i = 0; i < 10; ++i) {
    folders.push_back(std::make_unique<ScratchFolder>());
    BrowseTo(*folders.back());
  }
  BrowseTo(*folders[4]);  // again: to the front, once
  auto* recent = dialog.findChild<QMenu*>(QStringLiteral("recentMenu"));
  ASSERT_NE(recent, nullptr);
  // Emitted by hand so that the menus are brought up to date as if the context menu were opening,
  // without showing a menu that would block.
  emit dialog.findChild<QMenu*>(QStringLiteral("systemMenu"))->aboutToShow();
  EXPECT_TRUE(recent->isEnabled());
  const QList<QAction*> entries = recent->actions();
  ASSERT_EQ(entries.size(), 8);
  // Folders 0 to 9 were opened in turn and then 4 again, which gives 4, 9, 8, 7, 6, 5, 3, 2.
  // Folders 1 and 0 fall off the end, and 4 does not appear a second time.
  const std::vector<int> expected = {4, 9, 8, 7, 6, 5, 3, 2};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[static_cast<int>(i)]->data().toByteArray().toStdString(),
              folders[static_cast<std::size_t>(expected[i])]->path())
        << i;
  }
  // The folder was empty until now. The new picture gives the last entry, folder 2, a visible
  // effect when it is chosen.
  folders[2]->WritePicture("z.jpg", SolidImage(3, 3, Qt::red));
  entries.back()->trigger();
  EXPECT_EQ(dialog.ListedNames(), std::vector<std::string>{"z.jpg"});
  EXPECT_EQ(Edit()->text(), Decoded(folders[2]->path()));
}

TEST_F(WindowTest, EveryButtonSaysInOneLineWhatItDoes) {
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
    EXPECT_FALSE(button->toolTip().contains(QLatin1Char('\n')));
  }
}

TEST_F(WindowTest, F1ShowsAHelpPageOnTheButtonsKeysResultViewDropsAndTheCheck) {
  // The help page comes through the same message sink as the notices, so it is recorded here and
  // no box opens to block the test.
  QTest::keyClick(&dialog, Qt::Key_F1);
  ASSERT_EQ(messages.size(), 1u);
  const QString& help = messages[0].text;
  for (const char* part :
       {"“膨胀”", "“腐蚀”", "“颜色识别”", "“边缘检测”", "“形状识别”", "“综合识别”", "按键",
        "Ctrl+Enter", "结果视图", "Ctrl+W", "拖放", "全部检查", "resultStore"}) {
    EXPECT_TRUE(help.contains(QString::fromUtf8(part))) << part;
  }
}

// --- Names as they are spelt ---

TEST(PlainText, ANameThatLooksLikeMarkupShowsAsTextInEveryPlace) {
  testing::ClearSettings();
  ScratchFolder folder;
  folder.WriteFile(kMarkupName, "no picture");
  folder.WriteFile("a[*]b.jpg", "no picture");
  CTarquelDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Starts at a value other than the expected one, so the check below passes only if the watcher
  // really saw a box.
  Qt::TextFormat format = Qt::AutoText;
  QString text;
  ModalWatcher watcher([&](QDialog& box) {
    auto* messageBox = qobject_cast<QMessageBox*>(&box);
    ASSERT_NE(messageBox, nullptr);
    format = messageBox->textFormat();
    text = messageBox->text();
  });
  dialog.OpenPath(folder.path() + "/" + kMarkupName);  // it does not decode: a box says so
  EXPECT_EQ(watcher.shown(), 1);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_TRUE(text.contains(QString::fromStdString(kMarkupName))) << text.toStdString();
  // Asks the platform window for its title, since the widget's windowTitle() returns the string as
  // it was set, before Qt handles "[*]".
  EXPECT_EQ(dialog.windowHandle()->title(),
            QString::fromStdString(kMarkupName) + QStringLiteral(" - Tarquel"));

  // The list's tooltip of a name too long for its column.
  auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("IDC_IMAGE_LIST"));
  QTreeWidgetItem* item = list->currentItem();
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->toolTip(0), QString::fromStdString(kMarkupName));
  const QPoint at = list->visualItemRect(item).center();
  // A tooltip event is sent by hand, with the position in the viewport and the same point on the
  // screen, so the test needs no resting mouse pointer.
  QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &help);
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
  // Escaped: shown as the characters of the name, no headline, no picture loaded.
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;h1 style=\"color:red\"&gt;")))
      << QToolTip::text().toStdString();
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;img src=x.png&gt;")));
  QToolTip::hideText();

  // A title keeps "[*]", which Qt would take for the modified mark.
  dialog.OpenPath(folder.path() + "/a[*]b.jpg");
  EXPECT_EQ(watcher.shown(), 2);
  EXPECT_EQ(dialog.windowHandle()->title(), QStringLiteral("a[*]b.jpg - Tarquel"));

  // Controls in a name do not break the line it is shown in.
  const std::string forged = "a\nb\u202Egpj.exe";
  folder.WriteFile(forged, "x");
  dialog.OpenDroppedPath(folder.path() + "/" + forged);
  EXPECT_FALSE(dialog.StatusLineText().contains(QLatin1Char('\n')));
  EXPECT_TRUE(dialog.StatusLineText().contains(QStringLiteral("a\uFFFDb\uFFFDgpj.exe")))
      << dialog.StatusLineText().toStdString();
  testing::ClearSettings();
}

}  // namespace
}  // namespace tarquel
