#include "app/Tarquel.h"

#include <QFile>
#include <QStringList>

#include "ui/MainIcon.h"
#include "ui/ScriptedRun.h"
#include "ui/TarquelDlg.h"
#include "version/Version.h"

namespace tarquel {

CTarquelApp::CTarquelApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Tarquel"));
  setApplicationDisplayName(QStringLiteral("Tarquel"));
  setApplicationVersion(QString::fromLatin1(kVersionText));
  setDesktopFileName(QStringLiteral("tarquel"));
  setWindowIcon(LoadMainIcon());
}

int CTarquelApp::InitInstance() {
  CTarquelDlg dialog;
  const QStringList args = arguments();
  if (args.size() == 5 && args[1] == QLatin1String("--demo")) {
    return RunScriptedDemo(dialog, QFile::encodeName(args[2]).toStdString(),
                           QFile::encodeName(args[3]).toStdString(), args[4]);
  }
  if (args.size() == 4 && args[1] == QLatin1String("--prepared")) {
    return RunPreparedSession(dialog, QFile::encodeName(args[2]).toStdString(),
                              QFile::encodeName(args[3]).toStdString());
  }
  dialog.exec();  // its result makes no difference: either way the tool ends
  return 0;
}

}  // namespace tarquel

int main(int argc, char* argv[]) {
  tarquel::CTarquelApp app(argc, argv);
  return app.InitInstance();
}
