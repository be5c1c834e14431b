// The desktop tool's command line, on the real binary: --help and --version print and exit
// without a display, a usage error says so with status 2, no display is said clearly, and
// paths keep their bytes.

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarquel {
namespace {

struct ToolRun {
  int status;
  QString out;
  QString err;
};

// Runs the tool with no display at all, so that it cannot be starting a window.
ToolRun RunTool(const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(TARQUEL_BINARY_DIR "/app/tarquel"), arguments);
  EXPECT_TRUE(process.waitForFinished(20000));
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

TEST(CommandLine, HelpPrintsTheUsageAndExits) {
  for (const char* option : {"--help", "-h"}) {
    const ToolRun run = RunTool({QString::fromLatin1(option)});
    EXPECT_EQ(run.status, 0) << option << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("[FOLDER | FILE]"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("--version")));
  }
}

TEST(CommandLine, VersionPrintsTheNameAndVersionAndExits) {
  const ToolRun run = RunTool({QStringLiteral("--version")});
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(run.out.trimmed(), QStringLiteral("Tarquel " TARQUEL_VERSION));
}

TEST(CommandLine, MoreThanOnePathOrAnUnknownOptionIsAUsageError) {
  const ToolRun two = RunTool({QStringLiteral("/tmp"), QStringLiteral("/home")});
  EXPECT_EQ(two.status, 2);
  EXPECT_TRUE(two.err.contains(QStringLiteral("at most one FOLDER or FILE")))
      << two.err.toStdString();
  const ToolRun unknown = RunTool({QStringLiteral("--frobnicate")});
  EXPECT_NE(unknown.status, 0);
  EXPECT_TRUE(unknown.err.contains(QStringLiteral("frobnicate"))) << unknown.err.toStdString();
  // The scripted runs of the documentation's pictures are tarquel-scripted's, not the tool's.
  for (const QStringList& scripted :
       {QStringList{QStringLiteral("--demo"), QStringLiteral("/tmp"), QStringLiteral("a.jpg"),
                    QStringLiteral("/tmp/out.png")},
        QStringList{QStringLiteral("--prepared"), QStringLiteral("/tmp"),
                    QStringLiteral("a.jpg")}}) {
    const ToolRun run = RunTool(scripted);
    EXPECT_NE(run.status, 0) << scripted.first().toStdString();
    EXPECT_TRUE(run.err.contains(scripted.first().mid(2))) << run.err.toStdString();
  }
}

TEST(CommandLine, AnUnknownOptionExitsWithTheUsageErrorsStatus) {
  for (const char* option : {"--bogus", "-x", "--demo=1"}) {
    const ToolRun run = RunTool({QString::fromLatin1(option)});
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_TRUE(run.err.contains(QStringLiteral("[FOLDER | FILE]"))) << run.err.toStdString();
  }
}

// A name quoted in a message is escaped as every message is: OSC 52 (the clipboard), OSC 0 (the
// title) and a line break cannot reach the terminal, whether an unknown option of the tool
// or a file the scripted run does not find listed.
TEST(CommandLine, NamesThatWouldDriveTheTerminalAreShownEscaped) {
  const QString hostile =
      QString::fromUtf8("x\x1b]52;c;cHduZWQ\x07\x1b]0;owned\x07\ntarquel: forged");
  const auto expectEscaped = [](const QString& err) {
    EXPECT_TRUE(err.contains(QStringLiteral("\\x1b]52;c;cHduZWQ\\x07"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QChar(0x1b))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("\ntarquel: forged"))) << err.toStdString();
  };
  const ToolRun run = RunTool({QStringLiteral("--") + hostile});
  EXPECT_EQ(run.status, 2);
  expectEscaped(run.err);

  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  QProcess scripted;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
  scripted.setProcessEnvironment(environment);
  scripted.start(QStringLiteral(TARQUEL_BINARY_DIR "/tests/ui/tarquel-scripted"),
                 {QStringLiteral("--prepared"), scratch.path(), hostile + QStringLiteral(".jpg")});
  ASSERT_TRUE(scripted.waitForFinished(20000));
  EXPECT_EQ(scripted.exitCode(), 1);
  const QString err = QString::fromUtf8(scripted.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("is not listed in"))) << err.toStdString();
  expectEscaped(err);
}

TEST(CommandLine, WithoutADisplayItSaysSoAndExitsWithOne) {
  for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("/tmp")}}) {
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_EQ(run.err, QStringLiteral("tarquel: no display found (is DISPLAY set?)\n"));
  }
}

// A folder and a file whose names are not UTF-8 reach the window byte for byte. Given the
// file, the tool lists its folder and remembers it in its settings, which keep bytes
// (lastFolder), offscreen; the scripted run of the documentation's pictures (the test program
// tarquel-scripted) lists the folder, opens the file by its name and writes the window.
TEST(CommandLine, NamesThatAreNotUtf8KeepTheirBytes) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::filesystem::path folder =
      std::filesystem::path(scratch.path().toStdString()) / "fotos \xE9t\xE9";
  std::filesystem::create_directory(folder);
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString((folder.parent_path() / "red.png").string())));
  std::filesystem::rename(folder.parent_path() / "red.png", folder / "caf\xE9.png");
  const std::string output = (folder.parent_path() / "window.png").string();
  const QString config = scratch.filePath(QStringLiteral("config"));

  // Through the shell, since QProcess passes its arguments as text.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(
      QStringLiteral("sh"),
      {QStringLiteral("-c"),
       QStringLiteral("exec \"$0\" \"$(printf '%s/fotos \\351t\\351/caf\\351.png' \"$1\")\""),
       QStringLiteral(TARQUEL_BINARY_DIR "/app/tarquel"), scratch.path()});
  ASSERT_TRUE(tool.waitForStarted());
  const QString settingsFile = config + QStringLiteral("/Tarquel/Tarquel.conf");
  QByteArray remembered;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (remembered.toStdString() != folder.string() && tool.state() == QProcess::Running &&
         std::chrono::steady_clock::now() < deadline) {
    tool.waitForFinished(50);
    remembered = QSettings(settingsFile, QSettings::IniFormat)
                     .value(QStringLiteral("lastFolder"))
                     .toByteArray();
  }
  const bool ranOn = tool.state() == QProcess::Running;
  tool.kill();
  tool.waitForFinished();
  EXPECT_TRUE(ranOn) << tool.readAllStandardError().toStdString();
  EXPECT_EQ(remembered.toStdString(), folder.string());

  QProcess scripted;
  scripted.setProcessEnvironment(environment);
  const QString script = QStringLiteral(
      "exec \"$0\" --demo \"$(printf '%s/fotos \\351t\\351' \"$1\")\" \"$(printf 'caf\\351.png')\" "
      "\"$2\"");
  scripted.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), script,
                  QStringLiteral(TARQUEL_BINARY_DIR "/tests/ui/tarquel-scripted"), scratch.path(),
                  QString::fromStdString(output)});
  ASSERT_TRUE(scripted.waitForFinished(20000));
  EXPECT_EQ(scripted.exitCode(), 0) << scripted.readAllStandardError().toStdString();
  EXPECT_TRUE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace tarquel
