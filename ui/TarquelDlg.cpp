#include "ui/TarquelDlg.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QUrl>

#include "ui/AboutDlg.h"
#include "ui/DialogTemplate.h"
#include "ui/MainIcon.h"
#include "ui/ReasonText.h"
#include "ui/ResourceIds.h"
#include "ui/ResultView.h"
#include "ui/StatusText.h"

namespace tarquel {

namespace {

enum class ControlKind { PushButton, ReportList, Edit };

struct ControlTemplate {
  int id;
  const char* name;
  ControlKind kind;
  const char* text;
  QRect dialogUnits;
};

// Template IDD_MAIN, in template order, which is also the tab order.
constexpr ControlTemplate kMainTemplate[] = {
    {IDCANCEL, "IDCANCEL", ControlKind::PushButton, "退出", QRect(438, 33, 31, 14)},
    {IDC_IMAGE_LIST, "IDC_IMAGE_LIST", ControlKind::ReportList, "List1", QRect(13, 45, 150, 218)},
    {IDC_FOLDER_EDIT, "IDC_FOLDER_EDIT", ControlKind::Edit, "", QRect(14, 24, 162, 18)},
    {IDC_BROWSE, "IDC_BROWSE", ControlKind::PushButton, "...", QRect(179, 25, 30, 13)},
    {IDC_COLOR_RECOG, "IDC_COLOR_RECOG", ControlKind::PushButton, "颜色识别",
     QRect(336, 22, 51, 16)},
    {IDC_SHAPE_RECOG, "IDC_SHAPE_RECOG", ControlKind::PushButton, "形状识别",
     QRect(344, 48, 40, 15)},
    {IDC_ERODE, "IDC_ERODE", ControlKind::PushButton, "腐蚀", QRect(278, 23, 37, 12)},
    {IDC_DILATE, "IDC_DILATE", ControlKind::PushButton, "膨胀", QRect(226, 25, 36, 12)},
    {IDC_EDGE_DETECT, "IDC_EDGE_DETECT", ControlKind::PushButton, "边缘检测",
     QRect(263, 48, 45, 13)},
    {IDC_COMBINED_RECOG, "IDC_COMBINED_RECOG", ControlKind::PushButton, "综合识别",
     QRect(395, 34, 40, 15)},
};

constexpr QSize kMainClientDialogUnits(476, 316);
constexpr int kListColumnWidth = 220;
// The raw bytes of a listed file name; the visible text is only their decoding.
constexpr int kFileNameRole = Qt::UserRole;

const char kListHeading[] = "图片名";
const char kAboutMenuText[] = "关于 Tarquel(&A)...";  // string IDS_ABOUTBOX
const char kViewResultMenuText[] = "查看结果…";
const char kKeepOrientationMenuText[] = "保持图像存储方向（不按 EXIF 方向旋转）";
// A double-click opens the result view here, and in the preview region, which runs from
// (kPreviewOriginX, kPreviewOriginY) to the client area's edges.
constexpr QRect kDisplayArea(kDisplayOriginX, kDisplayOriginY, kDisplayWidth, kDisplayHeight);
const char kFolderPickerTitle[] = "选择一个文件夹";
const char kOpenFailedText[] = "无法打开图像“%1”：%2";
const char kNotAFolderText[] = "“%1”不是文件夹";
// A name whose text is wider than this shows in full as a tooltip: the column less the room
// the list's style keeps around an item's text.
constexpr int kListTextWidth = kListColumnWidth - 12;

// A normal top-level window, not a dialog that the window system would give an owner: a
// caption and a close box, no minimise or maximise box.
constexpr Qt::WindowFlags kMainWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                             Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                             Qt::WindowCloseButtonHint;
const char kHelpText[] =
    "点击“...”选择一个文件夹，双击列表中的图片名打开图像，再点击“综合识别”判断图像中是否有火。"
    "没有弹出消息表示没有发现火；每个命令找到了什么，见列表下方的状态栏。";

QString FromBytes(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString FileNameText(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

QSettings ToolSettings() {
  return QSettings(QString::fromLatin1(kSettingsOrganisation),
                   QString::fromLatin1(kSettingsApplication));
}

// Kept as bytes, so that a folder whose name is not UTF-8 comes back as it was.
std::string LastFolder() {
  return ToolSettings().value(QString::fromLatin1(kLastFolderKey)).toByteArray().toStdString();
}

void RememberFolder(const std::string& folder) {
  QSettings settings = ToolSettings();
  const QByteArray bytes = QByteArray::fromStdString(folder);
  if (settings.value(QString::fromLatin1(kLastFolderKey)).toByteArray() != bytes) {
    settings.setValue(QString::fromLatin1(kLastFolderKey), bytes);
  }
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(path), error);
}

// Qt's own folder picker rather than the desktop's, so that it speaks the window's language
// whatever the desktop's; it starts in the last folder listed, else in the home folder.
std::optional<std::string> PickFolderWithDialog(QWidget* owner) {
  const std::string last = LastFolder();
  const QString start = !last.empty() && IsFolder(last) ? FileNameText(last) : QDir::homePath();
  QFileDialog picker(owner, QString::fromUtf8(kFolderPickerTitle), start);
  picker.setFileMode(QFileDialog::Directory);
  picker.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return QFile::encodeName(picker.selectedFiles().constFirst()).toStdString();
}

void ShowMessageBox(QWidget* dialog, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, dialog);
  // A message box takes the width of its text; a short text would leave too little of the
  // caption for the title. A spacer across the box's grid sets the narrowest it may be.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(
        new QSpacerItem(kMinimumMessageBoxWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}

// The wait cursor for the guard's lifetime.
class OverrideCursorGuard {
 public:
  OverrideCursorGuard() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~OverrideCursorGuard() { QGuiApplication::restoreOverrideCursor(); }
  OverrideCursorGuard(const OverrideCursorGuard&) = delete;
  OverrideCursorGuard& operator=(const OverrideCursorGuard&) = delete;
};

bool IsEnter(const QKeyEvent& key) {
  return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

bool HasNoModifier(const QKeyEvent& key) {
  return (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The first local file or folder among a drop's URLs, as the file system's bytes.
std::optional<std::string> DroppedPath(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) {
    return std::nullopt;
  }
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
      return QFile::encodeName(url.toLocalFile()).toStdString();
    }
  }
  return std::nullopt;
}

QWidget* CreateControl(const ControlTemplate& control, QWidget* dialog) {
  QWidget* widget = nullptr;
  switch (control.kind) {
    case ControlKind::PushButton:
      widget = new QPushButton(QString::fromUtf8(control.text), dialog);
      break;
    case ControlKind::Edit:
      widget = new QLineEdit(dialog);
      break;
    case ControlKind::ReportList: {
      auto* list = new QTreeWidget(dialog);
      list->setWindowTitle(QString::fromUtf8(control.text));  // the window text, never shown
      list->setColumnCount(1);
      list->setHeaderLabels({QString::fromUtf8(kListHeading)});
      list->headerItem()->setTextAlignment(0, Qt::AlignCenter);
      list->header()->setStretchLastSection(false);
      list->header()->setSectionsMovable(false);
      list->setColumnWidth(0, kListColumnWidth);
      list->setRootIsDecorated(false);
      list->setItemsExpandable(false);
      list->setUniformRowHeights(true);
      list->setSortingEnabled(false);
      list->setSelectionMode(QAbstractItemView::ExtendedSelection);
      list->setEditTriggers(QAbstractItemView::NoEditTriggers);
      widget = list;
      break;
    }
  }
  PlaceControl(widget, control.name, control.id, DialogUnitsToPixels(control.dialogUnits));
  return widget;
}

}  // namespace

CTarquelDlg::CTarquelDlg(QWidget* parent)
    : QDialog(parent, kMainWindowFlags),
      m_folderPicker(PickFolderWithDialog),
      m_messageSink([this](MessageOwner, const QString& title, const QString& text) {
        ShowMessageBox(this, title, text);
      }),
      m_pictureOpener([](AnalysisSession& session, const std::string& name) {
        return session.OpenImage(name);
      }) {
  setObjectName(QStringLiteral("IDD_MAIN"));
  setWindowTitle(QStringLiteral("Tarquel"));
  setWindowIcon(LoadMainIcon());
  setFont(DialogFont());
  const QSize clientSize = DialogUnitsToPixels(QRect(QPoint(0, 0), kMainClientDialogUnits)).size();
  setFixedSize(clientSize);

  m_previewLayer = QImage(clientSize, QImage::Format_ARGB32_Premultiplied);
  m_previewLayer.fill(Qt::transparent);

  CreateControls();
  CreateSystemMenu();
  setAcceptDrops(true);
  m_list->installEventFilter(this);
  m_folderEdit->installEventFilter(this);
  m_folderWatcher = new QFileSystemWatcher(this);
  connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, &CTarquelDlg::RefreshList);
  // After the focus has moved, when the buttons have settled which of them is the default.
  m_focusConnection =
      connect(qApp, &QApplication::focusChanged, this, [this] { ShowFocusedButtonAsDefault(); });

