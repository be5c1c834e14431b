#include "ui/TarquelDlg.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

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
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>

#include "ui/AboutDlg.h"
#include "ui/DialogTemplate.h"
#include "ui/DisplayText.h"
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
    "没有弹出消息表示没有发现火；每个命令找到了什么，见列表下方的状态栏。\n\n"
    "按钮：“膨胀”建立火焰色掩码并膨胀两次，“腐蚀”把掩码腐蚀一次，“颜色识别”数火焰色像素"
    "（多于 90 即有火），“边缘检测”画出边缘图，“形状识别”检验边缘图是否像火焰，“综合识别”"
    "从头做两项检验，都成立才有火。\n\n"
    "按键：方向键、Home/End、PgUp/PgDn 或图片名的首字母选择图片并打开它；← → 打开上一张、下一张；"
    "Enter 或空格再次打开；Ctrl+Enter 全部检查；Esc 取消检查或退出；F1 本帮助。\n\n"
    "结果视图（右键菜单“查看结果…”，或双击图像）：滚轮缩放，拖动平移；0 适应窗口，1 原始大小，"
    "+ − 缩放，f 全屏，Esc 或 Ctrl+W 关闭。\n\n"
    "拖放：把文件夹拖到窗口上列出它，把图片拖上来打开它；不是图片的文件不会替换当前图像。\n\n"
    "全部检查（右键菜单，或 Ctrl+Enter）：在后台逐一检查列表中的每张图片，结果填在“结果”列，"
    "点击列标题排序，有火的排在前面。\n\n"
    "设置（右键菜单）：最近的文件夹、显示隐藏文件、启动时打开上次的文件夹。"
    "配置文件 Tarquel.conf 中的 resultStore 指定全部检查所用的结果库（SQLite 文件）："
    "未改动的图片直接取用库中的结果。";
const char kCheckAllMenuText[] = "全部检查";
const char kRecentMenuText[] = "最近的文件夹";
const char kShowHiddenMenuText[] = "显示隐藏文件";
const char kReopenMenuText[] = "启动时打开上次的文件夹";
const char kResultHeading[] = "结果";
const char kNotAPictureDropText[] = "“%1”未打开：%2；当前图像未改变";
const char kFolderRenamedText[] = "文件夹已改名为“%1”";
const char kFolderGoneText[] = "文件夹“%1”已不存在";
const char kFolderMadeAgainText[] = "文件夹“%1”已重新建立";
const char kNothingToCheckText[] = "全部检查：列表中没有图片";
const char kOtherGridTitle[] = "%1来自 %2 - %3";
const char kShownPictureTitle[] = "%1 - Tarquel";
// The folder check's column, beside the names' column, which gives up the room for it.
constexpr int kResultColumnWidth = 64;

// What every button and the two other controls do, in one line each.
struct ControlTip {
  int id;
  const char* text;
};
constexpr ControlTip kControlTips[] = {
    {IDCANCEL, "关闭 Tarquel"},
    {IDC_IMAGE_LIST, "文件夹中的图片：方向键浏览，Enter 打开，右键菜单中有“全部检查”"},
    {IDC_FOLDER_EDIT, "输入文件夹或图片的路径，按 Enter 列出"},
    {IDC_BROWSE, "选择一个文件夹，列出其中的图片"},
    {IDC_COLOR_RECOG, "数出掩码中的火焰色像素：多于 90 个即有火"},
    {IDC_SHAPE_RECOG, "检验边缘图是否有火焰的形状：上窄下宽"},
    {IDC_ERODE, "把掩码腐蚀一次并显示"},
    {IDC_DILATE, "建立图像的火焰色掩码并显示，再膨胀两次"},
    {IDC_EDGE_DETECT, "在图像的灰度图上检测边缘，并显示边缘图"},
    {IDC_COMBINED_RECOG, "从头做形状和颜色两项检验，都成立才算有火"},
};

