#pragma once
// The About box, template IDD_ABOUTBOX: the icon, "Tarquel 1.0 版" and "确定".

#include <QDialog>

namespace tarquel {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // A fixed-size modal box of 235 x 55 dialog units titled "关于 Tarquel"; "确定" is the
  // default button and has the focus; Enter, Esc and the close box end it too.
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tarquel
