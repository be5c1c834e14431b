/*
 * Shows a picture with two coloured overlays on a zoomable canvas, beside figures measured from
 * the same grids. CResultView reads the session, turns the picture and each grid into an
 * ImagePyramid and hands them to CResultCanvas, which holds the scale, the offset and the
 * painting. Refresh covers the picture and both layers, LayerChanged a single layer; while the
 * window is hidden the work waits behind m_stale until showEvent. RebuildLayer must run before
 * RewriteNotesAndFigures, which joins the lines it stored.
 */
#include "ui/ResultView.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "imaging/ByteFireMeasures.h"
#include "imaging/Rules.h"

namespace tarquel {

namespace {

const char kWindowTitle[] = "结果 - Tarquel";
const char kMaskToggleText[] = "掩码";
const char kEdgeToggleText[] = "边缘";
const char kActualSizeText[] = "1:1";
const char kFitText[] = "适应窗口";
const char kNotDecodedText[] = "无法显示图像：%1";
const char kOtherPictureNote[] = "%1（%2 × %3）不是按当前图像（%4 × %5）的大小建立的，未画出。";
const char kMaskName[] = "掩码";
const char kEdgeMapName[] = "边缘图";

const QColor kBackground(48, 48, 48);
const QColor kMessageColour(220, 220, 220);
constexpr int kMinimumCanvasWidth = 160;
constexpr int kMinimumCanvasHeight = 120;
// From this many display pixels per level pixel on, the picture's own pixels are shown as
// squares rather than blurred together.
constexpr double kSharpPixelsFrom = 2.0;

QString FromBytes(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::size_t Index(ResultLayer layer) {
  return static_cast<std::size_t>(layer);
}

// A copy of the picture in ARGB32_Premultiplied: the view keeps its own pixels, so nothing it
// draws depends on how long the session keeps the picture.
QImage CopyOfPicture(const Picture& picture) {
  if (picture.pixels() == nullptr || picture.width() <= 0 || picture.height() <= 0) {
    return QImage();
  }
  // This image only borrows the picture's buffer, read as 4 bytes per pixel with no padding
  // between rows. It must not outlive the call; the conversion below allocates separate storage
  // because the two formats differ.
  const QImage wrapped(reinterpret_cast<const uchar*>(picture.pixels()), picture.width(),
                       picture.height(), static_cast<qsizetype>(picture.width()) * 4,
                       QImage::Format_ARGB32);
  return wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// colour where a cell of grid is not 0, transparent elsewhere; read only.
QImage OverlayOfGrid(const ByteImage& grid, QRgb colour) {
  if (grid.bytes.empty()) {
    return QImage();
  }
  QImage overlay(grid.width, grid.height, QImage::Format_ARGB32_Premultiplied);
  // A failed allocation ends as an empty pyramid, so the layer is simply not drawn.
  if (overlay.isNull()) {
    return QImage();
  }
  for (int32_t y = 0; y < grid.height; ++y) {
    const uint8_t* cells = grid.data() + static_cast<std::size_t>(y) * grid.width;
    auto* line = reinterpret_cast<QRgb*>(overlay.scanLine(y));
    for (int32_t x = 0; x < grid.width; ++x) {
      // The colour is already premultiplied, as the image format requires, so it is stored
      // directly. Zero is fully transparent and lets the picture show through.
      line[x] = cells[x] != 0 ? colour : 0u;
    }
  }
  return overlay;
}

// A missing grid or picture counts as a mismatch, so callers may pass null for either.
bool SizeMatches(const ByteImage* grid, const Picture* picture) {
  return grid != nullptr && picture != nullptr && grid->width == picture->width() &&
         grid->height == picture->height();
}

int64_t CountEdgePixels(const ByteImage& edges) {
  return CountSetBytes(edges.data(), edges.width, edges.height);
}

QString SizeText(int32_t width, int32_t height) {
  return QStringLiteral("%1 × %2").arg(width).arg(height);
}

QString YesNo(bool yes) {
  return yes ? QStringLiteral("是") : QStringLiteral("否");
}

QIcon Swatch(QRgb premultiplied) {
  QPixmap swatch(12, 12);
  // The swatch shows the hue without the layer's transparency: 0x80800000 has red 128 at alpha
  // 128, which unpremultiplies to red 255, and fromRgb ignores the alpha.
  swatch.fill(QColor::fromRgb(qUnpremultiply(premultiplied)));
  return QIcon(swatch);
}

}  // namespace

// --- The canvas ---

CResultCanvas::CResultCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("resultCanvas"));
  setMinimumSize(kMinimumCanvasWidth, kMinimumCanvasHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Qt no longer erases the background before painting, so paintEvent has to cover the whole
  // widget itself; its first fillRect does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::OpenHandCursor);
}

void CResultCanvas::SetPicture(ImagePyramid picture, const QString& message, bool refit) {
  // Compared before the move below replaces m_picture. An offset and scale chosen for one size
  // would misplace a picture of another, so a size change refits even when refit is false.
  const bool sizeChanged = picture.size() != m_picture.size();
  m_picture = std::move(picture);
  m_message = message;
  if (refit || sizeChanged) {
    FitToWindow();
  }
  update();
}

void CResultCanvas::SetOverlay(ResultLayer layer, ImagePyramid overlay) {
  m_overlays[Index(layer)] = std::move(overlay);
  update();
}

void CResultCanvas::SetOverlayShown(ResultLayer layer, bool shown) {
  m_overlayShown[Index(layer)] = shown;
  update();
}

// The smaller ratio wins so that both sides fit: a 4000 x 2000 picture in an 800 x 600 canvas
// gives min(0.2, 0.3) = 0.2. Without a picture or canvas area the result is 1.0, which avoids
// dividing by zero here and keeps m_scale usable as a divisor.
double CResultCanvas::FitScale() const {
  const QSize picture = m_picture.size();
  if (picture.isEmpty() || width() <= 0 || height() <= 0) {
    return 1.0;
  }
  return std::min(static_cast<double>(width()) / picture.width(),
                  static_cast<double>(height()) / picture.height());
}

// At most 0.25, so it stays below MaxScale and the bounds given to std::clamp are in order. A
// fitting scale of 0.2 gives 0.05, one of 3 gives 0.25.
double CResultCanvas::MinScale() const {
  return std::min(FitScale(), 1.0) / 4.0;
}

// A 5 x 5 picture in an 800 x 600 canvas fits at 120, above the usual limit of 64; the limit then
// rises to 120 so that zooming can still reach the fitted size.
double CResultCanvas::MaxScale() const {
  return std::max(FitScale(), kMaxResultScale);
}

void CResultCanvas::FitToWindow() {
  m_fitted = true;
  const QSize picture = m_picture.size();
  m_scale = FitScale();
  // The space left over is split evenly. A 4000 x 2000 picture at scale 0.2 covers 800 x 400 of an
  // 800 x 600 canvas, so the offset is (0, 100).
  m_offset = QPointF((width() - picture.width() * m_scale) / 2.0,
                     (height() - picture.height() * m_scale) / 2.0);
  update();
}

void CResultCanvas::ShowActualSize() {
  const QPointF centre(width() / 2.0, height() / 2.0);
  // ZoomAt takes a factor relative to the current scale, so the reciprocal leads to 1.0: from 0.2
  // the factor is 5. The zoom limits always include 1.0, so clamping does not interfere.
  ZoomAt(centre, 1.0 / m_scale);
}

void CResultCanvas::ZoomAt(QPointF anchor, double factor) {
  // Written as a negation so that a NaN factor is rejected along with zero and negative ones.
  if (m_picture.isEmpty() || !(factor > 0.0)) {
    return;
  }
  const double scale = std::clamp(m_scale * factor, MinScale(), MaxScale());
  // Must be read while m_scale still holds the old value. The new offset then puts the same
  // picture point back under the anchor: from scale 1 and offset 0, doubling about x = 100 gives
  // 100 - 100 * 2 = -100.
  const QPointF imagePoint = WidgetToImage(anchor);
  m_scale = scale;
  m_offset = anchor - imagePoint * m_scale;
  // From here on resizeEvent leaves the view alone, until FitToWindow sets the flag again.
  m_fitted = false;
  update();
}

void CResultCanvas::DrawLayer(QPainter& painter, const ImagePyramid& pyramid) const {
  // The level follows physical screen pixels, while the target rectangle below uses widget units.
  // At a device scale of 0.2 this picks level 2, since 0.25 >= 0.2 but 0.125 is not; each of its
  // pixels then covers 0.2 * 4 = 0.8 screen pixels and is smoothed.
  const int level = pyramid.LevelForScale(DeviceScale());
  if (level < 0) {
    return;
  }
  const QImage& image = pyramid.level(level);
  const QSize base = pyramid.size();
  // Screen pixels per level pixel: 2^level picture pixels of DeviceScale() each.
  const double levelScale = DeviceScale() * std::ldexp(1.0, level);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, levelScale < kSharpPixelsFrom);
  // Sized from level 0, not from the chosen level, because halving rounds odd sizes up: a width of
  // 5 becomes 3, which doubled would be 6. Every level thus fills the same rectangle, and overlays
  // of the picture's size stay aligned with it.
  const QRectF target(m_offset, QSizeF(base.width() * m_scale, base.height() * m_scale));
  painter.drawImage(target, image, QRectF(image.rect()));
}

void CResultCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  if (m_picture.isEmpty()) {
    painter.setPen(kMessageColour);
    painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                     m_message);
    return;
  }
  DrawLayer(painter, m_picture);
  // The array index is the drawing order, so the edges are painted over the mask.
  for (std::size_t layer = 0; layer < m_overlays.size(); ++layer) {
    if (m_overlayShown[layer]) {
      DrawLayer(painter, m_overlays[layer]);
    }
  }
}

void CResultCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_fitted) {
    FitToWindow();
  }
}

void CResultCanvas::wheelEvent(QWheelEvent* event) {
  const int eighths = event->angleDelta().y();
  // A purely horizontal scroll has no vertical delta. Ignoring the event lets Qt offer it to the
  // parent widget.
  if (eighths == 0 || m_picture.isEmpty()) {
    event->ignore();
    return;
  }
  // The exponent makes fine-grained wheels add up to the same zoom: two steps of 60 multiply to
  // 1.25, just as one step of 120 does.
  ZoomAt(event->position(), std::pow(kWheelZoomFactor, eighths / 120.0));
  event->accept();
}

void CResultCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || m_picture.isEmpty()) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_dragging = true;
  m_dragStart = event->position();
  m_dragStartOffset = m_offset;
  setCursor(Qt::ClosedHandCursor);
  event->accept();
}

void CResultCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  // Measured from the press position rather than from the previous move, so rounding does not
  // build up during a long drag. A press at x = 100 with offset 20, moved to 130, gives 50.
  m_offset = m_dragStartOffset + (event->position() - m_dragStart);
  m_fitted = false;
  update();
  event->accept();
}

void CResultCanvas::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button during a drag does not end it.
  if (event->button() != Qt::LeftButton || !m_dragging) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  m_dragging = false;
  setCursor(Qt::OpenHandCursor);
  event->accept();
}

