#pragma once
// The names and the look of the desktop tool's application object, the same for the tool and
// for any program that runs its window (the documentation's pictures).

class QApplication;

namespace tarquel {

// The names Qt knows the tool by: the organisation and application name of its settings and
// message boxes ("Tarquel") and its version, for --version. Needs a QCoreApplication.
void NameApplication();

// The names, and besides them the display name of its windows, the desktop entry they belong
// to, the flame icon on every window and Qt's own texts in Chinese.
void DressApplication(QApplication& application);

}  // namespace tarquel