QString FromBytes(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A path as the edit box holds it, to be turned back into bytes by QFile::encodeName.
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

std::vector<std::string> RecentFolders() {
  std::vector<std::string> folders;
  const QVariantList stored = ToolSettings().value(QString::fromLatin1(kRecentFoldersKey)).toList();
  for (const QVariant& folder : stored) {
    if (!folder.toByteArray().isEmpty() && static_cast<int>(folders.size()) < kRecentFolderCount) {
      folders.push_back(folder.toByteArray().toStdString());
    }
  }
  return folders;
}

bool SettingOn(const char* key, bool byDefault) {
  return ToolSettings().value(QString::fromLatin1(key), byDefault).toBool();
}

void SetSetting(const char* key, bool on) {
  ToolSettings().setValue(QString::fromLatin1(key), on);
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(path), error);
}

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(
      std::filesystem::symlink_status(std::filesystem::path(path), error));
}

// The device and inode of a folder (following links), or nothing.
std::optional<std::pair<uint64_t, uint64_t>> FolderIdentity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  return std::pair<uint64_t, uint64_t>(status.st_dev, status.st_ino);
}

// The folder of parent with the given device and inode, or nothing.
std::optional<std::string> FolderWithIdentity(const std::string& parent,
                                              std::pair<uint64_t, uint64_t> identity) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(std::filesystem::path(parent), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string path = entry->path().native();
    if (FolderIdentity(path) == identity) {
      return path;
    }
  }
  return std::nullopt;
}

std::string ParentOf(const std::string& folder) {
  const std::filesystem::path path(folder);
  return path.has_parent_path() ? path.parent_path().native() : std::string(".");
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
  // A name in the text is shown as it is spelt, never as markup.
  box.setTextFormat(Qt::PlainText);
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

// The first local file or folder among a drop's URLs, as the file system's bytes. The path is
// taken from the URL's own percent-encoded bytes, so that a name that is not UTF-8 comes back
// as the file system spells it rather than through a lossy decoding.
std::optional<std::string> DroppedPath(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) {
    return std::nullopt;
  }
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
      const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
      return QByteArray::fromPercentEncoding(encoded).toStdString();
    }
  }
  return std::nullopt;
}

// The role of a list entry's result, for sorting: its CheckVerdict, or none while unchecked.
constexpr int kVerdictRole = Qt::UserRole + 1;

// Where a verdict sorts: fire first, then no fire, then unreadable, then not checked.
int VerdictRank(const QTreeWidgetItem& item) {
  const QVariant verdict = item.data(1, kVerdictRole);
  return verdict.isValid() ? verdict.toInt() : 3;
}

// A list entry that sorts by the bytes of its name, and by its verdict in the result column
// (the name deciding between equal verdicts).
class ListEntry : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const QByteArray name = data(0, kFileNameRole).toByteArray();
    const QByteArray otherName = other.data(0, kFileNameRole).toByteArray();
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    if (column == 1 && VerdictRank(*this) != VerdictRank(other)) {
      return VerdictRank(*this) < VerdictRank(other);
    }
    return name < otherName;
  }
};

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

  // The checking threads only post; the results are taken here, on the window's thread.
  m_check = std::make_unique<FolderCheck>(
      [this] { QMetaObject::invokeMethod(this, &CTarquelDlg::OnCheckNews, Qt::QueuedConnection); });

  CreateControls();
  CreateSystemMenu();
  setAcceptDrops(true);
  m_list->installEventFilter(this);
  m_list->viewport()->installEventFilter(this);
  m_folderEdit->installEventFilter(this);
  m_folderWatcher = new QFileSystemWatcher(this);
  connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, this,
          &CTarquelDlg::OnWatchedFolderChanged);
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
  // The picture follows the current entry, however the user moved it: the arrow keys, Home,
  // End, the page keys, typing the first letters of a name, a click.
  connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    if (!m_quietList && current != nullptr) {
      OnImageListDblClk(m_list->indexOfTopLevelItem(current));
    }
  });
  connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (m_resultColumnShown) {
      SortList(column, m_list->header()->sortIndicatorOrder());
    }
  });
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
}

// The base classes' destructors move the focus and hide the controls; by then this part of
// the window is gone and must hear nothing of it.
CTarquelDlg::~CTarquelDlg() {
  disconnect(m_focusConnection);
  m_list->removeEventFilter(this);
  m_list->viewport()->removeEventFilter(this);
  m_folderEdit->removeEventFilter(this);
  m_check.reset();  // stops the checking threads before anything they post to goes
}