// --- The window ---

CResultView::CResultView(const AnalysisSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session) {
  setObjectName(QStringLiteral("resultView"));
  setWindowTitle(QString::fromUtf8(kWindowTitle));

  m_canvas = new CResultCanvas(this);
  m_maskToggle = new QCheckBox(QString::fromUtf8(kMaskToggleText), this);
  m_maskToggle->setObjectName(QStringLiteral("maskToggle"));
  m_maskToggle->setIcon(Swatch(kMaskOverlayColour));
  // Both boxes are checked before their signals are connected, so the canvas is not told. This
  // works because m_overlayShown also starts as true; the two initial states have to change
  // together.
  m_maskToggle->setChecked(true);
  m_edgeToggle = new QCheckBox(QString::fromUtf8(kEdgeToggleText), this);
  m_edgeToggle->setObjectName(QStringLiteral("edgeToggle"));
  m_edgeToggle->setIcon(Swatch(kEdgeOverlayColour));
  m_edgeToggle->setChecked(true);
  auto* actualSize = new QPushButton(QString::fromUtf8(kActualSizeText), this);
  actualSize->setObjectName(QStringLiteral("actualSizeButton"));
  auto* fit = new QPushButton(QString::fromUtf8(kFitText), this);
  fit->setObjectName(QStringLiteral("fitButton"));
  m_figures = new QLabel(this);
  m_figures->setObjectName(QStringLiteral("figures"));
  m_figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_note = new QLabel(this);
  m_note->setObjectName(QStringLiteral("gridNote"));
  m_note->setWordWrap(true);
  m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("statusText"));
  m_status->setWordWrap(true);
  // Keeps QLabel from taking a status text that resembles markup as rich text.
  m_status->setTextFormat(Qt::PlainText);
  m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* side = new QVBoxLayout;
  side->addWidget(m_maskToggle);
  side->addWidget(m_edgeToggle);
  auto* zoomButtons = new QHBoxLayout;
  zoomButtons->addWidget(actualSize);
  zoomButtons->addWidget(fit);
  side->addLayout(zoomButtons);
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  side->addWidget(rule);
  side->addWidget(m_figures);
  side->addWidget(m_note);
  side->addWidget(m_status);
  side->addStretch(1);
  auto* panel = new QWidget(this);
  // Gives the layout to panel, which also becomes the parent of the widgets created above with
  // this as parent.
  panel->setLayout(side);
  panel->setFixedWidth(200);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The stretch factor gives the canvas all extra width; the panel stays at its fixed 200.
  layout->addWidget(m_canvas, 1);
  layout->addWidget(panel);

  connect(m_maskToggle, &QCheckBox::toggled, this,
          [this](bool shown) { m_canvas->SetOverlayShown(ResultLayer::Mask, shown); });
  connect(m_edgeToggle, &QCheckBox::toggled, this,
          [this](bool shown) { m_canvas->SetOverlayShown(ResultLayer::Edges, shown); });
  connect(actualSize, &QPushButton::clicked, m_canvas, &CResultCanvas::ShowActualSize);
  connect(fit, &QPushButton::clicked, m_canvas, &CResultCanvas::FitToWindow);

  resize(1000, 640);
}

