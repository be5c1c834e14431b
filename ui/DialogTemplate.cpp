/*
 * Turns template data into Qt terms: rectangles into pixels, a name and id into widget properties,
 * and a list of preferred families into a font.
 */
#include "ui/DialogTemplate.h"

#include <cmath>

#include <QFontDatabase>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include "ui/ResourceIds.h"

namespace tarquel {

namespace {

int EdgeToPixels(int dialogUnits) {
  return static_cast<int>(std::lround(dialogUnits * kPixelsPerDialogUnit));
}

}  // namespace

// Width and height are differences of rounded edges. Controls spanning units 0 to 1 and 1 to 2 get
// edges 0, 2 and 3, so they are 2 and 1 pixels wide and still touch.
QRect DialogUnitsToPixels(const QRect& dialogUnits) {
  const int left = EdgeToPixels(dialogUnits.x());
  const int top = EdgeToPixels(dialogUnits.y());
  const int right = EdgeToPixels(dialogUnits.x() + dialogUnits.width());
  const int bottom = EdgeToPixels(dialogUnits.y() + dialogUnits.height());
  return QRect(left, top, right - left, bottom - top);
}

void PlaceControl(QWidget* control, const char* name, int id, const QRect& pixels) {
  control->setObjectName(QString::fromLatin1(name));
  control->setProperty(kControlIdProperty, id);
  control->setGeometry(pixels);
}

QFont DialogFont() {
  static const char* const kFamilies[] = {"宋体",
                                          "SimSun",
                                          "NSimSun",
                                          "WenQuanYi Micro Hei",
                                          "Noto Sans CJK SC",
                                          "Noto Serif CJK SC",
                                          "AR PL UMing CN",
                                          "Droid Sans Fallback"};
  // A default QFont has the application's family, which stays if the loop finds no match.
  QFont font;
  const QStringList installed = QFontDatabase::families();
  // List order is preference order, so the search must stop at the first hit.
  for (const char* family : kFamilies) {
    if (installed.contains(QString::fromUtf8(family), Qt::CaseInsensitive)) {
      font.setFamily(QString::fromUtf8(family));
      break;
    }
  }
  font.setPointSize(9);
  return font;
}

}  // namespace tarquel
