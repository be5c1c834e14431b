#include "ui/TarquelDlg.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/AboutDlg.h"
#include "ui/DialogTemplate.h"
#include "ui/MainIcon.h"
#include "ui/ResourceIds.h"
#include "ui/ResultView.h"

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
// A double-click opens the result view here, and in the preview region, which runs from
// (kPreviewOriginX, kPreviewOriginY) to the client area's edges.
constexpr QRect kDisplayArea(kDisplayOriginX, kDisplayOriginY, kDisplayWidth, kDisplayHeight);
const char kFolderPickerTitle[] = "选择一个文件夹";
const char kOpenFailedText[] = "无法打开图像“%1”：%2";
const char kHelpText[] =
    "点击“...”选择一个文件夹，双击列表中的图片名打开图像，再点击“综合识别”判断图像中是否有火。";

QString FromBytes(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString FileNameText(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

std::optional<std::string> PickFolderWithDialog(QWidget* owner) {
  const QString folder =
      QFileDialog::getExistingDirectory(owner, QString::fromUtf8(kFolderPickerTitle));
  if (folder.isEmpty()) {
    return std::nullopt;
  }
  return QFile::encodeName(folder).toStdString();
}

void ShowMessageBox(QWidget* dialog, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, dialog);
  box.exec();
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
    : QDialog(parent, kModalFrameFlags),
      m_folderPicker(PickFolderWithDialog),
      m_messageSink([this](MessageOwner, const QString& title, const QString& text) {
        ShowMessageBox(this, title, text);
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

CTarquelDlg::~CTarquelDlg() = default;

void CTarquelDlg::CreateControls() {
  // Created in template order, so the focus chain is the template's tab order.
  for (const ControlTemplate& control : kMainTemplate) {
    m_controls.insert(control.id, CreateControl(control, this));
  }
  m_list = qobject_cast<QTreeWidget*>(Control(IDC_IMAGE_LIST));
  m_folderEdit = qobject_cast<QLineEdit*>(Control(IDC_FOLDER_EDIT));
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
  m_list->clear();
  m_folderEdit->setText(FileNameText(*folder));
  m_folderEdit->setCursorPosition(0);  // a long path shows its beginning
  for (const std::string& name : m_session.BrowseFolder(*folder)) {
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(0, FileNameText(name));
    item->setData(0, kFileNameRole, QByteArray::fromStdString(name));
    item->setTextAlignment(0, Qt::AlignCenter);
  }
}

void CTarquelDlg::OnImageListDblClk(int index) {
  if (index < 0 || index >= m_list->topLevelItemCount()) {
    return;
  }
  const std::string name =
      m_list->topLevelItem(index)->data(0, kFileNameRole).toByteArray().toStdString();
  const std::string reason = m_session.OpenImage(name);

  // Opening repaints the whole window: the new picture, and none of the old previews.
  m_previewLayer.fill(Qt::transparent);
  m_displayedPixels = nullptr;
  m_displayedPicture = QImage();
  update();
  UpdateResultView();

  if (!reason.empty()) {
    ShowMessage(MessageOwner::Dialog,
                QString::fromUtf8(kOpenFailedText)
                    .arg(FileNameText(m_session.folder() + name), FromBytes(reason)));
  }
}

void CTarquelDlg::OnHelp() {
  ShowMessage(MessageOwner::Application, QString::fromUtf8(kHelpText));
}

void CTarquelDlg::OnViewResult() {
  if (m_resultView == nullptr) {
    m_resultView = new CResultView(m_session, this);
  }
  m_resultView->show();  // a window shown for the first time, or again, reads the session
  m_resultView->raise();
  m_resultView->activateWindow();
}

void CTarquelDlg::UpdateResultView() {
  if (m_resultView != nullptr) {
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

void CTarquelDlg::ShowDialogNotice(std::string_view text) {
  ShowMessage(MessageOwner::Dialog, FromBytes(text));
}

void CTarquelDlg::ShowAppMessage(std::string_view text) {
  ShowMessage(MessageOwner::Application, FromBytes(text));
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
  if (pixels != m_displayedPixels) {
    m_displayedPixels = pixels;
    m_displayedPicture = QImage();
    if (pixels != nullptr) {
      // Scaled once per picture rather than at every repaint: a large photo takes a moment.
      const QImage wrapped(reinterpret_cast<const uchar*>(pixels), picture->width(),
                           picture->height(), static_cast<qsizetype>(picture->width()) * 4,
                           QImage::Format_ARGB32);
      m_displayedPicture = wrapped.scaled(kDisplayWidth, kDisplayHeight, Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation);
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
      // A push button with the focus takes Enter itself; anywhere else Enter is the OK
      // command, which ends the dialog as "退出" does.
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
