#include "app/Tarquel.h"

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "ui/DesktopApplication.h"
#include "ui/TarquelDlg.h"

namespace tarquel {

namespace {

// Reads the command line with a plain core application, so that --help and --version print
// and exit without a display. A usage error prints the reason and ends with status 2.
QStringList ParseCommandLine(int& argc, char** argv) {
  QCoreApplication core(argc, argv);
  NameApplication();
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Decides whether a photograph shows fire. With a FOLDER, lists its JPEG files; with a "
      "FILE, also opens it."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("path"), QStringLiteral("A folder or a picture."),
                               QStringLiteral("[FOLDER | FILE]"));
  parser.process(core);  // --help, --version and unknown options end here

  const QStringList paths = parser.positionalArguments();
  if (paths.size() > 1) {
    std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(QCoreApplication::applicationName()),
                 "at most one FOLDER or FILE", qPrintable(parser.helpText()));
    std::exit(2);
  }
  return paths;
}

}  // namespace

CTarquelApp::CTarquelApp(int& argc, char** argv) : QApplication(argc, argv) {
  DressApplication(*this);
}

int CTarquelApp::InitInstance(const QStringList& paths) {
  CTarquelDlg dialog;
  // A window of its own, not a modal one: however it ends, the tool ends with it.
  connect(&dialog, &QDialog::finished, this, &QCoreApplication::quit);
  dialog.show();
  if (!paths.isEmpty()) {
    dialog.OpenPath(QFile::encodeName(paths[0]).toStdString());
  }
  if (!dialog.isVisible()) {
    return 0;
  }
  return exec();
}

}  // namespace tarquel

int main(int argc, char* argv[]) {
  const QStringList paths = tarquel::ParseCommandLine(argc, argv);
  tarquel::CTarquelApp app(argc, argv);
  return app.InitInstance(paths);
}
