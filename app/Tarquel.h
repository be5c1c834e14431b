#pragma once
// The application object of the desktop tool.

#include <string>
#include <vector>

#include <QApplication>

namespace tarquel {

class CTarquelApp : public QApplication {
 public:
  // Names the application "Tarquel", which every message box shows as its title, gives it
  // version 1.0.0.1, gives every window the flame icon and makes Qt's own texts Chinese.
  CTarquelApp(int& argc, char** argv);

  // Shows the main window and runs until 退出, Esc, Enter or the close box ends it; returns
  // the exit code. paths (none or one, the file system's bytes) is the command line's FOLDER
  // or FILE (CTarquelDlg::Start).
  int InitInstance(const std::vector<std::string>& paths);
};

}  // namespace tarquel
