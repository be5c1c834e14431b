#pragma once
// The status line's words: what a command of the session found, in the window's language.
// The session reports figures (session/SessionView.h); this is the one place that turns them
// into Chinese text, so the status line and its tests read one account.

#include <QString>

#include "session/FolderCheck.h"
#include "session/SessionView.h"

namespace tarquel {

// One line of text for report, for example "颜色识别：火焰色像素 419 > 90，有火" or
// "形状识别：条件 b 不成立（上行首个边缘列 212 ≤ 259.5），无火". A command that ended with a
// notice says why it did not run; a grid built from another picture than the one shown is
// named ("掩码来自 candles.jpg", "边缘图来自 candles.jpg").
QString StatusText(const CommandReport& report);

// The same words for the figures of a grid, as the result view shows them: "火焰色像素 419 >
// 90，有火" for a colour measure, "条件 a 不成立（…），无火" or "五项条件均成立，有火" for the
// shape test.
QString ColorMeasureWords(int32_t measure);
QString ShapeWords(const ShapeEvidence& shape);

// The folder check's line: how far it has come, and how it ended ("全部检查：11 张图片，有火 1
// 张，…"), then why the result store named could not be used, when it could not.
QString CheckStatusText(const CheckProgress& progress);
// One picture's result, for its cell of the list's "结果" column: "有火", "无火", "无法读取";
// and the cell's tooltip: the figures of both halves (and "（取自结果库）" when the result store
// answered), or why the picture could not be read.
QString CheckVerdictText(CheckVerdict verdict);
QString CheckDetailText(const PictureCheck& check);

}  // namespace tarquel
