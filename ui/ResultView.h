#pragma once
// The result view: a separate, resizable window that shows the current picture fitted to it,
// with the last colour mask and the last edge map drawn over it, zoomable and pannable, and the
// figures the grids give in the status line's words. It reads the session and never changes
// it; the main dialog tells it when the picture or a grid has changed. It keeps its own copies
// of the picture and the grids only while it shows.
//
// Keys: 0 or Ctrl+0 fit the picture to the window, 1 shows it one-to-one, + and − (or =, and
// the keypad's) zoom about the middle, f toggles full screen, Esc leaves full screen or
// closes, Ctrl+W closes, Left and Right ask the main window for the previous and the next
// picture.

#include <array>

#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "session/AnalysisSession.h"
#include "ui/ImagePyramid.h"

class QCheckBox;
class QLabel;

namespace tarquel {

// The layers drawn over the picture, in drawing order.
enum class ResultLayer : int { Mask, Edges };

// The colours of the layers, premultiplied: the mask in half-transparent red, the edges in
// opaque cyan.
inline constexpr QRgb kMaskOverlayColour = 0x80800000u;  // red 255 at alpha 128
inline constexpr QRgb kEdgeOverlayColour = 0xFF00FFFFu;

// The zoom limits of the canvas, in display pixels per picture pixel: at least a quarter of
// the scale that fits the picture (or of 1:1 when that is smaller), at most 64 (or the fitting
// scale, for a picture so small that it needs more).
inline constexpr double kMaxResultScale = 64.0;
// One wheel notch (120 eighths of a degree), and one press of + or −, zooms by this factor.
inline constexpr double kWheelZoomFactor = 1.25;
// However it is panned or zoomed, this much of the picture (in display pixels, or all of it
// when it is smaller on screen) stays inside the canvas across and down.
inline constexpr double kKeptInView = 48.0;
// The share of the screen's available area the window takes at most when it first shows.
inline constexpr double kMostOfTheScreen = 0.9;

// The drawing surface of the result view. A display point p shows picture point
// (p - offset()) / scale(). Every layer is drawn from the level of its pyramid just above the
// display scale, so a frame costs what the window's pixels cost, whatever the picture's size.
class CResultCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit CResultCanvas(QWidget* parent = nullptr);

  // The picture; with refit, or when its size changed, the view fits the picture anew,
  // otherwise the zoom and the pan stay. An empty pyramid shows message instead.
  void SetPicture(ImagePyramid picture, const QString& message, bool refit);
  // The pyramid of an overlay, drawn over the picture when shown; an empty one draws nothing.
  void SetOverlay(ResultLayer layer, ImagePyramid overlay);
  void SetOverlayShown(ResultLayer layer, bool shown);

  // The whole picture in the window, centred; kept so on resizing until the user zooms or pans.
  void FitToWindow();
  // One display pixel per picture pixel, about the centre of the window.
  void ShowActualSize();
  // Zooms by factor (limited to the zoom limits) keeping the picture point under anchor there,
  // as far as keeping part of the picture in view allows.
  void ZoomAt(QPointF anchor, double factor);
  // The zoom in percent of one display pixel per picture pixel; 0 without a picture.
  int ZoomPercent() const;
  // Lets go of the picture and the overlays, and of the memory they hold.
  void Clear();

  double scale() const { return m_scale; }
  QPointF offset() const { return m_offset; }
  bool fitted() const { return m_fitted; }
  QPointF ImageToWidget(QPointF imagePoint) const { return m_offset + imagePoint * m_scale; }
  QPointF WidgetToImage(QPointF widgetPoint) const { return (widgetPoint - m_offset) / m_scale; }
  // The pyramid level the picture is drawn from at the current scale, in the screen's own
  // pixels (a high-density screen has more than one per window pixel); -1 without a picture.
  int PictureLevel() const { return m_picture.LevelForScale(DeviceScale()); }
  const QString& message() const { return m_message; }

  QSize sizeHint() const override { return {800, 600}; }

 signals:
  // The zoom or the pan changed.
  void ViewChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double FitScale() const;
  double MinScale() const;
  double MaxScale() const;
  double DeviceScale() const { return m_scale * devicePixelRatioF(); }
  // Moves the offset the least that keeps kKeptInView of the picture inside the canvas.
  void KeepInView();
  void DrawLayer(QPainter& painter, const ImagePyramid& pyramid) const;

  ImagePyramid m_picture;
  std::array<ImagePyramid, 2> m_overlays;
  std::array<bool, 2> m_overlayShown{true, true};
  QString m_message;
  double m_scale = 1.0;
  QPointF m_offset;
  bool m_fitted = true;
  bool m_dragging = false;
  QPointF m_dragStart;
  QPointF m_dragStartOffset;
};

class CResultView : public QWidget {
  Q_OBJECT

 public:
  // A window titled "结果 - Tarquel" beside parent (whose child it is, so a modal parent does
  // not block it). It reads session, which must outlive every call to Refresh.
  explicit CResultView(const AnalysisSession& session, QWidget* parent = nullptr);

  // Reads the session again: a new picture is copied into a new pyramid and fitted, the grids
  // become new overlays, the figures and notes are rewritten. Grids whose size is not the
  // picture's are not drawn; a note says so. While the window is hidden this waits for it to
  // show.
  void Refresh();
  // Reads one grid again, after a command that changed only it: its overlay and its figures.
  void LayerChanged(ResultLayer layer);
  // The main window's status line, shown beside the figures: what the last command found.
  void SetStatusText(const QString& text);

  CResultCanvas* canvas() const { return m_canvas; }

 signals:
  // Left (-1) or Right (+1): the main window's previous or next picture.
  void StepRequested(int delta);

 protected:
  void showEvent(QShowEvent* event) override;
  // Frees the copies of the picture and the grids; the next show reads the session anew.
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void RebuildPicture();
  void RebuildLayer(ResultLayer layer);
  void RewriteNotesAndFigures();
  void ShowZoom();
  const ByteImage* Grid(ResultLayer layer) const;
  // The first size: the default, cut to the screen's available area.
  void FitFirstSizeToScreen();

  const AnalysisSession& m_session;
  CResultCanvas* m_canvas = nullptr;
  QCheckBox* m_maskToggle = nullptr;
  QCheckBox* m_edgeToggle = nullptr;
  QLabel* m_figures = nullptr;
  QLabel* m_note = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_name = nullptr;
  QLabel* m_zoom = nullptr;
  bool m_sized = false;
  std::array<QStringList, 2> m_layerFigures;
  // The picture the pyramid was copied from, to tell a new picture from the same one.
  const Picture* m_shownPicture = nullptr;
  const Argb* m_shownPixels = nullptr;
  bool m_stale = true;
};

}  // namespace tarquel
