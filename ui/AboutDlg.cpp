/*
 * Builds the whole box in its constructor: each template rectangle goes through
 * DialogUnitsToPixels, and PlaceControl then names, numbers and positions the child, so no layout
 * manager is involved and the window size is fixed.
 */
#include "ui/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/DialogTemplate.h"
#include "ui/MainIcon.h"
#include "ui/ResourceIds.h"
#include "version/Version.h"

namespace tarquel {

namespace {

constexpr QSize kAboutClientDialogUnits(235, 55);
constexpr QRect kIconDialogUnits(11, 17, 20, 20);
constexpr QRect kVersionTextDialogUnits(40, 10, 119, 8);
constexpr QRect kOkButtonDialogUnits(178, 7, 50, 14);
constexpr int kIconPixels = 32;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, kModalFrameFlags) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setWindowTitle(QStringLiteral("关于 Tarquel"));
  setFont(DialogFont());
  // Both halves round up here: 235 x 55 units are 352.5 x 82.5 pixels, which gives a client area
  // of 353 x 83.
  setFixedSize(DialogUnitsToPixels(QRect(QPoint(0, 0), kAboutClientDialogUnits)).size());

  // An icon control takes the size of its icon, from the template's top-left corner.
  auto* icon = new QLabel(this);
  icon->setPixmap(LoadMainIcon().pixmap(kIconPixels, kIconPixels));
  // The template contributes just the corner, (11, 17) units or (17, 26) pixels. Its 20 x 20 units
  // would come to 30 x 30 pixels and cut off the edges of the 32-pixel icon.
  PlaceControl(
      icon, "IDC_STATIC_ICON", IDC_STATIC,
      QRect(DialogUnitsToPixels(kIconDialogUnits).topLeft(), QSize(kIconPixels, kIconPixels)));

  auto* version =
      new QLabel(QStringLiteral("Tarquel %1 版").arg(QLatin1String(kShortVersionText)), this);
  version->setTextFormat(Qt::PlainText);
  version->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  PlaceControl(version, "IDC_STATIC_VERSION", IDC_STATIC,
               DialogUnitsToPixels(kVersionTextDialogUnits));

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setDefault(true);
  PlaceControl(ok, "IDOK", IDOK, DialogUnitsToPixels(kOkButtonDialogUnits));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();
}

}  // namespace tarquel
