#pragma once
// A run of the main dialog without a user, for pictures of the window in the documentation
// (scripts/screenshot.sh, scripts/result-view-screenshot.sh), by the test-only program
// tarquel-scripted (ScriptedMain.cpp).

#include <string>

#include <QString>

namespace tarquel {

class CTarquelDlg;

// Shows dialog, browses to folder (bytes, as the folder picker would return it), opens the
// listed file fileName, runs "膨胀" and saves the client area as a PNG at outputPath.
// Returns 0 when the picture was written. Returns 1, with the reason on standard error, when
// fileName is not listed, any message box would have been shown, or the PNG cannot be saved.
int RunScriptedDemo(CTarquelDlg& dialog, const std::string& folder, const std::string& fileName,
                    const QString& outputPath);

// Shows dialog, browses to folder, opens the listed file fileName and clicks "膨胀" and
// "边缘检测", then leaves the dialog to the user (or to a script that drives the window system)
// until it ends. Returns 1, with the reason on standard error, when fileName is not listed;
// else 0 once the dialog has ended.
int RunPreparedSession(CTarquelDlg& dialog, const std::string& folder, const std::string& fileName);

}  // namespace tarquel
