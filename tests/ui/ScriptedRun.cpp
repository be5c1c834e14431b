#include "tests/ui/ScriptedRun.h"

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QPixmap>
#include <QPushButton>

#include "ui/TarquelDlg.h"

namespace tarquel {

int RunScriptedDemo(CTarquelDlg& dialog, const std::string& folder, const std::string& fileName,
                    const QString& outputPath) {
  // Nobody is there to close a message box, so any message ends the run as a failure.
  bool messageShown = false;
  dialog.SetMessageSink([&](MessageOwner, const QString&, const QString& text) {
    std::fprintf(stderr, "tarquel: %s\n", text.toLocal8Bit().constData());
    messageShown = true;
  });
  dialog.SetFolderPicker([&](QWidget*) { return std::optional<std::string>(folder); });

  dialog.show();
  dialog.OnBrowseFolder();
  const std::vector<std::string> names = dialog.ListedNames();
  const auto listed = std::find(names.begin(), names.end(), fileName);
  if (listed == names.end()) {
    std::fprintf(stderr, "tarquel: \"%s\" is not listed in \"%s\"\n", fileName.c_str(),
                 folder.c_str());
    return 1;
  }
  dialog.OnImageListDblClk(static_cast<int>(listed - names.begin()));
  dialog.session().OnDilate();
  QCoreApplication::processEvents();
  if (messageShown) {
    return 1;
  }

  if (!dialog.grab().save(outputPath, "PNG")) {
    std::fprintf(stderr, "tarquel: cannot write \"%s\"\n", outputPath.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}

int RunPreparedSession(CTarquelDlg& dialog, const std::string& folder,
                       const std::string& fileName) {
  dialog.SetFolderPicker([&](QWidget*) { return std::optional<std::string>(folder); });
  dialog.show();
  dialog.OnBrowseFolder();
  const std::vector<std::string> names = dialog.ListedNames();
  const auto listed = std::find(names.begin(), names.end(), fileName);
  if (listed == names.end()) {
    std::fprintf(stderr, "tarquel: \"%s\" is not listed in \"%s\"\n", fileName.c_str(),
                 folder.c_str());
    return 1;
  }
  dialog.OnImageListDblClk(static_cast<int>(listed - names.begin()));
  // Clicked, as the user would, so that the window follows as it does for the user.
  for (const char* button : {"IDC_DILATE", "IDC_EDGE_DETECT"}) {
    dialog.findChild<QPushButton*>(QString::fromLatin1(button))->click();
  }
  dialog.exec();
  return 0;
}

}  // namespace tarquel