void CResultView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt marks the widget visible before it delivers this event, so Refresh gets past its own
  // visibility test.
  if (m_stale) {
    Refresh();
  }
}

void CResultView::Refresh() {
  if (!isVisible()) {
    m_stale = true;  // built when the window shows, not for every command nobody watches
    return;
  }
  const Picture* picture = m_session.image();
  const Argb* pixels = picture != nullptr ? picture->pixels() : nullptr;
  // The session keeps one picture at a time and decodes the next before letting the last go,
  // so a new picture always has new pixels.
  if (m_stale || picture != m_shownPicture || pixels != m_shownPixels || pixels == nullptr) {
    // A picture without pixels is rebuilt on every visible refresh, since a null pixel pointer
    // cannot tell one undecoded picture from the next and the message could be out of date.
    RebuildPicture();
  }
  m_stale = false;
  // The grids can change while the picture stays the same, so both layers are rebuilt without any
  // comparison.
  RebuildLayer(ResultLayer::Mask);
  RebuildLayer(ResultLayer::Edges);
  RewriteNotesAndFigures();
}

void CResultView::LayerChanged(ResultLayer layer) {
  // With the window hidden, Refresh only records that work is due. With a stale view, updating one
  // layer would leave the picture and the other layer behind, so everything is read again.
  if (!isVisible() || m_stale) {
    Refresh();
    return;
  }
  RebuildLayer(layer);
  RewriteNotesAndFigures();
}

void CResultView::RebuildPicture() {
  const Picture* picture = m_session.image();
  // These two pointers are kept only for comparison in Refresh; drawing uses the canvas's own
  // copy.
  m_shownPicture = picture;
  m_shownPixels = picture != nullptr ? picture->pixels() : nullptr;
  QString message;
  QImage copy;
  if (picture == nullptr) {
    message = FromBytes(kNoImageText);
  } else if (m_shownPixels == nullptr) {
    message = QString::fromUtf8(kNotDecodedText).arg(FromBytes(picture->error()));
  } else {
    copy = CopyOfPicture(*picture);
    if (copy.isNull()) {
      message = FromBytes(kOutOfMemoryText);
    }
  }
  // In every case without a copy the pyramid is empty, which makes the canvas show the message
  // chosen above and drop the previous picture.
  m_canvas->SetPicture(ImagePyramid(copy), message, /*refit=*/true);
}

