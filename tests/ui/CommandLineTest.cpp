// The desktop tool's command line, on the real binary: --help and --version print and exit
// without a display, and a usage error says so.

#include <QProcess>
#include <QProcessEnvironment>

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

}  // namespace
}  // namespace tarquel
