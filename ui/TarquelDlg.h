#pragma once
// The main dialog of the desktop tool: the controls of template IDD_MAIN, the picture in its
// display area, the grey previews of the commands, and the message boxes. Every command is
// the AnalysisSession's; the dialog builds the controls, forwards each click to one handler
// and draws what the session asks for through SessionView.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDialog>
#include <QHash>
#include <QImage>

#include "session/AnalysisSession.h"
#include "session/SessionView.h"

class QLineEdit;
class QMenu;
class QTreeWidget;

namespace tarquel {

class CResultView;
enum class ResultLayer : int;

// The display area of the current picture, in client pixels: every picture is stretched to
// fill it, whatever its aspect ratio.
inline constexpr int kDisplayOriginX = 250;
inline constexpr int kDisplayOriginY = 100;
inline constexpr int kDisplayWidth = 320;
inline constexpr int kDisplayHeight = 240;

// Who owns a message box. Notices about the dialog's own state (no picture, a file that did
// not open, what to run first) belong to the dialog; verdicts and help to the application.
// Both show the application's display name as their title.
enum class MessageOwner { Dialog, Application };

class CTarquelDlg : public QDialog, public SessionView {
  Q_OBJECT

 public:
  // Asks the user for a folder and returns its path as the file system's bytes, or nothing
  // when the user cancels. The default runs the desktop's folder dialog.
  using FolderPicker = std::function<std::optional<std::string>(QWidget* owner)>;
  // Shows one modal message box with an OK button and no icon, and returns once it is
  // closed. The default runs a QMessageBox centred on the dialog.
  using MessageSink =
      std::function<void(MessageOwner owner, const QString& title, const QString& text)>;

  // An empty list, an empty edit box, no picture, the focus on "退出".
  explicit CTarquelDlg(QWidget* parent = nullptr);
  ~CTarquelDlg() override;

  // The two seams through which tests and scripted runs stand in for the user.
  void SetFolderPicker(FolderPicker picker);
  void SetMessageSink(MessageSink sink);

  AnalysisSession& session() { return m_session; }
  const AnalysisSession& session() const { return m_session; }
  // The names in the list, top to bottom, as the file system's bytes.
  std::vector<std::string> ListedNames() const;

  // The system-command handler: an id whose bits above the low four are IDM_ABOUTBOX runs
  // the About box modally; kSystemCommandClose closes the dialog; other ids do nothing.
  void OnSysCommand(unsigned id);
  // "...": asks for a folder; unless cancelled, shows its path, remembers it in the session
  // and lists its "*.jpg" names in the session's order.
  void OnBrowseFolder();
  // Opens list entry index (none when index is outside the list): the session decodes it,
  // the previews are erased and the window repaints. A file that does not decode is reported
  // in a message box with its path and the decoder's reason.
  void OnImageListDblClk(int index);
  // F1: a message box with a one-line hint on how to use the tool.
  void OnHelp();
  // "查看结果…", or a double-click on the display area or the preview region: shows the
  // result view (made on first use, a separate window that follows the commands) in front.
  void OnViewResult();

  // SessionView. Previews are kept in a layer of the client area's size, so ordinary repaints
  // redraw them, until the next opening erases them; what falls outside the client area is
  // cut off.
  void ShowDialogNotice(std::string_view text) override;
  void ShowAppMessage(std::string_view text) override;
  void DrawGreyPreview(int32_t x, int32_t y, int32_t width, int32_t height,
                       const uint8_t* grey) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void CreateControls();
  void CreateSystemMenu();
  QWidget* Control(int id) const { return m_controls.value(id); }
  void ForwardToSession(int id, void (AnalysisSession::*command)());
  void ShowMessage(MessageOwner owner, const QString& text);
  // The current picture scaled to the display area, rebuilt when the session's picture is
  // not the one it was made from; null when there is no picture or it has no pixels.
  const QImage& DisplayedPicture();
  // Tells the result view, when there is one, that the picture has changed (and with it
  // which grids can be drawn), or only the grid of layer.
  void UpdateResultView();
  void UpdateResultLayer(ResultLayer layer);

  AnalysisSession m_session{*this};
  QHash<int, QWidget*> m_controls;
  QTreeWidget* m_list = nullptr;
  QLineEdit* m_folderEdit = nullptr;
  QMenu* m_systemMenu = nullptr;
  QImage m_previewLayer;
  QImage m_displayedPicture;
  const Argb* m_displayedPixels = nullptr;
  FolderPicker m_folderPicker;
  MessageSink m_messageSink;
  CResultView* m_resultView = nullptr;  // a child window, made on first use
};

}  // namespace tarquel
