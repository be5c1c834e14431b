#include "ui/DesktopApplication.h"

#include <QApplication>
#include <QString>

#include "ui/Language.h"
#include "ui/MainIcon.h"
#include "ui/TarquelDlg.h"
#include "version/Version.h"

namespace tarquel {

void NameApplication() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(kSettingsOrganisation));
  QCoreApplication::setApplicationName(QStringLiteral("Tarquel"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
}

void DressApplication(QApplication& application) {
  NameApplication();
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarquel"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tarquel"));
  QApplication::setWindowIcon(LoadMainIcon());
  InstallChineseTranslations(application);
}

}  // namespace tarquel
