#pragma once
// The main dialog of the desktop tool: the controls of template IDD_MAIN, the picture in its
// display area, the grey previews of the commands, and the message boxes. Every command is
// the AnalysisSession's; the dialog builds the controls, forwards each click to one handler
// and draws what the session asks for through SessionView. Beside the template: browsing by
// keyboard (the picture follows the list's current entry), the folder check ("全部检查",
// session/FolderCheck.h) in a second column of the list, and the settings of the context
// menu (recent folders, hidden files, reopening the last folder).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QDialog>
#include <QHash>
#include <QImage>

#include "session/AnalysisSession.h"
#include "session/FolderCheck.h"
#include "session/SessionView.h"

class QAction;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarquel {

class CResultView;
enum class ResultLayer : int;

// The display area of the current picture, in client pixels: every picture is stretched to
// fill it, whatever its aspect ratio.
inline constexpr int kDisplayOriginX = 250;
inline constexpr int kDisplayOriginY = 100;
inline constexpr int kDisplayWidth = 320;
inline constexpr int kDisplayHeight = 240;

// The narrowest a message box may be, in pixels: enough for the window manager to show the
// title "Tarquel" in full beside its buttons.
inline constexpr int kMinimumMessageBoxWidth = 260;

// Where the last listed folder is remembered (QSettings): organisation, application and key.
inline constexpr char kSettingsOrganisation[] = "Tarquel";
inline constexpr char kSettingsApplication[] = "Tarquel";
inline constexpr char kLastFolderKey[] = "lastFolder";
// The other settings: whether the last folder is listed again at start (true unless set
// false), the folders listed last (most recent first, at most kRecentFolderCount, as the file
// system's bytes), whether hidden files are listed (false unless set), the result store the
// folder check consults (an SQLite file's path as bytes; none when empty or unset), and
// whether pictures are opened as stored rather than turned by their orientation tag (false
// unless set).
inline constexpr char kReopenLastFolderKey[] = "reopenLastFolder";
inline constexpr char kRecentFoldersKey[] = "recentFolders";
inline constexpr char kShowHiddenFilesKey[] = "showHiddenFiles";
inline constexpr char kResultStoreKey[] = "resultStore";
inline constexpr char kKeepOrientationKey[] = "keepOrientation";
inline constexpr int kRecentFolderCount = 8;

// Where every preview of the session (the colour mask, the edge map) has its top-left corner,
// in client pixels.
inline constexpr int kPreviewOriginX = 400;
inline constexpr int kPreviewOriginY = 350;

// The status line, in client pixels: the free area below the list, left of the preview
// region and below the display area, so it never covers either. It says after every command
// what the command found (ui/StatusText.h).
inline constexpr int kStatusLineX = 20;
inline constexpr int kStatusLineY = 401;
inline constexpr int kStatusLineWidth = 370;
inline constexpr int kStatusLineHeight = 66;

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
  // Opens the listed name in the session and returns the decoder's reason, empty on success.
  // The default is AnalysisSession::OpenImage; it runs behind the wait cursor.
  using PictureOpener = std::function<std::string(AnalysisSession& session, const std::string&)>;

  // A top-level window of its own (the taskbar lists it), of fixed size, with a close box and
  // no minimise or maximise box. An empty list, an empty edit box, no picture; once active,
  // the focus on the edit box (so that no first key press ends the tool). Files and folders
  // may be dropped on it.
  explicit CTarquelDlg(QWidget* parent = nullptr);
  ~CTarquelDlg() override;

  // The seams through which tests and scripted runs stand in for the user.
  void SetFolderPicker(FolderPicker picker);
  void SetMessageSink(MessageSink sink);
  void SetPictureOpener(PictureOpener opener);

  // The start of a run: path (the command line's FOLDER or FILE) is opened as OpenPath does;
  // without one, the last folder listed is listed again unless the setting says not to.
  // Then the focus goes to the list, or to the edit box while the list is empty.
  void Start(const std::optional<std::string>& path);