void CTarquelDlg::CreateControls() {
  // Created in template order, so the focus chain is the template's tab order.
  for (const ControlTemplate& control : kMainTemplate) {
    m_controls.insert(control.id, CreateControl(control, this));
  }
  for (const ControlTip& tip : kControlTips) {
    Control(tip.id)->setToolTip(QString::fromUtf8(tip.text));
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
// menu carries the entries the system menu would, then those of the list and the settings.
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

  m_systemMenu->addSeparator();
  m_checkAllAction = m_systemMenu->addAction(QString::fromUtf8(kCheckAllMenuText));
  m_checkAllAction->setObjectName(QStringLiteral("checkAllAction"));
  // Ctrl+Enter anywhere in the window, the list and the folder box included.
  m_checkAllAction->setShortcuts(
      QList<QKeySequence>{QKeySequence(Qt::ControlModifier | Qt::Key_Return),
                          QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Enter)});
  m_checkAllAction->setShortcutContext(Qt::WindowShortcut);
  addAction(m_checkAllAction);
  connect(m_checkAllAction, &QAction::triggered, this, &CTarquelDlg::OnCheckAll);

  m_recentMenu = m_systemMenu->addMenu(QString::fromUtf8(kRecentMenuText));
  m_recentMenu->setObjectName(QStringLiteral("recentMenu"));
  // Filled as the context menu opens, so that it is enabled once there is a folder to name.
  connect(m_systemMenu, &QMenu::aboutToShow, this, &CTarquelDlg::FillRecentMenu);
  FillRecentMenu();

  m_showHiddenAction = m_systemMenu->addAction(QString::fromUtf8(kShowHiddenMenuText));
  m_showHiddenAction->setObjectName(QStringLiteral("showHiddenAction"));
  m_showHiddenAction->setCheckable(true);
  m_showHiddenAction->setChecked(SettingOn(kShowHiddenFilesKey, false));
  connect(m_showHiddenAction, &QAction::toggled, this, [this](bool on) {
    SetSetting(kShowHiddenFilesKey, on);
    RefreshList();
  });
  m_reopenAction = m_systemMenu->addAction(QString::fromUtf8(kReopenMenuText));
  m_reopenAction->setObjectName(QStringLiteral("reopenAction"));
  m_reopenAction->setCheckable(true);
  m_reopenAction->setChecked(SettingOn(kReopenLastFolderKey, true));
  connect(m_reopenAction, &QAction::toggled, this,
          [](bool on) { SetSetting(kReopenLastFolderKey, on); });
  // Pictures open upright unless the stored layout is kept; the choice is remembered and
  // applies from the next picture opened and the next folder check.
  QAction* keepOrientation = m_systemMenu->addAction(QString::fromUtf8(kKeepOrientationMenuText));
  keepOrientation->setObjectName(QStringLiteral("keepOrientationAction"));
  keepOrientation->setCheckable(true);
  keepOrientation->setChecked(SettingOn(kKeepOrientationKey, false));
  m_session.SetKeepOrientation(keepOrientation->isChecked());
  connect(keepOrientation, &QAction::toggled, this, [this](bool keep) {
    m_session.SetKeepOrientation(keep);
    SetSetting(kKeepOrientationKey, keep);
  });
}