  // The message map.
  connect(qobject_cast<QPushButton*>(Control(IDCANCEL)), &QPushButton::clicked, this,
          &QDialog::reject);
  connect(qobject_cast<QPushButton*>(Control(IDC_BROWSE)), &QPushButton::clicked, this,
          &CTarquelDlg::OnBrowseFolder);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { OnImageListDblClk(m_list->indexOfTopLevelItem(item)); });
  ForwardToSession(IDC_COLOR_RECOG, &AnalysisSession::OnColorRecognition);
  ForwardToSession(IDC_SHAPE_RECOG, &AnalysisSession::OnShapeRecognition);
  ForwardToSession(IDC_DILATE, &AnalysisSession::OnDilate);
  ForwardToSession(IDC_ERODE, &AnalysisSession::OnErode);
  ForwardToSession(IDC_EDGE_DETECT, &AnalysisSession::OnEdgeDetect);
  ForwardToSession(IDC_COMBINED_RECOG, &AnalysisSession::OnCombinedRecognition);
  // Connected after the commands, so these run once the command is done; the other commands
  // change no grid.
  for (const auto& [id, layer] :
       {std::pair{IDC_DILATE, ResultLayer::Mask}, std::pair{IDC_ERODE, ResultLayer::Mask},
        std::pair{IDC_EDGE_DETECT, ResultLayer::Edges}}) {
    connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this,
            [this, layer] { UpdateResultLayer(layer); });
  }

  Control(IDCANCEL)->setFocus();
}

