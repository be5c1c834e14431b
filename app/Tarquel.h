#pragma once
// The application object of the desktop tool.

#include <QApplication>

namespace tarquel {

class CTarquelApp : public QApplication {
 public:
  // Names the application "Tarquel", which every message box shows as its title, gives it
  // version 1.0.0.1 and gives every window the flame icon.
  CTarquelApp(int& argc, char** argv);

  // Builds the main dialog and runs it modally until 退出, Esc, Enter or the close box ends
  // it; returns the exit code. For pictures of the window in the documentation, the hidden
  // arguments "--demo FOLDER FILE OUTPUT.png" run it without a user instead (RunScriptedDemo);
  // "--prepared FOLDER FILE" opens FILE and runs "膨胀" and "边缘检测" first
  // (RunPreparedSession), for scripts that drive the real window.
  int InitInstance();
};

}  // namespace tarquel