void CTarquelDlg::FillRecentMenu() {
  m_recentMenu->clear();
  const std::vector<std::string> folders = RecentFolders();
  for (const std::string& folder : folders) {
    QAction* entry = m_recentMenu->addAction(PlainMenuText(DisplayName(folder)));
    entry->setData(QByteArray::fromStdString(folder));
    connect(entry, &QAction::triggered, this, [this, folder] { ListFolder(folder); });
  }
  m_recentMenu->setEnabled(!folders.empty());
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

void CTarquelDlg::Start(const std::optional<std::string>& path) {
  if (path) {
    OpenPath(*path);
  } else if (m_reopenAction->isChecked()) {
    const std::string last = LastFolder();
    if (!last.empty() && IsFolder(last)) {
      ListFolder(last);
    }
  }
  if (isActiveWindow()) {
    FocusStartControl();
  }  // else when the window becomes active
}

bool CTarquelDlg::event(QEvent* event) {
  // The start focus is given when the window first becomes active, so that the control
  // gets it for real: a line edit given the focus in a window not yet active goes on drawing
  // its cursor after the focus has moved on. Qt then leaves the focus where it is.
  if (event->type() == QEvent::WindowActivate && !m_startFocusGiven) {
    m_startFocusGiven = true;
    FocusStartControl();
  }
  return QDialog::event(event);
}

void CTarquelDlg::FocusStartControl() {
  // Never 退出, the first control of the template, where Enter or Space would end the tool:
  // the list, or while it is empty the folder box, where Enter lists what is typed.
  if (m_list->topLevelItemCount() > 0) {
    m_list->setFocus();
  } else {
    m_folderEdit->setFocus();
  }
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
  const QString typed = m_folderEdit->text();
  if (typed.isEmpty()) {
    return;
  }
  // The text as typed, then without the spaces around it; the first that names something.
  std::vector<std::string> candidates;
  for (QString text : {typed, typed.trimmed()}) {
    if (text.isEmpty()) {
      continue;
    }
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) {
      text = QDir::homePath() + text.mid(1);
    }
    // The folder listed shows in the box as its decoded name; unchanged, it is that folder,
    // whose bytes need not be UTF-8.
    candidates.push_back(!m_listedFolder.empty() && text == FileNameText(m_listedFolder)
                             ? m_listedFolder
                             : QFile::encodeName(text).toStdString());
  }
  std::string path = candidates.front();
  for (const std::string& candidate : candidates) {
    if (Exists(candidate)) {
      path = candidate;
      break;
    }
  }
  if (!IsFolder(path) && HasPictureSignature(path)) {
    OpenPath(path);
    return;
  }
  ListFolder(path);
}

bool CTarquelDlg::ListFolder(const std::string& folder) {
  if (!IsFolder(folder)) {
    ShowMessage(MessageOwner::Dialog, QString::fromUtf8(kNotAFolderText).arg(DisplayName(folder)));
    return false;
  }
  if (folder != m_listedFolder) {
    // The results of a check belong to the listing they were made for.
    m_check->Cancel();
    m_checkResults.clear();
    m_checkedFolder.clear();
    m_checkStatus.clear();
    m_sortColumn = -1;
    SetStatusLine();
  }
  m_folderEdit->setText(FileNameText(folder));
  m_folderEdit->setCursorPosition(0);  // a long path shows its beginning
  FillList(m_session.BrowseFolder(folder, PictureListing{m_showHiddenAction->isChecked()}));
  RememberFolder(folder);

  m_listedFolder = folder;
  m_listedFolderGone = false;
  const auto identity = FolderIdentity(folder);
  m_listedDevice = identity ? identity->first : 0;
  m_listedInode = identity ? identity->second : 0;
  if (isVisible()) {
    WatchListedFolder();
  }
  return true;
}

void CTarquelDlg::RememberFolder(const std::string& folder) {
  QSettings settings = ToolSettings();
  const QByteArray bytes = QByteArray::fromStdString(folder);
  if (settings.value(QString::fromLatin1(kLastFolderKey)).toByteArray() != bytes) {
    settings.setValue(QString::fromLatin1(kLastFolderKey), bytes);
  }
  std::vector<std::string> recent = RecentFolders();
  if (!recent.empty() && recent.front() == folder) {
    return;
  }
  std::erase(recent, folder);
  recent.insert(recent.begin(), folder);
  if (static_cast<int>(recent.size()) > kRecentFolderCount) {
    recent.resize(kRecentFolderCount);
  }
  QVariantList stored;
  for (const std::string& entry : recent) {
    stored.append(QByteArray::fromStdString(entry));
  }
  settings.setValue(QString::fromLatin1(kRecentFoldersKey), stored);
}

void CTarquelDlg::WatchListedFolder() {
  if (const QStringList watched = m_folderWatcher->directories(); !watched.isEmpty()) {
    m_folderWatcher->removePaths(watched);
  }
  if (m_listedFolder.empty()) {
    return;
  }
  // The folder it is in tells of a rename and of the folder made again after it went.
  QStringList paths{FileNameText(ParentOf(m_listedFolder))};
  if (IsFolder(m_listedFolder)) {
    paths.append(FileNameText(m_listedFolder));
  }
  m_folderWatcher->addPaths(paths);
}

