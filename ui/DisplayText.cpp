/*
 * Makes outside text ready for display, by decoding and replacing characters or by escaping what
 * Qt would interpret. The three escaping functions leave control characters alone, so a caller
 * wanting both also applies WithoutControls.
 */
#include "ui/DisplayText.h"

#include <QByteArray>
#include <QFile>
#include <QTextDocument>

namespace tarquel {

QString DisplayName(std::string_view bytes) {
  return WithoutControls(
      QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))));
}

QString WithoutControls(const QString& text) {
  QString shown = text;
  for (QChar& c : shown) {
    switch (c.category()) {
      case QChar::Other_Control:
      case QChar::Other_Format:
      case QChar::Separator_Line:
      case QChar::Separator_Paragraph:
        c = QChar::ReplacementCharacter;
        break;
      default:
        break;
    }
  }
  return shown;
}

QString PlainToolTip(const QString& text) {
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

QString PlainWindowTitle(const QString& text) {
  QString title = text;
  // Qt shows a doubled marker as one literal, so "a[*]" becomes "a[*][*]" and reads "a[*]".
  title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  return title;
}

QString PlainMenuText(const QString& text) {
  QString entry = text;
  entry.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return entry;
}

}  // namespace tarquel
