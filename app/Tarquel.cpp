#include "app/Tarquel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "ui/DesktopApplication.h"
#include "ui/TarquelDlg.h"
#include "util/Messages.h"

namespace tarquel {

namespace {

// The bytes of the argument that Qt decoded as text: argv itself, so that a name that is not
// valid in the locale's encoding keeps its bytes (Qt's decoding would replace them).
std::string ArgumentBytes(const QString& decoded, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (QString::fromLocal8Bit(argv[i]) == decoded) {
      return argv[i];
    }
  }
  return QFile::encodeName(decoded).toStdString();
}

const char kDescription[] =
    "Decides whether a photograph shows fire. With a FOLDER, lists its JPEG and PNG files; with "
    "a FILE, also opens it. Without either, lists the folder listed last (unless that is turned "
    "off in the window's context menu).\n\n"
    "Settings, in Tarquel.conf under the user's configuration folder (~/.config/Tarquel): "
    "lastFolder, recentFolders, reopenLastFolder, showHiddenFiles, and resultStore, the path "
    "of an SQLite result store (as tarquel-scan --store keeps) that the folder check "
    "(\"全部检查\") consults and fills. F1 in the window shows the keys.";

// Reads the command line with a plain core application, so that --help and --version print
// and exit without a display. A usage error, an unknown option among them, prints the reason
// and ends with status 2. Returns the paths as the file system's bytes, exactly as the shell
// passed them.
std::vector<std::string> ParseCommandLine(int& argc, char** argv) {
  QCoreApplication core(argc, argv);
  NameApplication();
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("path"), QStringLiteral("A folder or a picture."),
                               QStringLiteral("[FOLDER | FILE]"));
  const bool parsed = parser.parse(core.arguments());
  if (parsed &&
      (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")) || parser.isSet(version))) {
    parser.process(core);  // prints and exits
  }
  const auto usageError = [&](const QString& problem) {
    // The problem quotes the argument (an unknown option's name): escaped like every message.
    const std::string message = util::ProgramMessage(
        QCoreApplication::applicationName().toStdString(), problem.toLocal8Bit().toStdString());
    std::fprintf(stderr, "%s\n%s", message.c_str(), qPrintable(parser.helpText()));
    std::exit(2);
  };
  if (!parsed) {
    usageError(parser.errorText());
  }

  std::vector<std::string> paths;
  for (const QString& path : parser.positionalArguments()) {
    paths.push_back(ArgumentBytes(path, argc, argv));
  }
  if (paths.size() > 1) {
    usageError(QStringLiteral("at most one FOLDER or FILE"));
  }
  return paths;
}

// The platform Qt will start: "-platform NAME" on the command line, else $QT_QPA_PLATFORM,
// else this build's default, xcb. Only the first of a list ("wayland;xcb") and the name
// before its options ("xcb:…") count.
std::string PlatformName(int argc, char** argv) {
  std::string name;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      name = argv[i + 1];
    }
  }
  if (name.empty()) {
    const char* fromEnvironment = std::getenv("QT_QPA_PLATFORM");
    name = fromEnvironment != nullptr ? fromEnvironment : "";
  }
  if (name.empty()) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && *wayland != '\0' ? std::string() : "xcb";
  }
  return name.substr(0, name.find_first_of(";:"));
}

// Qt ends the process with an abort when the X server cannot be reached; the tool says why
// and ends with status 1 instead. Other platforms (offscreen, wayland, vnc, …) are Qt's to
// start.
void RequireDisplay(int argc, char** argv) {
  if (PlatformName(argc, argv) != "xcb") {
    return;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reached = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  if (!reached) {
    std::fputs(util::ProgramMessage("tarquel", "no display found (is DISPLAY set?)").c_str(),
               stderr);
    std::exit(1);
  }
}

}  // namespace

CTarquelApp::CTarquelApp(int& argc, char** argv) : QApplication(argc, argv) {
  DressApplication(*this);
}

int CTarquelApp::InitInstance(const std::vector<std::string>& paths) {
  CTarquelDlg dialog;
  // A window of its own, not a modal one: however it ends, the tool ends with it.
  connect(&dialog, &QDialog::finished, this, &QCoreApplication::quit);
  dialog.show();
  dialog.Start(paths.empty() ? std::nullopt : std::optional<std::string>(paths[0]));
  if (!dialog.isVisible()) {
    return 0;
  }
  return exec();
}

}  // namespace tarquel

int main(int argc, char* argv[]) {
  const std::vector<std::string> paths = tarquel::ParseCommandLine(argc, argv);
  tarquel::RequireDisplay(argc, argv);
  tarquel::CTarquelApp app(argc, argv);
  return app.InitInstance(paths);
}