void CTarquelDlg::OnWatchedFolderChanged(const QString& changed) {
  if (m_listedFolder.empty()) {
    return;
  }
  const std::pair<uint64_t, uint64_t> listed(m_listedDevice, m_listedInode);
  const auto now = FolderIdentity(m_listedFolder);
  if (now && (*now == listed || m_listedInode == 0)) {
    // The same folder: its entries changed, unless the news is of the folder it is in.
    if (changed != FileNameText(ParentOf(m_listedFolder)) || m_listedFolderGone) {
      RefreshList();
    }
    return;
  }
  const std::string old = m_listedFolder;
  if (now) {
    // Gone and made again, or another folder put in its place: listed anew.
    ListFolder(old);
    m_commandStatus = QString::fromUtf8(kFolderMadeAgainText).arg(DisplayName(old));
    SetStatusLine();
    return;
  }
  if (const auto renamed = FolderWithIdentity(ParentOf(old), listed)) {
    // Kept as the folder the user chose, under its new name; the picture shown stays.
    ListFolder(*renamed);
    m_commandStatus = QString::fromUtf8(kFolderRenamedText).arg(DisplayName(*renamed));
    SetStatusLine();
    return;
  }
  if (!m_listedFolderGone) {
    m_listedFolderGone = true;
    m_check->Cancel();
    m_quietList = true;
    m_list->clear();
    m_quietList = false;
    m_commandStatus = QString::fromUtf8(kFolderGoneText).arg(DisplayName(old));
    SetStatusLine();
  }
  WatchListedFolder();  // still watching the folder it was in, for its return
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
  m_quietList = true;
  m_list->clear();
  for (const std::string& name : names) {
    auto* item = new ListEntry(m_list);
    item->setText(0, DisplayName(name));
    item->setData(0, kFileNameRole, QByteArray::fromStdString(name));
    item->setTextAlignment(0, Qt::AlignCenter);
  }
  // No current entry, and none made current when the list gets the focus: the first Down
  // opens the first picture.
  m_list->setCurrentIndex(QModelIndex());
  m_quietList = false;
  UpdateNameTooltips();
  if (m_resultColumnShown && m_checkedFolder != m_listedFolder && !m_check->progress().running()) {
    // A new listing starts with the template's single column.
    m_resultColumnShown = false;
    m_list->setColumnCount(1);
    m_list->setColumnWidth(0, kListColumnWidth);
    m_list->header()->setSectionsClickable(false);
    m_list->header()->setSortIndicatorShown(false);
    UpdateNameTooltips();
  }
  FillResultCells();
  MarkShownPicture();
}

void CTarquelDlg::UpdateNameTooltips() {
  // A name wider than its column shows in full as a tooltip: the column less the room the
  // list's style keeps around an item's text.
  const int room = m_list->columnWidth(0) - (kListColumnWidth - kListTextWidth);
  const QFontMetrics metrics(m_list->font());
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    item->setToolTip(0,
                     metrics.horizontalAdvance(item->text(0)) > room ? item->text(0) : QString());
  }
}

QTreeWidgetItem* CTarquelDlg::ItemOf(const std::string& name) const {
  const QByteArray bytes = QByteArray::fromStdString(name);
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    if (item->data(0, kFileNameRole).toByteArray() == bytes) {
      return item;
    }
  }
  return nullptr;
}

void CTarquelDlg::RefreshList() {
  if (m_listedFolder.empty() || !IsFolder(m_listedFolder)) {
    return;
  }
  // The session lists, as it does for "..."; the folder it keeps is the same one.
  std::vector<std::string> names =
      m_session.BrowseFolder(m_listedFolder, PictureListing{m_showHiddenAction->isChecked()});
  std::vector<std::string> listed = ListedNames();
  std::sort(listed.begin(), listed.end());  // sorted by the user, the list holds the same names
  if (names == listed) {
    return;  // something other than the picture names changed
  }
  std::set<QByteArray> selected;
  for (const QTreeWidgetItem* item : m_list->selectedItems()) {
    selected.insert(item->data(0, kFileNameRole).toByteArray());
  }
  const QTreeWidgetItem* current = m_list->currentItem();
  const QByteArray currentName =
      current != nullptr ? current->data(0, kFileNameRole).toByteArray() : QByteArray();

  FillList(names);
  m_quietList = true;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    const QByteArray name = item->data(0, kFileNameRole).toByteArray();
    if (!currentName.isNull() && name == currentName) {
      m_list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    item->setSelected(selected.count(name) != 0);
  }
  m_quietList = false;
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
  if (QTreeWidgetItem* item = ItemOf(name)) {
    m_quietList = true;  // opened once, below
    m_list->setCurrentItem(item);
    m_quietList = false;
    m_list->scrollToItem(item);
  }
  // Opened whether listed or not: a name the list leaves out opens all the same.
  OpenName(name);
}

