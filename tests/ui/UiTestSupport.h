#pragma once
// What the window tests share: the Qt application (offscreen), pictures written to a scratch
// folder, a recorder for the dialog's message boxes, a watcher that closes modal dialogs the
// code under test opens, and pixel comparisons that name the first mismatch.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QObject>
#include <QPalette>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "ui/TarquelDlg.h"

namespace tarquel::testing {

// Whether the test program's application loaded Qt's Chinese translations, as the tool does.
bool QtTranslationsInstalled();
// Forgets what the tool remembered (the last folder); every test program keeps its settings in
// a scratch folder, never the user's.
void ClearSettings();

// The flame colour (255, 230, 150): red 255, green above 200, blue between 100 and 200.
inline const QColor kFlameColour(255, 230, 150);

// A picture of width x height whose pixel (x, y) is colour(x, y), opaque.
QImage MakeImage(int width, int height, const std::function<QColor(int x, int y)>& colour);
inline QImage SolidImage(int width, int height, QColor colour) {
  return MakeImage(width, height, [colour](int, int) { return colour; });
}
// A flame on black: a filled trapezoid in kFlameColour, 12 pixels wide at its tip (row 12)
// and 104 at its base (row 86) in a 120 x 90 picture. Its outline has the flame layout and
// its colour counts as fire.
QImage FlameImage();

// A scratch folder, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  // The folder as the file system's bytes, as the folder picker returns it.
  std::string path() const;
  // Writes image as PNG under the raw file name bytes; the decoder goes by content, so the
  // name may end in ".jpg". Returns the full path.
  std::filesystem::path WritePicture(const std::string& name, const QImage& image) const;
  // Writes bytes as a file of that name.
  std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) const;
  void MakeFolder(const std::string& name) const;

 private:
  QTemporaryDir folder_;
};

struct RecordedMessage {
  MessageOwner owner;
  QString title;
  QString text;
};

// A dialog whose message boxes are recorded and whose folder picker returns pickedFolder.
class RecordingDialog {
 public:
  RecordingDialog() {
    dialog.SetMessageSink([this](MessageOwner owner, const QString& title, const QString& text) {
      messages.push_back(RecordedMessage{owner, title, text});
    });
    dialog.SetFolderPicker([this](QWidget* owner) {
      ++pickerCalls;
      EXPECT_EQ(owner, &dialog);
      return pickedFolder;
    });
  }

  QWidget* Control(const char* name) {
    QWidget* control = dialog.findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QPushButton* Button(const char* name) { return qobject_cast<QPushButton*>(Control(name)); }
  QTreeWidget* List() { return qobject_cast<QTreeWidget*>(Control("IDC_IMAGE_LIST")); }
  QLineEdit* Edit() { return qobject_cast<QLineEdit*>(Control("IDC_FOLDER_EDIT")); }

  void BrowseTo(const ScratchFolder& folder) {
    pickedFolder = folder.path();
    Button("IDC_BROWSE")->click();
  }
  // Opens a listed name the way a double-click does, without moving the focus or the
  // selection, so that the rest of the window paints as before.
  void Open(const std::string& name) {
    const std::vector<std::string> names = dialog.ListedNames();
    const auto listed = std::find(names.begin(), names.end(), name);
    ASSERT_NE(listed, names.end()) << name;
    dialog.OnImageListDblClk(static_cast<int>(listed - names.begin()));
  }
  unsigned Background() { return dialog.palette().color(QPalette::Window).rgb() & 0xFFFFFF; }
  std::vector<QString> MessageTexts() const {
    std::vector<QString> texts;
    for (const RecordedMessage& message : messages) {
      texts.push_back(message.text);
    }
    return texts;
  }

  CTarquelDlg dialog;
  std::vector<RecordedMessage> messages;
  std::optional<std::string> pickedFolder;
  int pickerCalls = 0;
};

// Closes every modal dialog as soon as it shows, after handing it to inspect, and counts
// them, so that code which runs a modal box can be tested without blocking.
class ModalWatcher : public QObject {
 public:
  explicit ModalWatcher(std::function<void(QDialog&)> inspect = {});
  ~ModalWatcher() override;
  int shown() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(QDialog&)> inspect_;
  int shown_ = 0;
};

// A double-click as the window system delivers it: press, release, double-click, release.
void DoubleClick(QWidget* widget, QPoint position);

// The widget as it is painted now, in ARGB32.
QImage Grab(QWidget& widget);

// Pixel (x, y) of image as an opaque colour value 0xRRGGBB.
inline unsigned RgbAt(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}

// Succeeds when actual and expected agree on every pixel of region (inside == true) or on
// every pixel outside it (inside == false); otherwise names the first pixel that differs.
::testing::AssertionResult SamePixels(const QImage& actual, const QImage& expected,
                                      const QRect& region, bool inside);
// Succeeds when every pixel of region has colour 0xRRGGBB.
::testing::AssertionResult AllPixelsAre(const QImage& image, const QRect& region, unsigned rgb);

}  // namespace tarquel::testing
