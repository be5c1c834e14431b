#pragma once
// The icon IDR_MAINFRAME: a flame, drawn at 32 x 32 and 16 x 16 in sixteen colours.

#include <QIcon>

namespace tarquel {

// The two images of the icon from the compiled-in resources (":/tarquel-32.xpm" and
// ":/tarquel-16.xpm"); the window system picks the size it needs.
QIcon LoadMainIcon();

}  // namespace tarquel