void CTarquelDlg::OpenDroppedPath(const std::string& path) {
  if (!IsFolder(path) && !HasPictureSignature(path)) {
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::path(path), error);
    const char* reason = !std::filesystem::exists(status)            ? "file not found"
                         : !std::filesystem::is_regular_file(status) ? "not a regular file"
                                                                     : "not an image";
    m_commandStatus =
        QString::fromUtf8(kNotAPictureDropText)
            .arg(DisplayName(std::filesystem::path(path).filename().native()), ReasonText(reason));
    SetStatusLine();
    return;
  }
  OpenPath(path);
}

void CTarquelDlg::OnImageListDblClk(int index) {
  if (index < 0 || index >= m_list->topLevelItemCount()) {
    return;
  }
  OpenName(m_list->topLevelItem(index)->data(0, kFileNameRole).toByteArray().toStdString());
}

void CTarquelDlg::StepPicture(int delta) {
  const int count = m_list->topLevelItemCount();
  if (count == 0) {
    return;
  }
  // From the picture shown when it is listed here, else from the current entry.
  QTreeWidgetItem* current = ShownEntry();
  if (current == nullptr) {
    current = m_list->currentItem();
  }
  const int at = current != nullptr ? m_list->indexOfTopLevelItem(current) + delta
                                    : (delta > 0 ? 0 : count - 1);
  const int next = std::clamp(at, 0, count - 1);
  if (current != nullptr && next == m_list->indexOfTopLevelItem(current)) {
    return;  // at an end of the list
  }
  QTreeWidgetItem* item = m_list->topLevelItem(next);
  m_list->setCurrentItem(item);  // opens it
  m_list->scrollToItem(item);
}

void CTarquelDlg::OpenName(const std::string& name) {
  std::string reason;
  {
    // A large photo takes a moment to decode.
    OverrideCursorGuard waitCursor;
    reason = m_pictureOpener(m_session, name);
  }
  m_shownFolder = m_session.folder();
  m_shownName = name;

  // Opening repaints the whole window: the new picture, and none of the old previews, and
  // the status line no longer speaks of the last command.
  m_commandStatus.clear();
  SetStatusLine();
  m_previewLayer.fill(Qt::transparent);
  m_displayedPixels = nullptr;
  m_displayedPicture = QImage();
  update();
  MarkShownPicture();
  UpdateResultView();

  if (!reason.empty()) {
    ShowMessage(MessageOwner::Dialog,
                QString::fromUtf8(kOpenFailedText)
                    .arg(DisplayName(m_session.folder() + name), ReasonText(reason)));
  }
}

QTreeWidgetItem* CTarquelDlg::ShownEntry() const {
  // The session's folder ends in "/" once a picture has been opened from it.
  const auto withoutSlash = [](std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
      folder.pop_back();
    }
    return folder;
  };
  if (m_session.image() == nullptr || m_shownName.empty() ||
      withoutSlash(m_shownFolder) != withoutSlash(m_listedFolder)) {
    return nullptr;
  }
  return ItemOf(m_shownName);
}

void CTarquelDlg::MarkShownPicture() {
  const QTreeWidgetItem* shown = ShownEntry();
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    QFont font = item->font(0);
    font.setBold(item == shown);
    item->setFont(0, font);
  }
  const bool named = m_session.image() != nullptr && !m_session.imageName().empty();
  setWindowTitle(
      named ? PlainWindowTitle(
                  QString::fromUtf8(kShownPictureTitle).arg(DisplayName(m_session.imageName())))
            : QStringLiteral("Tarquel"));
}

