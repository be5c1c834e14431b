/*
 * Supplies the surroundings of the UI tests: the one QApplication, scratch files, synthetic
 * pictures, mouse input, closing of modal dialogs and pixel comparison. The application
 * environment registers itself during static initialisation, so GoogleTest sets it up before any
 * test creates a widget. Pictures flow from MakeImage through WritePicture to disk, and come back
 * from the dialog through Grab into SamePixels or AllPixelsAre, which name the first wrong pixel.
 */
#include "tests/ui/UiTestSupport.h"

#include <fstream>
#include <memory>

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "ui/Language.h"

namespace tarquel::testing {

namespace {

// One application for the whole test program, made before the first test and gone after the
// last, named as the tool names itself so that message box titles can be checked, speaking
// the tool's language, and keeping its settings in a scratch folder of its own.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Has to happen before the QApplication is constructed, since that is when Qt loads its
    // platform plugin. A value that is already set wins, so the tests can also be run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName(QStringLiteral("Tarquel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarquel"));
    translated_ = InstallChineseTranslations(*application_);
    settings_ = std::make_unique<QTemporaryDir>();
    // Affects QSettings objects created from now on, so it must run before a test creates a dialog
    // that could read settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
  }
  bool translated() const { return translated_; }
  void TearDown() override {
    // The application goes first, so that its settings folder is still there while it shuts down.
    application_.reset();
    settings_.reset();
  }

 private:
  // QApplication takes argc by reference and needs argc and argv for as long as it lives, so they
  // are members and not locals of SetUp.
  int argc_ = 1;
  // The 15 characters and the closing null fill the array exactly. It is writable because argv is
  // not const.
  char name_[16] = "tarquel_ui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<QTemporaryDir> settings_;
  bool translated_ = false;
};

// GoogleTest takes ownership and deletes the environment, so this pointer must not be deleted. The
// cast recovers the type, because the function returns the base class.
QtApplicationEnvironment* const kQtApplication = static_cast<QtApplicationEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment));

QString Hex(unsigned rgb) {
  // Pads to six digits, so that pure green reads 0x00ff00 and not 0xff00.
  return QStringLiteral("0x%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

}  // namespace

bool QtTranslationsInstalled() {
  return kQtApplication->translated();
}

void ClearSettings() {
  // These constructor arguments mean native format and user scope, the pair whose path SetUp
  // redirects, so it must be called after that.
  QSettings(QStringLiteral("Tarquel"), QStringLiteral("Tarquel")).clear();
}

QImage MakeImage(int width, int height, const std::function<QColor(int x, int y)>& colour) {
  // The constructor leaves the pixels uninitialised; the loops below set every one of them.
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.setPixelColor(x, y, colour(x, y));
    }
  }
  return image;
}

QImage FlameImage() {
  return MakeImage(120, 90, [](int x, int y) {
    if (y < 12 || y > 86) {
      return QColor(Qt::black);
    }
    // Widens evenly over the 74 rows from 12 to 86: the half width grows from 6 to 52, so the top
    // row covers x 54 to 65 and the bottom row x 8 to 111.
    const double halfWidth = 6 + (y - 12) / 74.0 * 46;
    return x >= 60 - halfWidth && x < 60 + halfWidth ? kFlameColour : QColor(Qt::black);
  });
}

ScratchFolder::ScratchFolder() {
  // Not an ASSERT, because that returns from the function, which a constructor does not allow.
  EXPECT_TRUE(folder_.isValid());
}

// QTemporaryDir removes by QString names, which cannot spell names that are not UTF-8.
ScratchFolder::~ScratchFolder() {
  // With an error code remove_all reports its failures there instead of throwing, which in a
  // destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path()), ignored);
}

std::string ScratchFolder::path() const {
  return QFile::encodeName(folder_.path()).toStdString();
}

// The data is PNG whatever the name's ending says. PNG is lossless, so tests can compare exact
// colours, and the pictures have to be recognised by content rather than by name.
std::filesystem::path ScratchFolder::WritePicture(const std::string& name,
                                                  const QImage& image) const {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return WriteFile(name, png.toStdString());
}

std::filesystem::path ScratchFolder::WriteFile(const std::string& name,
                                               const std::string& bytes) const {
  const std::filesystem::path file = std::filesystem::path(path()) / name;
  // Binary mode keeps line-end bytes in picture data from being translated. The stream closes on
  // return, so the file is complete when the caller uses it.
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << file;
  return file;
}

void ScratchFolder::MakeFolder(const std::string& name) const {
  // An existing folder is left as it is; other failures throw and so fail the test.
  std::filesystem::create_directory(std::filesystem::path(path()) / name);
}

ModalWatcher::ModalWatcher(std::function<void(QDialog&)> inspect) : inspect_(std::move(inspect)) {
  // A filter on the application object sees the events of all its objects, so the watcher finds
  // dialogs that the test holds no pointer to.
  qApp->installEventFilter(this);
}

ModalWatcher::~ModalWatcher() {
  qApp->removeEventFilter(this);
}

bool ModalWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    // exec() makes a dialog modal before showing it, so the flag is already set when the show
    // event arrives. Dialogs opened without modality pass uncounted.
    if (dialog != nullptr && dialog->isModal()) {
      ++shown_;
      // Queued, so that it runs inside the dialog's own modal loop, once it has started.
      QTimer::singleShot(0, dialog, [this, dialog] {
        if (inspect_) {
          inspect_(*dialog);
        }
        // Runs after the inspection, while the box is still open, and ends its loop as if the user
        // had cancelled.
        dialog->done(QDialog::Rejected);
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

// Sends the full series of events that a real double click produces. The first press matters: an
// item view accepts the double click only on the item that was pressed before.
void DoubleClick(QWidget* widget, QPoint position) {
  QTest::mousePress(widget, Qt::LeftButton, {}, position);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, position);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, position);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, position);
}

QImage Grab(QWidget& widget) {
  // Renders the widget even if it is not on screen. The fixed format keeps pixel values comparable
  // between grabs and made images.
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

::testing::AssertionResult SamePixels(const QImage& actual, const QImage& expected,
                                      const QRect& region, bool inside) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "sizes differ";
  }
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      // Skips the pixels on the side not asked for: with inside set, those beyond the region,
      // otherwise those within it. The loops cover the image, so a region that reaches past its
      // edge does no harm.
      if (region.contains(x, y) != inside) {
        continue;
      }
      const unsigned got = RgbAt(actual, x, y);
      const unsigned want = RgbAt(expected, x, y);
      if (got != want) {
        return ::testing::AssertionFailure()
               << "first difference at (" << x << ", " << y << "): " << Hex(got).toStdString()
               << " instead of " << Hex(want).toStdString();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AllPixelsAre(const QImage& image, const QRect& region, unsigned rgb) {
  // Walks the region and not the image, so the region must lie within the image. An empty region
  // passes, since its bottom is above its top.
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      if (RgbAt(image, x, y) != rgb) {
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << Hex(RgbAt(image, x, y)).toStdString()
               << ", not " << Hex(rgb).toStdString();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tarquel::testing
