// The desktop tool as a Linux user drives it: the keyboard in the list and the edit box, the
// default button, paths from the command line and from drops, the remembered folder, a
// folder that changes under the list, long names, the kind of window, the wait cursor while
// a picture opens and the message boxes.

#include <string>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "platform/FileFinder.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/TarquelDlg.h"

namespace tarquel {
namespace {

using testing::ModalWatcher;
using testing::RecordingDialog;
using testing::ScratchFolder;
using testing::SolidImage;

// Turns the bytes of a file name into text the way Qt itself does, so that the result can be typed
// into the edit box or compared with what the window shows.
QString Decoded(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// A shown dialog on a folder of three pictures of different widths, none opened yet.
class DesktopTest : public ::testing::Test, public RecordingDialog {
 protected:
  void SetUp() override {
    testing::ClearSettings();
    // The widths 11, 12 and 13 stand for the names: a test asks OpenedWidth() and knows from the
    // number which file was opened.
    folder.WritePicture("a.jpg", SolidImage(11, 4, Qt::red));
    folder.WritePicture("b.jpg", SolidImage(12, 4, Qt::green));
    folder.WritePicture("c.jpg", SolidImage(13, 4, Qt::blue));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Counts the ends of the dialog. A QDialog can take Enter as its default button's click, so
    // the key tests expect this count to stay 0.
    finished = std::make_unique<QSignalSpy>(&dialog, &QDialog::finished);
  }
  void TearDown() override { testing::ClearSettings(); }

  // Gives -1 while the session holds no image. That differs from the 0 which the wait cursor test
  // expects after a file that cannot be decoded.
  int OpenedWidth() { return dialog.session().image() != nullptr ? dialog.session().width() : -1; }
  std::string CurrentName() {
    // Reads the name's bytes from the item's data and not its display text, so the result can be
    // compared with ListedNames(). It is empty when no item is current.
    QTreeWidgetItem* item = List()->currentItem();
    return item != nullptr ? item->data(0, Qt::UserRole).toByteArray().toStdString() : "";
  }
  // Types as a user would, key by key, after emptying the box. The text is not acted on until the
  // test sends Enter itself.
  void TypeFolder(const QString& text) {
    Edit()->setFocus();
    Edit()->clear();
    QTest::keyClicks(Edit(), text);
  }

  ScratchFolder folder;
  std::unique_ptr<QSignalSpy> finished;
};

// --- Keyboard ---

struct KeyRow {
  const char* name;
  Qt::Key key;
  // The keypad's Enter is a key code of its own and carries the keypad modifier, so it needs a
  // separate row from Return.
  Qt::KeyboardModifiers modifiers;
};

TEST_F(DesktopTest, EnterOrSpaceOnAListItemOpensItAsADoubleClickDoes) {
  const KeyRow rows[] = {{"Return", Qt::Key_Return, Qt::NoModifier},
                         {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
                         {"Space", Qt::Key_Space, Qt::NoModifier}};
  BrowseTo(folder);
  ASSERT_EQ(dialog.ListedNames().size(), 3u);
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(row.name);
    List()->setFocus();
    List()->setCurrentItem(List()->topLevelItem(0));
    QTest::keyClick(List(), Qt::Key_Down);  // the second name, whichever it is
    const std::string chosen = CurrentName();
    ASSERT_EQ(chosen, dialog.ListedNames()[1]);
    QTest::keyClick(List(), row.key, row.modifiers);

    // The expected width follows from the name that Down reached, so the test does not depend on
    // the list's order: if the second name is b.jpg, 12 is expected.
    EXPECT_EQ(OpenedWidth(), chosen == "a.jpg" ? 11 : chosen == "b.jpg" ? 12 : 13);
    EXPECT_EQ(finished->count(), 0) << "the key ended the tool";
    EXPECT_TRUE(dialog.isVisible());
    // Drops the opened picture before the next key. All rows choose the same second name, so
    // without this a key that did nothing would still find the right width.
    dialog.session().SetPicture(Picture::Failed("reset"));
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(DesktopTest, EnterInAnEmptyListNeitherOpensNorEnds) {
  // No folder has been browsed to here, so the list has no item that Enter could open.
  List()->setFocus();
  QTest::keyClick(List(), Qt::Key_Return);
  EXPECT_EQ(dialog.session().image(), nullptr);
  EXPECT_EQ(finished->count(), 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(DesktopTest, EnterInTheFolderBoxListsTheTypedFolderAndRemembersIt) {
  TypeFolder(Decoded(folder.path()));
  QTest::keyClick(Edit(), Qt::Key_Return);

  EXPECT_EQ(finished->count(), 0);
  EXPECT_EQ(pickerCalls, 0);
  // Compared with what the finder returns for the same folder, so the test fixes that the two
  // agree in names and order without spelling out either.
  EXPECT_EQ(dialog.ListedNames(), FindPictureNames(folder.path()));
  EXPECT_EQ(dialog.session().folder(), folder.path());
  // Read back through a separate QSettings object, as another run of the tool would do, and as
  // bytes, so that no text conversion comes into the comparison.
  EXPECT_EQ(QSettings(QStringLiteral("Tarquel"), QStringLiteral("Tarquel"))
                .value(QStringLiteral("lastFolder"))
                .toByteArray()
                .toStdString(),
            folder.path());
  EXPECT_TRUE(messages.empty());
}

TEST_F(DesktopTest, EnterInTheFolderBoxExpandsTheHomeFolder) {
  const QByteArray home = qgetenv("HOME");
  // Points HOME at the scratch folder so that "~" has a known meaning with three pictures in it.
  // The real value goes back right after the key, because other tests in this process ask for the
  // home folder too.
  qputenv("HOME", QByteArray::fromStdString(folder.path()));
  TypeFolder(QStringLiteral("~"));
  QTest::keyClick(Edit(), Qt::Key_Enter, Qt::KeypadModifier);
  qputenv("HOME", home);

  EXPECT_EQ(dialog.ListedNames().size(), 3u);
  // The box must show the expanded path and no longer the "~" that was typed.
  EXPECT_EQ(Edit()->text(), QDir(Decoded(folder.path())).path());
  EXPECT_TRUE(messages.empty());
}

// A path to a picture opens it instead (WindowTest).
TEST_F(DesktopTest, APathThatIsNotAFolderIsReportedInTheDialogsBoxAndChangesNothing) {
  folder.WriteFile("notes.txt", "not a picture");
  BrowseTo(folder);
  const std::vector<std::string> listed = dialog.ListedNames();
  // One path exists but is no picture, the other does not exist at all. Both must give the same
  // message.
  const std::string paths[] = {folder.path() + "/notes.txt", folder.path() + "/missing"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // Each path must produce exactly one message of its own, so those of the previous row are
    // removed first.
    messages.clear();
    TypeFolder(Decoded(path));
    QTest::keyClick(Edit(), Qt::Key_Return);

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].owner, MessageOwner::Dialog);
    EXPECT_EQ(messages[0].text, QStringLiteral("“%1”不是文件夹").arg(Decoded(path)));
    // The folder browsed to before the mistake must still be listed and still be the session's.
    EXPECT_EQ(dialog.ListedNames(), listed);
    EXPECT_EQ(dialog.session().folder(), folder.path());
    EXPECT_EQ(finished->count(), 0);
  }
}

TEST_F(DesktopTest, OnlyAFocusedButtonIsDrawnAsTheDefault) {
  BrowseTo(folder);
  struct FocusRow {
    const char* name;
    const char* buttonWithFocus;  // nullptr: a control that is not a button
  };
  // The rows alternate between buttons and other controls, so every step after the first checks
  // that a default mark appears with the focus or disappears when the focus leaves.
  const FocusRow rows[] = {{"IDC_IMAGE_LIST", nullptr},
                           {"IDC_BROWSE", "IDC_BROWSE"},
                           {"IDC_FOLDER_EDIT", nullptr},
                           {"IDC_DILATE", "IDC_DILATE"},
                           {"IDC_IMAGE_LIST", nullptr}};
  for (const FocusRow& row : rows) {
    SCOPED_TRACE(row.name);
    Control(row.name)->setFocus(Qt::TabFocusReason);
    // Without the focus the loop below would prove nothing, so a control that did not get it stops
    // the test here.
    ASSERT_TRUE(Control(row.name)->hasFocus());
    // Looks at all the buttons and not just the focused one: a mark left behind on the previous
    // button fails as well.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      const bool expected = row.buttonWithFocus != nullptr &&
                            button->objectName() == QLatin1String(row.buttonWithFocus);
      EXPECT_EQ(button->isDefault(), expected) << button->objectName().toStdString();
    }
  }
}

// --- Paths from the command line and from drops ---

TEST_F(DesktopTest, AFilePathListsItsFolderSelectsTheFileAndOpensIt) {
  dialog.OpenPath(folder.path() + "/c.jpg");
  EXPECT_EQ(dialog.ListedNames(), FindPictureNames(folder.path()));
  EXPECT_EQ(Edit()->text(), Decoded(folder.path()));
  // The current item and the selection are separate states in a tree widget, so both are checked.
  EXPECT_EQ(CurrentName(), "c.jpg");
  ASSERT_EQ(List()->selectedItems().size(), 1);
  EXPECT_EQ(List()->selectedItems()[0]->text(0), QStringLiteral("c.jpg"));
  EXPECT_EQ(OpenedWidth(), 13);
  EXPECT_TRUE(messages.empty());
}

TEST_F(DesktopTest, ARelativePathIsTakenFromTheWorkingFolderAndShownInFull) {
  const QString working = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Decoded(folder.path())));
  dialog.OpenPath("./b.jpg");
  // The working folder belongs to the whole process, so it is put back before the checks. OpenPath
  // must therefore have resolved "./b.jpg" by the time it returns.
  QDir::setCurrent(working);

  EXPECT_EQ(Edit()->text(), Decoded(folder.path()));
  // The session's folder keeps the final "/" that remains when "b.jpg" is cut off the full path,
  // while the edit box shows the same folder without it.
  EXPECT_EQ(dialog.session().folder(), folder.path() + "/");
  EXPECT_EQ(OpenedWidth(), 12);
  dialog.OpenPath(folder.path() + "/");
  EXPECT_EQ(Edit()->text(), Decoded(folder.path())) << "a folder's final \"/\" is dropped";
  EXPECT_TRUE(messages.empty());
}

TEST_F(DesktopTest, AFolderPathIsListedAndAPictureTheListLeavesOutStillOpens) {
  dialog.OpenPath(folder.path());
  EXPECT_EQ(dialog.ListedNames().size(), 3u);
  EXPECT_EQ(dialog.session().image(), nullptr);

  // A PNG, added after the folder was listed. Its width of 21 is shared with none of the fixture's
  // pictures, so it cannot be mistaken for one of them.
  folder.WritePicture("wide.png", SolidImage(21, 4, Qt::red));
  dialog.OpenPath(folder.path() + "/wide.png");
  EXPECT_EQ(OpenedWidth(), 21);
  EXPECT_TRUE(messages.empty());
}

TEST_F(DesktopTest, AMissingFileIsReportedWithTheDecodersReason) {
  dialog.OpenPath(folder.path() + "/gone.jpg");
  ASSERT_EQ(messages.size(), 1u);
  // The message names the full path, and the reason follows the colon.
  EXPECT_EQ(messages[0].text,
            QStringLiteral("无法打开图像“%1/gone.jpg”：找不到文件").arg(Decoded(folder.path())));
}

// The caller owns the result and must keep it until the drag is over, since the drag and drop
// events only point to it. The callers hold it in a unique_ptr.
QMimeData* UrlsOf(const std::vector<QString>& urls) {
  auto* data = new QMimeData;
  QList<QUrl> list;
  for (const QString& url : urls) {
    list.append(QUrl(url));
  }
  data->setUrls(list);
  return data;
}

// Drags data onto target at point and drops it; returns whether the drag was accepted.
bool DragAndDrop(QWidget* target, QPoint point, QMimeData* data) {
  QDragEnterEvent enter(point, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  // The enter event has to come first, as in a real drag: Qt hands the drop to the widget that
  // accepted the enter. When nobody accepts, no drop is sent.
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) {
    return false;
  }
  QDropEvent drop(QPointF(point), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

TEST_F(DesktopTest, AFileDroppedOnTheWindowOrTheEditBoxOpensAsFromTheCommandLine) {
  const QString file = QUrl::fromLocalFile(Decoded(folder.path() + "/b.jpg")).toString();
  struct DropRow {
    const char* name;
    QWidget* target;
    QPoint point;
  };
  // Each point is in the coordinates of its own target. The edit box has a row to itself because a
  // line edit would by default take a dropped URL as text.
  const DropRow rows[] = {{"the window", &dialog, QPoint(400, 420)},
                          {"the edit box", Edit(), QPoint(10, 10)}};
  for (const DropRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Both rows drop the same file, so the picture from the first is discarded; otherwise the
    // second row could pass without opening anything.
    dialog.session().SetPicture(Picture::Failed("reset"));
    std::unique_ptr<QMimeData> data(UrlsOf({file}));
    EXPECT_TRUE(DragAndDrop(row.target, row.point, data.get()));
    EXPECT_EQ(OpenedWidth(), 12);
    EXPECT_EQ(CurrentName(), "b.jpg");
    EXPECT_EQ(Edit()->text(), Decoded(folder.path())) << "the drop went into the edit box as text";
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(DesktopTest, AFolderDropListsItAndADropWithoutALocalPathIsRefused) {
  // The web address comes first on purpose: the drop must pass over it and use the local folder
  // behind it.
  std::unique_ptr<QMimeData> folderDrop(
      UrlsOf({QStringLiteral("https://example.org/x.jpg"),
              QUrl::fromLocalFile(Decoded(folder.path())).toString()}));
  EXPECT_TRUE(DragAndDrop(&dialog, QPoint(400, 420), folderDrop.get()));
  EXPECT_EQ(dialog.ListedNames().size(), 3u);

  // The same web address alone leaves nothing local to open, so the drag must be refused, and so
  // must plain text.
  std::unique_ptr<QMimeData> remote(UrlsOf({QStringLiteral("https://example.org/x.jpg")}));
  EXPECT_FALSE(DragAndDrop(&dialog, QPoint(400, 420), remote.get()));
  auto text = std::make_unique<QMimeData>();
  text->setText(QStringLiteral("some words"));
  EXPECT_FALSE(DragAndDrop(&dialog, QPoint(400, 420), text.get()));
  EXPECT_TRUE(messages.empty());
}

// --- The remembered folder and the folder that changes ---

TEST_F(DesktopTest, ThePickerStartsInTheLastFolderListedByAnyWindow) {
  // Each call makes a new window, so the folder it reports cannot come from that window's own
  // past; it has to come from the remembered setting.
  auto pickerStart = [] {
    CTarquelDlg fresh;
    QString start;
    // The watcher is in place before the click because the picker is shown during it. By the time
    // click() returns, start has been filled in.
    ModalWatcher watcher([&](QDialog& picker) {
      if (auto* fileDialog = qobject_cast<QFileDialog*>(&picker)) {
        start = fileDialog->directory().absolutePath();
      }
    });
    fresh.findChild<QPushButton*>(QStringLiteral("IDC_BROWSE"))->click();
    EXPECT_EQ(watcher.shown(), 1);
    return start;
  };
  EXPECT_EQ(pickerStart(), QDir::home().absolutePath()) << "nothing listed yet";
  // Listed in the fixture's window, while the picker is opened from another one.
  TypeFolder(Decoded(folder.path()));
  QTest::keyClick(Edit(), Qt::Key_Return);
  EXPECT_EQ(pickerStart(), QDir(Decoded(folder.path())).absolutePath());
}

TEST_F(DesktopTest, TheListFollowsTheFoldersJpegFilesAndKeepsTheSelection) {
  BrowseTo(folder);
  List()->setCurrentItem(List()->topLevelItem(1));
  const std::string selected = CurrentName();

  folder.WritePicture("d.jpg", SolidImage(3, 3, Qt::red));
  // Nothing asks for a refresh, so the list must notice the new file by itself. The wait runs the
  // event loop for up to five seconds to let that happen.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ListedNames().size() == 4; }, 5000));
  EXPECT_EQ(dialog.ListedNames(), FindPictureNames(folder.path()));
  // The selection is compared by name because a row number can change when a file is added.
  EXPECT_EQ(CurrentName(), selected);
  ASSERT_EQ(List()->selectedItems().size(), 1);
  EXPECT_EQ(List()->selectedItems()[0]->data(0, Qt::UserRole).toByteArray().toStdString(),
            selected);

  // Removes a file other than the selected one, so the selection has to survive this change too.
  std::filesystem::remove(std::filesystem::path(folder.path()) / "d.jpg");
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ListedNames().size() == 3; }, 5000));
  EXPECT_EQ(CurrentName(), selected);
  EXPECT_TRUE(messages.empty());
}

// --- The list, the window, the wait cursor and the message boxes ---

TEST_F(DesktopTest, ALongNameShowsInFullAsATooltipAndAShortOneHasNone) {
  // 60 letters and a tail of 37 characters make 97, too wide for the column but well within the
  // 255 bytes a Linux file name may have.
  const std::string longName = std::string(60, 'x') + " a very long name of a photograph.jpg";
  folder.WriteFile(longName, "");
  BrowseTo(folder);
  for (int i = 0; i < List()->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = List()->topLevelItem(i);
    const bool isLong = item->text(0) == QString::fromStdString(longName);
    // A name that fits must have an empty tooltip, so the fixture's three short names are checked
    // in the same loop.
    EXPECT_EQ(item->toolTip(0), isLong ? item->text(0) : QString()) << item->text(0).toStdString();
  }
}

TEST(DesktopWindow, IsATopLevelWindowOfItsOwnWithoutAMaximiseBox) {
  CTarquelDlg dialog;
  EXPECT_EQ(dialog.parentWidget(), nullptr);
  EXPECT_EQ(dialog.windowType(), Qt::Window) << "a dialog would get a hidden owner window";
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(dialog.isModal());
  // Equal minimum and maximum sizes mean that the user cannot resize the window.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_TRUE(dialog.acceptDrops());
}

TEST_F(DesktopTest, OpeningShowsTheWaitCursorWhileThePictureDecodesAndOnlyThen) {
  BrowseTo(folder);
  std::vector<int> shapesDuringOpen;
  // Stands in for the opener to look at the cursor at the moment of decoding, then opens the
  // picture through the session as usual. It records -1 if no override cursor is set.
  dialog.SetPictureOpener([&](AnalysisSession& session, const std::string& name) {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    shapesDuringOpen.push_back(cursor != nullptr ? cursor->shape() : -1);
    return session.OpenImage(name);
  });
  // Makes sure that no override cursor was left by earlier code, which would make the recorded
  // shapes meaningless.
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  Open("a.jpg");
  // The second open fails, so the cursor must also be restored on the way out of an error.
  folder.WriteFile("broken.jpg", "no picture");
  dialog.OpenPath(folder.path() + "/broken.jpg");

  // One entry for each open, the good one and the broken one.
  EXPECT_EQ(shapesDuringOpen, (std::vector<int>{Qt::WaitCursor, Qt::WaitCursor}));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor outlived the open";
  EXPECT_EQ(OpenedWidth(), 0);
  EXPECT_EQ(messages.size(), 1u) << "the broken file is reported";
}

TEST(DesktopWindow, MessageBoxesAreWideEnoughForTheirTitleAndSayOkInChinese) {
  // The button's Chinese text comes from Qt's own translations, so without them the last check
  // could not pass.
  ASSERT_TRUE(testing::QtTranslationsInstalled());
  CTarquelDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  int width = 0;
  QString okText;
  ModalWatcher watcher([&](QDialog& box) {
    auto* messageBox = qobject_cast<QMessageBox*>(&box);
    // A fatal assertion inside the lambda leaves just the lambda. The width then stays 0 and the
    // check after the click fails too.
    ASSERT_NE(messageBox, nullptr);
    width = messageBox->width();
    okText = messageBox->button(QMessageBox::Ok)->text();
  });
  // This window has no message sink and no picture, so the command brings up a real message box
  // for the watcher to measure.
  dialog.findChild<QPushButton*>(QStringLiteral("IDC_DILATE"))->click();  // "没有选择图像"

  EXPECT_EQ(watcher.shown(), 1);
  EXPECT_GE(width, kMinimumMessageBoxWidth);
  EXPECT_EQ(okText, QStringLiteral("确定"));
}

}  // namespace
}  // namespace tarquel
