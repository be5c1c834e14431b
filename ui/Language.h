#pragma once
// The window's one language. The desktop tool speaks Chinese whatever the system's locale,
// so Qt's own texts (the standard buttons, the folder picker, the edit box's context menu)
// must be Chinese too.

class QCoreApplication;

namespace tarquel {

// Makes Chinese (China) the default locale and installs Qt's Chinese translations
// (qtbase_zh_CN.qm from Qt's translations folder) into application, which owns the
// translator. Returns false when the translations are not installed; Qt's texts then stay in
// English and everything else works as before.
bool InstallChineseTranslations(QCoreApplication& application);

}  // namespace tarquel
