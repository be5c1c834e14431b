/*
 * Registers both bitmaps in one QIcon, each under its nominal pixel size.
 */
#include "ui/MainIcon.h"

namespace tarquel {

QIcon LoadMainIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/tarquel-32.xpm"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/tarquel-16.xpm"), QSize(16, 16));
  return icon;
}

}  // namespace tarquel
