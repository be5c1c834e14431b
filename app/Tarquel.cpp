#include "app/Tarquel.h"

#include <cstdio>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "ui/Language.h"
#include "ui/MainIcon.h"
#include "ui/ScriptedRun.h"
#include "ui/TarquelDlg.h"
#include "version/Version.h"

namespace tarquel {

namespace {

void NameApplication() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(kSettingsOrganisation));
  QCoreApplication::setApplicationName(QStringLiteral("Tarquel"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
}

struct CommandLine {
  QStringList paths;
  CTarquelApp::Mode mode = CTarquelApp::Mode::kNormal;
};

// Reads the command line with a plain core application, so that --help and --version print
// and exit without a display. A usage error prints the reason and ends with status 2.
CommandLine ParseCommandLine(int& argc, char** argv) {
  QCoreApplication core(argc, argv);
  NameApplication();
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Decides whether a photograph shows fire. With a FOLDER, lists its JPEG files; with a "
      "FILE, also opens it."));
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption demo(QStringLiteral("demo"));
  demo.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(demo);
  QCommandLineOption prepared(QStringLiteral("prepared"));
  prepared.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(prepared);
  parser.addPositionalArgument(QStringLiteral("path"), QStringLiteral("A folder or a picture."),
                               QStringLiteral("[FOLDER | FILE]"));
  parser.process(core);  // --help, --version and unknown options end here

  CommandLine line{parser.positionalArguments(), CTarquelApp::Mode::kNormal};
  if (parser.isSet(demo)) {
    line.mode = CTarquelApp::Mode::kDemo;
  } else if (parser.isSet(prepared)) {
    line.mode = CTarquelApp::Mode::kPrepared;
  }
  const char* problem = nullptr;
  if (line.mode == CTarquelApp::Mode::kDemo && line.paths.size() != 3) {
    problem = "--demo takes FOLDER FILE OUTPUT.png";
  } else if (line.mode == CTarquelApp::Mode::kPrepared && line.paths.size() != 2) {
    problem = "--prepared takes FOLDER FILE";
  } else if (line.mode == CTarquelApp::Mode::kNormal && line.paths.size() > 1) {
    problem = "at most one FOLDER or FILE";
  }
  if (problem != nullptr) {
    std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(QCoreApplication::applicationName()), problem,
                 qPrintable(parser.helpText()));
    std::exit(2);
  }
  return line;
}

}  // namespace

CTarquelApp::CTarquelApp(int& argc, char** argv) : QApplication(argc, argv) {
  NameApplication();
  setApplicationDisplayName(QStringLiteral("Tarquel"));
  setDesktopFileName(QStringLiteral("tarquel"));
  setWindowIcon(LoadMainIcon());
  InstallChineseTranslations(*this);
}

int CTarquelApp::InitInstance(const QStringList& paths, Mode mode) {
  CTarquelDlg dialog;
  if (mode == Mode::kDemo) {
    return RunScriptedDemo(dialog, QFile::encodeName(paths[0]).toStdString(),
                           QFile::encodeName(paths[1]).toStdString(), paths[2]);
  }
  if (mode == Mode::kPrepared) {
    return RunPreparedSession(dialog, QFile::encodeName(paths[0]).toStdString(),
                              QFile::encodeName(paths[1]).toStdString());
  }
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
  const tarquel::CommandLine line = tarquel::ParseCommandLine(argc, argv);
  tarquel::CTarquelApp app(argc, argv);
  return app.InitInstance(line.paths, line.mode);
}