// The base classes' destructors move the focus and hide the controls; by then this part of
// the window is gone and must hear nothing of it.
CTarquelDlg::~CTarquelDlg() {
  disconnect(m_focusConnection);
  m_list->removeEventFilter(this);
  m_folderEdit->removeEventFilter(this);
}

void CTarquelDlg::CreateControls() {
  // Created in template order, so the focus chain is the template's tab order.
  for (const ControlTemplate& control : kMainTemplate) {
    m_controls.insert(control.id, CreateControl(control, this));
  }
  m_list = qobject_cast<QTreeWidget*>(Control(IDC_IMAGE_LIST));
  m_folderEdit = qobject_cast<QLineEdit*>(Control(IDC_FOLDER_EDIT));
  // Not in the template, so not in the tab order: a line of text, never a box.
  m_statusLine = new QLabel(this);
  m_statusLine->setObjectName(QStringLiteral("statusLine"));
  m_statusLine->setGeometry(kStatusLineX, kStatusLineY, kStatusLineWidth, kStatusLineHeight);
  m_statusLine->setWordWrap(true);
  m_statusLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_statusLine->setTextFormat(Qt::PlainText);
  m_statusLine->setFocusPolicy(Qt::NoFocus);
}

// The window system gives a dialog no system menu of its own here, so the dialog's context
// menu carries the entries the system menu would.
void CTarquelDlg::CreateSystemMenu() {
  m_systemMenu = new QMenu(this);
  m_systemMenu->setObjectName(QStringLiteral("systemMenu"));
  m_systemMenu->addSeparator();
  QAction* about = m_systemMenu->addAction(QString::fromUtf8(kAboutMenuText));
  about->setData(IDM_ABOUTBOX);
  connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
  QAction* viewResult = m_systemMenu->addAction(QString::fromUtf8(kViewResultMenuText));
  viewResult->setObjectName(QStringLiteral("viewResultAction"));
  connect(viewResult, &QAction::triggered, this, &CTarquelDlg::OnViewResult);
  // Pictures open upright unless the stored layout is kept; the choice is remembered and
  // applies from the next picture opened.
  QAction* keepOrientation = m_systemMenu->addAction(QString::fromUtf8(kKeepOrientationMenuText));
  keepOrientation->setObjectName(QStringLiteral("keepOrientationAction"));
  keepOrientation->setCheckable(true);
  const bool kept = ToolSettings().value(QString::fromLatin1(kKeepOrientationKey), false).toBool();
  keepOrientation->setChecked(kept);
  m_session.SetKeepOrientation(kept);
  connect(keepOrientation, &QAction::toggled, this, [this](bool keep) {
    m_session.SetKeepOrientation(keep);
    ToolSettings().setValue(QString::fromLatin1(kKeepOrientationKey), keep);
  });
}

