#include "tests/ui/ScriptedRun.h"

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QPixmap>
#include <QPushButton>

#include "ui/TarquelDlg.h"
#include "util/Messages.h"

namespace tarquel {

namespace {

// Every message the run writes names a file or a folder as it is; Messages escapes them.
const util::Messages kMessages(stderr, "tarquel");

}  // namespace

int RunScriptedDemo(CTarquelDlg& dialog, const std::string& folder, const std::string& fileName,
                    const QString& outputPath) {
  // Nobody is there to close a message box, so any message ends the run as a failure.
  bool messageShown = false;
  dialog.SetMessageSink([&](MessageOwner, const QString&, const QString& text) {
    kMessages.Say(text.toLocal8Bit().toStdString());
    messageShown = true;
  });
  dialog.SetFolderPicker([&](QWidget*) { return std::optional<std::string>(folder); });

  dialog.show();
  dialog.OnBrowseFolder();
  const std::vector<std::string> names = dialog.ListedNames();
  const auto listed = std::find(names.begin(), names.end(), fileName);
  if (listed == names.end()) {
    kMessages.Say("\"" + fileName + "\" is not listed in \"" + folder + "\"");
    return 1;
  }
  dialog.OnImageListDblClk(static_cast<int>(listed - names.begin()));
  dialog.session().OnDilate();
  QCoreApplication::processEvents();
  if (messageShown) {
    return 1;
  }

  if (!dialog.grab().save(outputPath, "PNG")) {
    kMessages.Say("cannot write \"" + outputPath.toLocal8Bit().toStdString() + "\"");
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
    kMessages.Say("\"" + fileName + "\" is not listed in \"" + folder + "\"");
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
