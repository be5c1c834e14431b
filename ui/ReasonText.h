#pragma once
// The decoder's reasons, in the window's language. The decoder writes its reasons in English
// for the command-line tool; the window shows them through this one table, so that every
// reason has its Chinese text in one place.

#include <string_view>

#include <QString>

namespace tarquel {

// The Chinese text of one of the decoder's reasons (UTF-8, as Picture::error() gives it).
// Whole reasons are matched exactly; a reason with a detail ("corrupt JPEG data: <libjpeg's
// message>", "image too large: <W> × <H>", ...) is matched by its prefix, which is translated,
// and keeps its detail as it stands. A reason the table does not know is shown unchanged.
QString ReasonText(std::string_view reason);

}  // namespace tarquel