void CTarquelDlg::ForwardToSession(int id, void (AnalysisSession::*command)()) {
  connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this,
          [this, command] { (m_session.*command)(); });
}

void CTarquelDlg::SetFolderPicker(FolderPicker picker) {
  m_folderPicker = std::move(picker);
}

void CTarquelDlg::SetMessageSink(MessageSink sink) {
  m_messageSink = std::move(sink);
}

void CTarquelDlg::SetPictureOpener(PictureOpener opener) {
  m_pictureOpener = std::move(opener);
}

std::vector<std::string> CTarquelDlg::ListedNames() const {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(m_list->topLevelItemCount()));
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    names.push_back(m_list->topLevelItem(i)->data(0, kFileNameRole).toByteArray().toStdString());
  }
  return names;
}

void CTarquelDlg::OnSysCommand(unsigned id) {
  const unsigned command = id & kSystemCommandMask;
  if (command == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.exec();
  } else if (command == kSystemCommandClose) {
    close();
  }
}

void CTarquelDlg::OnBrowseFolder() {
  const std::optional<std::string> folder = m_folderPicker(this);
  if (!folder) {
    return;
  }
  ListFolder(*folder);
}

void CTarquelDlg::OnFolderEntered() {
  QString typed = m_folderEdit->text();
  if (typed.isEmpty()) {
    return;
  }
  if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
    typed = QDir::homePath() + typed.mid(1);
  }
  ListFolder(QFile::encodeName(typed).toStdString());
}

bool CTarquelDlg::ListFolder(const std::string& folder) {
  if (!IsFolder(folder)) {
    ShowMessage(MessageOwner::Dialog, QString::fromUtf8(kNotAFolderText).arg(FileNameText(folder)));
    return false;
  }
  m_folderEdit->setText(FileNameText(folder));
  m_folderEdit->setCursorPosition(0);  // a long path shows its beginning
  FillList(m_session.BrowseFolder(folder));
  RememberFolder(folder);

  m_listedFolder = folder;
  if (isVisible()) {
    WatchListedFolder();
  }
  return true;
}

void CTarquelDlg::WatchListedFolder() {
  if (const QStringList watched = m_folderWatcher->directories(); !watched.isEmpty()) {
    m_folderWatcher->removePaths(watched);
  }
  if (!m_listedFolder.empty()) {
    m_folderWatcher->addPath(FileNameText(m_listedFolder));
  }
}

void CTarquelDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RefreshList();  // the folder may have changed while the window was hidden
  WatchListedFolder();
}

void CTarquelDlg::hideEvent(QHideEvent* event) {
  if (const QStringList watched = m_folderWatcher->directories(); !watched.isEmpty()) {
    m_folderWatcher->removePaths(watched);
  }
  QDialog::hideEvent(event);
}

void CTarquelDlg::FillList(const std::vector<std::string>& names) {
  m_list->clear();
  const QFontMetrics metrics(m_list->font());
  for (const std::string& name : names) {
    auto* item = new QTreeWidgetItem(m_list);
    const QString text = FileNameText(name);
    item->setText(0, text);
    item->setData(0, kFileNameRole, QByteArray::fromStdString(name));
    item->setTextAlignment(0, Qt::AlignCenter);
    if (metrics.horizontalAdvance(text) > kListTextWidth) {
      item->setToolTip(0, text);
    }
  }
}

void CTarquelDlg::RefreshList() {
  if (m_listedFolder.empty() || !IsFolder(m_listedFolder)) {
    return;
  }
  // The session lists, as it does for "..."; the folder it keeps is the same one.
  const std::vector<std::string> names = m_session.BrowseFolder(m_listedFolder);
  if (names == ListedNames()) {
    return;  // something other than the JPEG names changed
  }
  std::set<QByteArray> selected;
  for (const QTreeWidgetItem* item : m_list->selectedItems()) {
    selected.insert(item->data(0, kFileNameRole).toByteArray());
  }
  const QTreeWidgetItem* current = m_list->currentItem();
  const QByteArray currentName =
      current != nullptr ? current->data(0, kFileNameRole).toByteArray() : QByteArray();

  FillList(names);
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    const QByteArray name = item->data(0, kFileNameRole).toByteArray();
    if (!currentName.isNull() && name == currentName) {
      m_list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    item->setSelected(selected.count(name) != 0);
  }
}

