#pragma once
// The status line's words: what a command of the session found, in the window's language.
// The session reports figures (session/SessionView.h); this is the one place that turns them
// into Chinese text, so the status line and its tests read one account.

#include <QString>

#include "session/SessionView.h"

namespace tarquel {

// One line of text for report, for example "颜色识别：火焰色像素 419 > 90，有火" or
// "形状识别：条件 b 不成立（上行首个边缘列 212 ≤ 259.5），无火". A command that ended with a
// notice says why it did not run; a grid built from another picture than the one shown is
// named ("掩码来自 candles.jpg", "边缘图来自 candles.jpg").
QString StatusText(const CommandReport& report);

}  // namespace tarquel