  AnalysisSession& session() { return m_session; }
  const AnalysisSession& session() const { return m_session; }
  // The names in the list, top to bottom, as the file system's bytes.
  std::vector<std::string> ListedNames() const;

  // The system-command handler: an id whose bits above the low four are IDM_ABOUTBOX runs
  // the About box modally; kSystemCommandClose closes the dialog; other ids do nothing.
  void OnSysCommand(unsigned id);
  // "...": asks for a folder, starting in the last one listed; unless cancelled, lists it as
  // ListFolder does.
  void OnBrowseFolder();
  // Enter in the edit box: lists the folder typed there ("~" is the home folder; spaces
  // around the path are dropped when the path as typed names nothing). A path to a picture
  // (a file whose first bytes are a JPEG's or a PNG's) lists its folder and opens it, as
  // OpenPath does. Any other path is reported in the dialog's box and changes nothing.
  void OnFolderEntered();
  // Opens list entry index (none when index is outside the list): the session decodes it,
  // the previews are erased and the window repaints. A file that does not decode is reported
  // in a message box with its path and the decoder's reason in Chinese.
  void OnImageListDblClk(int index);
  // A path from the command line or a drop (the file system's bytes): a folder is listed; a
  // file's folder is listed and the file opened, and selected when it is listed. A path
  // whose folder is not one is reported in the dialog's box.
  void OpenPath(const std::string& path);
  // A dropped path: as OpenPath, except that a file that is not a picture (no JPEG or PNG
  // bytes at its start, or not a regular file, or missing) changes nothing and the status
  // line says why.
  void OpenDroppedPath(const std::string& path);
  // Left and Right: makes the entry delta places down the list from the picture shown (or
  // from the current entry when the picture shown is not listed) current, which opens it as
  // the arrow keys do; from neither, the first (forward) or the last (back).
  void StepPicture(int delta);
  // F1: a message box with a short help page: the buttons, the keys, the result view, drag
  // and drop, the folder check and the settings.
  void OnHelp();
  // "查看结果…", or a double-click on the display area or the preview region: shows the
  // result view (made on first use, a separate window that follows the commands) in front.
  void OnViewResult();