void CTarquelDlg::OpenPath(const std::string& path) {
  // Relative to the working folder, as a shell passes it, but shown and remembered in full.
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), error);
  full = (error ? std::filesystem::path(path) : full).lexically_normal();
  if (!full.has_filename() && full.has_relative_path()) {
    full = full.parent_path();  // a folder written with a final "/"
  }
  if (IsFolder(full.string())) {
    ListFolder(full.string());
    return;
  }
  const std::filesystem::path& file = full;
  const std::string name = file.filename().string();
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  if (name.empty() || !ListFolder(folder.string())) {
    return;
  }
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    if (item->data(0, kFileNameRole).toByteArray().toStdString() == name) {
      m_list->setCurrentItem(item);
      m_list->scrollToItem(item);
      break;
    }
  }
  // Opened whether listed or not: a PNG, or a name the list leaves out, opens all the same.
  OpenName(name);
}

void CTarquelDlg::OnImageListDblClk(int index) {
  if (index < 0 || index >= m_list->topLevelItemCount()) {
    return;
  }
  OpenName(m_list->topLevelItem(index)->data(0, kFileNameRole).toByteArray().toStdString());
}

void CTarquelDlg::OpenName(const std::string& name) {
  std::string reason;
  {
    // A large photo takes a moment to decode.
    OverrideCursorGuard waitCursor;
    reason = m_pictureOpener(m_session, name);
  }

  // Opening repaints the whole window: the new picture, and none of the old previews, and
  // the status line no longer speaks of the last command.
  m_statusLine->clear();
  m_previewLayer.fill(Qt::transparent);
  m_displayedPixels = nullptr;
  m_displayedPicture = QImage();
  update();
  UpdateResultView();

  if (!reason.empty()) {
    ShowMessage(MessageOwner::Dialog,
                QString::fromUtf8(kOpenFailedText)
                    .arg(FileNameText(m_session.folder() + name), ReasonText(reason)));
  }
}

void CTarquelDlg::OnHelp() {
  ShowMessage(MessageOwner::Application, QString::fromUtf8(kHelpText));
}

void CTarquelDlg::OnViewResult() {
  if (m_resultView == nullptr) {
    m_resultView = new CResultView(m_session, this);
    m_resultView->SetStatusText(m_statusLine->text());
  }
  m_resultView->show();  // a window shown for the first time, or again, reads the session
  m_resultView->raise();
  m_resultView->activateWindow();
}

void CTarquelDlg::UpdateResultView() {
  if (m_resultView != nullptr) {
    m_resultView->SetStatusText(m_statusLine->text());
    m_resultView->Refresh();
  }
}

void CTarquelDlg::UpdateResultLayer(ResultLayer layer) {
  if (m_resultView != nullptr) {
    m_resultView->LayerChanged(layer);
  }
}

void CTarquelDlg::ShowMessage(MessageOwner owner, const QString& text) {
  m_messageSink(owner, QGuiApplication::applicationDisplayName(), text);
}

void CTarquelDlg::ShowNotice(std::string_view text) {
  ShowMessage(MessageOwner::Dialog, FromBytes(text));
}

void CTarquelDlg::ShowVerdict(std::string_view text) {
  ShowMessage(MessageOwner::Application, FromBytes(text));
}

void CTarquelDlg::ShowStatus(const CommandReport& report) {
  m_statusLine->setText(StatusText(report));
  if (m_resultView != nullptr) {
    m_resultView->SetStatusText(m_statusLine->text());
  }
}

QString CTarquelDlg::StatusLineText() const {
  return m_statusLine->text();
}

void CTarquelDlg::ShowPreview(PreviewKind, int32_t width, int32_t height, const uint8_t* grey) {
  // Both kinds share the one preview place; the later one covers the earlier.
  DrawGreyPreview(kPreviewOriginX, kPreviewOriginY, width, height, grey);
}

void CTarquelDlg::DrawGreyPreview(int32_t x, int32_t y, int32_t width, int32_t height,
                                  const uint8_t* grey) {
  if (width <= 0 || height <= 0 || grey == nullptr) {
    return;
  }
  // In 64 bits, so that an origin near the limits of int cannot overflow the far edges.
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + width, m_previewLayer.width());
  const int64_t bottom = std::min<int64_t>(int64_t{y} + height, m_previewLayer.height());
  if (left >= right || top >= bottom) {
    return;
  }
  for (int64_t row = top; row < bottom; ++row) {
    auto* line = reinterpret_cast<QRgb*>(m_previewLayer.scanLine(static_cast<int>(row)));
    const uint8_t* source =
        grey + static_cast<std::size_t>(row - y) * static_cast<std::size_t>(width);
    for (int64_t column = left; column < right; ++column) {
      const int level = source[column - x];
      line[column] = qRgb(level, level, level);
    }
  }
  // Drawn at once, as the command runs, not when the event loop next gets round to it.
  repaint(QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top)));
}

