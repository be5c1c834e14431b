#pragma once
// What the dialogs take from their templates besides the controls themselves: the scale of a
// dialog unit and the dialog font.

#include <QFont>
#include <QRect>

class QWidget;

namespace tarquel {

// Every dialog lays out at 1.5 pixels per dialog unit across and down: the scale of the
// 9-point dialog font at 96 dpi, fixed so that the client-pixel drawing positions land where
// the templates expect them whatever font is installed.
inline constexpr double kPixelsPerDialogUnit = 1.5;

// A template rectangle (x, y, width, height in dialog units) in client pixels. The four edges
// are converted one by one, each rounded half away from zero, so that two controls that touch
// in dialog units touch in pixels too; a width can therefore differ by one pixel from
// width * 1.5 rounded.
QRect DialogUnitsToPixels(const QRect& dialogUnits);

// A modal frame with a caption, a close box and no minimise or maximise box.
inline constexpr Qt::WindowFlags kModalFrameFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                                    Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                    Qt::WindowCloseButtonHint;

// Gives a control its template name (objectName), its id (the "controlId" property) and its
// place in client pixels.
void PlaceControl(QWidget* control, const char* name, int id, const QRect& pixels);

// The dialog font: 9-point "宋体" when it is installed, otherwise the first installed CJK
// family of a short list, otherwise the application's font at 9 points.
QFont DialogFont();

}  // namespace tarquel
