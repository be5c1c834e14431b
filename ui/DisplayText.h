#pragma once
// How the window shows text that comes from outside (file and folder names, paths, the
// decoder's reasons): always as plain text, never as markup, and with the characters that
// would change how the rest of a line reads (line breaks and other controls, bidirectional
// overrides and other format characters) shown as U+FFFD.

#include <string_view>

#include <QString>

namespace tarquel {

// Bytes of the file system (a name or a path), decoded as the file system's encoding
// (QFile::decodeName) and made safe to show.
QString DisplayName(std::string_view bytes);
// text with every control, format, line-separator and paragraph-separator character
// replaced by U+FFFD.
QString WithoutControls(const QString& text);

// A tooltip that shows text exactly, whatever it holds: Qt takes a tooltip that looks like
// markup as markup, so the text is escaped into a paragraph of its own, on one line.
QString PlainToolTip(const QString& text);

// A window title that shows text exactly: QWidget takes "[*]" in a title as the place of the
// modified mark.
QString PlainWindowTitle(const QString& text);

// A menu entry's text that shows text exactly: "&" would mark the entry's shortcut key.
QString PlainMenuText(const QString& text);

}  // namespace tarquel