// The result can be null and stays owned by the session, so it is fetched anew for each use
// instead of being stored.
const ByteImage* CResultView::Grid(ResultLayer layer) const {
  return layer == ResultLayer::Mask ? m_session.colorMask() : m_session.edgeMap();
}

void CResultView::RebuildLayer(ResultLayer layer) {
  const Picture* picture = m_session.image();
  const ByteImage* grid = Grid(layer);
  const bool drawable =
      picture != nullptr && picture->pixels() != nullptr && SizeMatches(grid, picture);
  const QRgb colour = layer == ResultLayer::Mask ? kMaskOverlayColour : kEdgeOverlayColour;
  // The empty pyramid matters as much as the full one: it removes an overlay left from an earlier
  // grid that no longer applies.
  m_canvas->SetOverlay(layer,
                       drawable ? ImagePyramid(OverlayOfGrid(*grid, colour)) : ImagePyramid());

  // Each layer keeps its own lines, so LayerChanged can measure one grid and reuse the other's
  // text. The measuring below does not depend on drawable: a grid of another size still gets its
  // figures.
  QStringList& lines = m_layerFigures[Index(layer)];
  lines.clear();
  if (layer == ResultLayer::Mask) {
    if (grid == nullptr) {
      lines << QStringLiteral("掩码：无");
      return;
    }
    const int32_t measure = MeasureFireMaskBytes(grid->data(), grid->width, grid->height);
    // The yes or no comes from ColorVerdict, while the ">" between the numbers is fixed text; a
    // change to that rule has to be matched here.
    lines << QStringLiteral("掩码 %1").arg(SizeText(grid->width, grid->height))
          << QStringLiteral("颜色度量 %1 > %2：%3")
                 .arg(measure)
                 .arg(kFirePixelThreshold)
                 .arg(YesNo(ColorVerdict(measure) != 0));
  } else {
    if (grid == nullptr) {
      lines << QStringLiteral("边缘图：无");
      return;
    }
    lines << QStringLiteral("边缘图 %1").arg(SizeText(grid->width, grid->height))
          << QStringLiteral("边缘像素 %1").arg(CountEdgePixels(*grid))
          << QStringLiteral("形状：%1")
                 .arg(YesNo(TestFlameShapeBytes(grid->data(), grid->width, grid->height) != 0));
  }
}

void CResultView::RewriteNotesAndFigures() {
  const Picture* picture = m_session.image();
  QStringList notes;
  for (const ResultLayer layer : {ResultLayer::Mask, ResultLayer::Edges}) {
    const ByteImage* grid = Grid(layer);
    // A missing grid is no mismatch and gets no note; its absence already appears among the
    // figures.
    if (grid != nullptr && picture != nullptr && !SizeMatches(grid, picture)) {
      // Each arg call fills the lowest-numbered marker left, so the calls must follow the order %1
      // to %5: name, grid size, picture size.
      notes << QString::fromUtf8(kOtherPictureNote)
                   .arg(QString::fromUtf8(layer == ResultLayer::Mask ? kMaskName : kEdgeMapName))
                   .arg(grid->width)
                   .arg(grid->height)
                   .arg(picture->width())
                   .arg(picture->height());
    }
  }
  m_note->setText(notes.join(QLatin1Char('\n')));

  QStringList lines;
  lines << (picture != nullptr
                ? QStringLiteral("图像 %1").arg(SizeText(picture->width(), picture->height()))
                : FromBytes(kNoImageText));
  lines << m_layerFigures[Index(ResultLayer::Mask)] << m_layerFigures[Index(ResultLayer::Edges)];
  m_figures->setText(lines.join(QLatin1Char('\n')));
}

void CResultView::SetStatusText(const QString& text) {
  // Refresh does not touch this label, so the text stays until the next call.
  m_status->setText(text);
}

}  // namespace tarquel