  // "全部检查" (context menu, Ctrl+Enter): checks every listed picture in the background with
  // the combined recognition, fills the list's "结果" column as results come and keeps the
  // status line's last line on the progress. Does nothing while a check of this listing
  // runs.
  void OnCheckAll();
  // Esc while the check runs: stops it after the pictures under way.
  void OnCancelCheck();
  bool CheckRunning() const { return m_check->progress().running(); }
  const CheckProgress& checkProgress() const { return m_check->progress(); }
  // SessionView. Notices go to the dialog's box, verdicts to the application's; every preview
  // is drawn at (kPreviewOriginX, kPreviewOriginY).
  void ShowNotice(std::string_view text) override;
  void ShowVerdict(std::string_view text) override;
  void ShowPreview(PreviewKind kind, int32_t width, int32_t height, const uint8_t* grey) override;
  // Puts the report into words on the status line; opening a picture clears the line. The
  // folder check's progress, while there is one, is the line's last line.
  void ShowStatus(const CommandReport& report) override;
  // The status line's text, for tests and scripted runs.
  QString StatusLineText() const;
  // Draws width x height grey pixels with their top-left corner at client point (x, y), one
  // window pixel per byte. Previews are kept in a layer of the client area's size, so ordinary
  // repaints redraw them, until the next opening erases them; what falls outside the client
  // area is cut off.
  void DrawGreyPreview(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* grey);
  void BeginWaitCursor() override;
  void EndWaitCursor() override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Enter, Space, Left and Right in the list, Enter in the edit box, drops on the edit box and
  // the list's tooltips.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // The list when it has entries, else the folder box.
  void FocusStartControl();
  // Shows folder in the edit box, remembers it in the session and the settings, lists its
  // pictures in the session's order and watches it for changes. Returns false, after a
  // notice in the dialog's box and with nothing changed, when folder is not a folder.
  bool ListFolder(const std::string& folder);
  // The listed folder and the folder it is in are watched while the window shows; a change
  // lists its names again, keeping the selected ones, follows the folder to its new name when
  // it was renamed, lists it anew when it was made again and says on the status line when it
  // is gone.
  void WatchListedFolder();
  void OnWatchedFolderChanged(const QString& changed);
  void RefreshList();
  void FillList(const std::vector<std::string>& names);
  // The listed entry of name; null when it is not listed.
  QTreeWidgetItem* ItemOf(const std::string& name) const;
  // The entry of the picture shown; null when it is not in this listing.
  QTreeWidgetItem* ShownEntry() const;
  // Bold for the entry of the picture shown, plain for the others; the window's title names
  // the picture shown.
  void MarkShownPicture();
  // The folder check's column: added for the first check of a listing, its cells filled from
  // the results kept, sorted as the header says.
  void ShowResultColumn();
  void FillResultCells();
  void OnCheckNews();
  void SortList(int column, Qt::SortOrder order);
  void UpdateNameTooltips();
  // Rewrites the status line from its two parts: the last command's words and the check's.
  void SetStatusLine();
  // Remembers folder as the last one and at the front of the recent ones.
  void RememberFolder(const std::string& folder);
  void FillRecentMenu();
  // Opens name in the listed folder: the common end of a double-click, Enter and OpenPath.
  void OpenName(const std::string& name);
  // Only the focused push button is drawn as the default: Enter clicks a focused button and
  // no other.
  void ShowFocusedButtonAsDefault();
  void CreateControls();
  void CreateSystemMenu();
  QWidget* Control(int id) const { return m_controls.value(id); }
  void ForwardToSession(int id, void (AnalysisSession::*command)());
  void ShowMessage(MessageOwner owner, const QString& text, const QString& title = QString());
  // The current picture scaled to the display area at the window's device pixel ratio,
  // rebuilt when the session's picture or the ratio is not the one it was made for; null when
  // there is no picture or it has no pixels.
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
  QMenu* m_recentMenu = nullptr;
  QAction* m_checkAllAction = nullptr;
  QAction* m_showHiddenAction = nullptr;
  QAction* m_reopenAction = nullptr;
  QLabel* m_statusLine = nullptr;
  QString m_commandStatus;     // the last command's words, or a note about a drop or the folder
  QString m_checkStatus;       // the folder check's progress
  CommandReport m_lastReport;  // the last command's, for the title of its verdict box
  QImage m_previewLayer;
  QImage m_displayedPicture;
  const Argb* m_displayedPixels = nullptr;
  qreal m_displayedRatio = 0;
  QFileSystemWatcher* m_folderWatcher = nullptr;
  QMetaObject::Connection m_focusConnection;
  std::string m_listedFolder;
  // The listed folder's device and inode, to find it again after a rename; zero when unknown.
  uint64_t m_listedDevice = 0;
  uint64_t m_listedInode = 0;
  bool m_listedFolderGone = false;
  // The picture shown, by its folder and name, for its mark in the list.
  std::string m_shownFolder;
  std::string m_shownName;
  // Set while the dialog itself moves the list's current entry, which then opens nothing.
  bool m_quietList = false;
  bool m_startFocusGiven = false;
  // The folder check and its results by name, for the listing they were made for.
  std::unique_ptr<FolderCheck> m_check;
  std::string m_checkedFolder;
  std::unordered_map<std::string, PictureCheck> m_checkResults;
  bool m_resultColumnShown = false;
  int m_sortColumn = -1;  // the column the user sorted by; -1: the session's order
  Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
  FolderPicker m_folderPicker;
  MessageSink m_messageSink;
  PictureOpener m_pictureOpener;
  CResultView* m_resultView = nullptr;  // a child window, made on first use
};

}  // namespace tarquel