void CTarquelDlg::OnHelp() {
  ShowMessage(MessageOwner::Application, QString::fromUtf8(kHelpText));
}

void CTarquelDlg::OnViewResult() {
  if (m_resultView == nullptr) {
    m_resultView = new CResultView(m_session, this);
    m_resultView->SetStatusText(m_statusLine->text());
    connect(m_resultView, &CResultView::StepRequested, this, &CTarquelDlg::StepPicture);
  }
  m_resultView->show();  // a window shown for the first time, or again, reads the session
  m_resultView->raise();
  m_resultView->activateWindow();
}

void CTarquelDlg::OnCheckAll() {
  // A check of this listing goes on; one of the listing before, cancelled, is ended by Start.
  if (m_check->progress().running() && m_check->folder() == m_checkedFolder) {
    return;
  }
  if (m_listedFolder.empty() || m_list->topLevelItemCount() == 0) {
    m_checkStatus = QString::fromUtf8(kNothingToCheckText);
    SetStatusLine();
    return;
  }
  m_checkResults.clear();
  m_checkedFolder = m_listedFolder;
  ShowResultColumn();
  FillResultCells();
  CheckSettings settings;
  settings.storeFile =
      ToolSettings().value(QString::fromLatin1(kResultStoreKey)).toByteArray().toStdString();
  settings.keepOrientation = m_session.keepOrientation();
  m_check->Start(m_listedFolder, ListedNames(), std::move(settings));
  m_checkStatus = CheckStatusText(m_check->progress());
  SetStatusLine();
}

void CTarquelDlg::OnCancelCheck() {
  m_check->Cancel();
}

void CTarquelDlg::OnCheckNews() {
  const bool wasRunning = m_check->progress().running();
  std::vector<CheckedPicture> results = m_check->TakeResults();
  if (!wasRunning) {
    return;
  }
  const bool forThisListing = m_check->folder() == m_checkedFolder;
  for (CheckedPicture& result : results) {
    if (!forThisListing) {
      continue;
    }
    const std::string name = result.name;
    m_checkResults[name] = std::move(result.check);
    if (QTreeWidgetItem* item = ItemOf(name)) {
      const PictureCheck& check = m_checkResults[name];
      item->setText(1, CheckVerdictText(check.verdict));
      item->setToolTip(1, CheckDetailText(check));
      item->setData(1, kVerdictRole, static_cast<int>(check.verdict));
      item->setTextAlignment(1, Qt::AlignCenter);
    }
  }
  if (!forThisListing) {
    return;  // a check of the folder listed before, ending after its cancel
  }
  if (!results.empty() && m_sortColumn == 1) {
    SortList(m_sortColumn, m_sortOrder);
  }
  m_checkStatus = CheckStatusText(m_check->progress());
  SetStatusLine();
}

void CTarquelDlg::ShowResultColumn() {
  if (m_resultColumnShown) {
    return;
  }
  m_resultColumnShown = true;
  m_list->setColumnCount(2);
  m_list->headerItem()->setText(1, QString::fromUtf8(kResultHeading));
  m_list->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  // The first click on "结果" sorts fire first.
  m_list->headerItem()->setData(1, Qt::InitialSortOrderRole, Qt::AscendingOrder);
  m_list->headerItem()->setData(0, Qt::InitialSortOrderRole, Qt::AscendingOrder);
  m_list->setColumnWidth(0, kListColumnWidth - kResultColumnWidth);
  m_list->setColumnWidth(1, kResultColumnWidth);
  m_list->header()->setSectionsClickable(true);
  m_list->header()->setSortIndicatorShown(true);
  m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);
  UpdateNameTooltips();
}

void CTarquelDlg::FillResultCells() {
  if (!m_resultColumnShown) {
    return;
  }
  const bool forThisListing = m_checkedFolder == m_listedFolder;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    const auto found =
        forThisListing
            ? m_checkResults.find(item->data(0, kFileNameRole).toByteArray().toStdString())
            : m_checkResults.end();
    if (found == m_checkResults.end()) {
      item->setText(1, QString());
      item->setToolTip(1, QString());
      item->setData(1, kVerdictRole, QVariant());
      continue;
    }
    item->setText(1, CheckVerdictText(found->second.verdict));
    item->setToolTip(1, CheckDetailText(found->second));
    item->setData(1, kVerdictRole, static_cast<int>(found->second.verdict));
    item->setTextAlignment(1, Qt::AlignCenter);
  }
  if (m_sortColumn >= 0) {
    SortList(m_sortColumn, m_sortOrder);
  }
}

