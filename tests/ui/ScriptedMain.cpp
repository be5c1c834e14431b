// tarquel-scripted: the desktop tool's window run by a script, for the pictures of the
// documentation; built with the tests, never installed.
//   tarquel-scripted --demo FOLDER FILE OUTPUT.png   RunScriptedDemo
//   tarquel-scripted --prepared FOLDER FILE          RunPreparedSession
// Exit status: the run's, or 2 for a usage error.

#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QFile>

#include "tests/ui/ScriptedRun.h"
#include "ui/DesktopApplication.h"
#include "ui/TarquelDlg.h"

int main(int argc, char* argv[]) {
  const bool demo = argc == 5 && std::strcmp(argv[1], "--demo") == 0;
  const bool prepared = argc == 4 && std::strcmp(argv[1], "--prepared") == 0;
  if (!demo && !prepared) {
    std::fprintf(stderr,
                 "usage: tarquel-scripted --demo FOLDER FILE OUTPUT.png\n"
                 "       tarquel-scripted --prepared FOLDER FILE\n");
    return 2;
  }
  const std::string folder = argv[2];
  const std::string file = argv[3];
  const QString output = demo ? QFile::decodeName(argv[4]) : QString();
  QApplication application(argc, argv);
  tarquel::DressApplication(application);
  tarquel::CTarquelDlg dialog;
  return demo ? tarquel::RunScriptedDemo(dialog, folder, file, output)
              : tarquel::RunPreparedSession(dialog, folder, file);
}