void CTarquelDlg::BeginWaitCursor() {
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void CTarquelDlg::EndWaitCursor() {
  QGuiApplication::restoreOverrideCursor();
}

const QImage& CTarquelDlg::DisplayedPicture() {
  const Picture* picture = m_session.image();
  const Argb* pixels = picture != nullptr ? picture->pixels() : nullptr;
  const qreal ratio = devicePixelRatioF();
  if (pixels != m_displayedPixels || ratio != m_displayedRatio) {
    m_displayedPixels = pixels;
    m_displayedRatio = ratio;
    m_displayedPicture = QImage();
    if (pixels != nullptr) {
      // Scaled once per picture rather than at every repaint: a large photo takes a moment.
      // Straight from the picture's pixels to the screen's, so that a scaled screen shows
      // the detail it can rather than an enlarged 320 x 240.
      const QImage wrapped(reinterpret_cast<const uchar*>(pixels), picture->width(),
                           picture->height(), static_cast<qsizetype>(picture->width()) * 4,
                           QImage::Format_ARGB32);
      const QSize device(static_cast<int>(std::lround(kDisplayWidth * ratio)),
                         static_cast<int>(std::lround(kDisplayHeight * ratio)));
      m_displayedPicture = wrapped.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      m_displayedPicture.setDevicePixelRatio(ratio);
    }
  }
  return m_displayedPicture;
}

void CTarquelDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage& picture = DisplayedPicture();
  if (!picture.isNull()) {
    painter.drawImage(QPoint(kDisplayOriginX, kDisplayOriginY), picture);
  }
  painter.drawImage(QPoint(0, 0), m_previewLayer);
}

void CTarquelDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A push button with the focus takes Enter itself, and the list and the edit box give
      // it a meaning of their own; anywhere else Enter is the OK command, which ends the
      // dialog as "退出" does.
      accept();
      return;
    case Qt::Key_F1:
      OnHelp();
      return;
    default:
      QDialog::keyPressEvent(event);  // Esc: the cancel command
  }
}

void CTarquelDlg::contextMenuEvent(QContextMenuEvent* event) {
  m_systemMenu->popup(event->globalPos());
}

void CTarquelDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedPath(event->mimeData())) {
    event->acceptProposedAction();
  }
}

void CTarquelDlg::dropEvent(QDropEvent* event) {
  const std::optional<std::string> path = DroppedPath(event->mimeData());
  if (!path) {
    return;
  }
  event->acceptProposedAction();
  OpenPath(*path);
}

bool CTarquelDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (watched == m_list && HasNoModifier(key) && (IsEnter(key) || key.key() == Qt::Key_Space)) {
      // The list would pass Enter on to the dialog, which would end.
      if (QTreeWidgetItem* item = m_list->currentItem()) {
        OnImageListDblClk(m_list->indexOfTopLevelItem(item));
      }
      return true;
    }
    if (watched == m_folderEdit && IsEnter(key)) {
      OnFolderEntered();
      return true;
    }
  }
  // The edit box would take a dropped file as text; the window opens it instead.
  if (watched == m_folderEdit) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        if (DroppedPath(static_cast<QDropEvent*>(event)->mimeData())) {
          static_cast<QDropEvent*>(event)->acceptProposedAction();
          return true;
        }
        break;
      case QEvent::Drop:
        if (DroppedPath(static_cast<QDropEvent*>(event)->mimeData())) {
          dropEvent(static_cast<QDropEvent*>(event));
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CTarquelDlg::ShowFocusedButtonAsDefault() {
  QWidget* focused = QApplication::focusWidget();
  for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    const bool isDefault = button == focused;
    if (button->isDefault() != isDefault) {
      button->setDefault(isDefault);
    }
  }
}

void CTarquelDlg::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const bool inPreviewRegion = point.x() >= kPreviewOriginX && point.y() >= kPreviewOriginY;
  if (event->button() == Qt::LeftButton && (kDisplayArea.contains(point) || inPreviewRegion)) {
    OnViewResult();
    return;
  }
  QDialog::mouseDoubleClickEvent(event);
}

}  // namespace tarquel