void CTarquelDlg::SortList(int column, Qt::SortOrder order) {
  m_sortColumn = column;
  m_sortOrder = order;
  m_quietList = true;
  // The current entry stays current (sorting moves entries, it does not replace them).
  m_list->sortItems(column, order);
  m_quietList = false;
  m_list->header()->setSortIndicator(column, order);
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

void CTarquelDlg::ShowMessage(MessageOwner owner, const QString& text, const QString& title) {
  m_messageSink(owner, title.isEmpty() ? QGuiApplication::applicationDisplayName() : title, text);
}

void CTarquelDlg::ShowNotice(std::string_view text) {
  ShowMessage(MessageOwner::Dialog, FromBytes(text));
}

void CTarquelDlg::ShowVerdict(std::string_view text) {
  // The session reports a command before its verdict box: when the grid the verdict speaks
  // of came from another picture than the one shown, the box's title says which.
  QString title;
  const CommandReport& report = m_lastReport;
  if (report.gridFromOtherPicture && (report.command == SessionCommand::kColorRecognition ||
                                      report.command == SessionCommand::kShapeRecognition)) {
    const QString grid = report.command == SessionCommand::kColorRecognition
                             ? QStringLiteral("掩码")
                             : QStringLiteral("边缘图");
    const QString source =
        report.gridSource.empty() ? QStringLiteral("之前的图像") : DisplayName(report.gridSource);
    title = QString::fromUtf8(kOtherGridTitle)
                .arg(grid, source, QGuiApplication::applicationDisplayName());
  }
  ShowMessage(MessageOwner::Application, FromBytes(text), title);
}

void CTarquelDlg::ShowStatus(const CommandReport& report) {
  m_lastReport = report;
  m_commandStatus = StatusText(report);
  SetStatusLine();
}

void CTarquelDlg::SetStatusLine() {
  QStringList lines;
  for (const QString* part : {&m_commandStatus, &m_checkStatus}) {
    if (!part->isEmpty()) {
      lines.append(WithoutControls(*part));
    }
  }
  m_statusLine->setText(lines.join(QLatin1Char('\n')));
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
    case Qt::Key_Left:
    case Qt::Key_Right:
      // The edit box and the buttons keep theirs (the cursor, the focus); here, as in an
      // image viewer, the previous and the next picture.
      if (HasNoModifier(*event)) {
        StepPicture(event->key() == Qt::Key_Right ? 1 : -1);
        return;
      }
      break;
    case Qt::Key_Escape:
      // While the folder check runs, Esc stops it rather than end the tool.
      if (m_check->progress().running()) {
        OnCancelCheck();
        return;
      }
      break;
    default:
      break;
  }
  QDialog::keyPressEvent(event);  // Esc: the cancel command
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
  OpenDroppedPath(*path);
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
    if (watched == m_list && HasNoModifier(key) &&
        (key.key() == Qt::Key_Left || key.key() == Qt::Key_Right)) {
      // The list would scroll sideways; here they are the previous and the next picture.
      StepPicture(key.key() == Qt::Key_Right ? 1 : -1);
      return true;
    }
    if (watched == m_folderEdit && IsEnter(key)) {
      OnFolderEntered();
      return true;
    }
  }
  // Qt would take a name that looks like markup as markup; the list's tooltips are plain.
  if (watched == m_list->viewport() && event->type() == QEvent::ToolTip) {
    const auto& help = static_cast<const QHelpEvent&>(*event);
    const QModelIndex index = m_list->indexAt(help.pos());
    const QTreeWidgetItem* item = m_list->itemAt(help.pos());
    const QString tip = item != nullptr ? item->toolTip(index.column()) : QString();
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help.globalPos(), PlainToolTip(WithoutControls(tip)), m_list->viewport(),
                         m_list->visualRect(index));
    }
    return true;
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
