/*
 * Turns one ScanRecord into a line of JSON, CSV or plain text and returns it as a string; printing
 * is left to the caller. The analysed flag decides whether the figures are read, and error is
 * handled apart from it, since a record can carry both. The formats part ways on awkward paths:
 * JSON replaces invalid bytes and adds a percent-escaped copy, CSV quotes but keeps the bytes,
 * text escapes control characters. No state is shared between calls.
 */
#include "cli/OutputFormats.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/TextEscape.h"
#include "imaging/FireMeasures.h"

namespace tarquel::scan {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text) {
  // Byte 0 is read without a check, so text must not be empty; the loop in IsValidUtf8 sees to
  // that. The cast keeps bytes from 0x80 up positive where char is signed.
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so these leads
  // end in the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    secondLow = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
    secondHigh = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    secondLow = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
    secondHigh = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so byteAt(1) stays inside text. E0 80 80 fails here, as E0 needs a
  // second byte of at least A0.
  if (text.size() < length || byteAt(1) < secondLow || byteAt(1) > secondHigh) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byteAt(i) < 0x80 || byteAt(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside the field is written twice: a"b becomes "a""b".
    if (c == '"') {
      quoted += '"';
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

std::string PercentEscapeBytes(std::string_view path) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // '%' is escaped too, or decoding could not tell it from an escape: "a%b" gives "a%25b".
    if (byte >= 0x20 && byte < 0x7F && byte != '%') {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0x0F];
    }
  }
  return escaped;
}

std::string FormatJsonLine(const ScanRecord& record) {
  // ordered_json keeps insertion order, so the order of the assignments below is the order of the
  // keys.
  nlohmann::ordered_json object;
  object["file"] = record.file;
  if (!IsValidUtf8(record.file)) {
    object["file_bytes"] = PercentEscapeBytes(record.file);
  }
  if (record.analysed) {
    const FireAnalysis& analysis = record.analysis;
    object["width"] = analysis.width;
    object["height"] = analysis.height;
    object["color_measure"] = analysis.colorMeasure;
    object["color"] = analysis.color;
    object["shape"] = analysis.shape;
    object["fire"] = analysis.fire;
    object["edge_pixels"] = analysis.edgePixels;
  }
  if (!record.error.empty()) {
    object["error"] = record.error;
  }
  // replace turns every invalid byte (the path, or an error naming it) into U+FFFD instead
  // of throwing; file_bytes keeps the path itself recoverable.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string CsvHeaderLine() {
  return "file,width,height,color_measure,color,shape,fire,edge_pixels,error\n";
}

std::string FormatCsvLine(const ScanRecord& record) {
  std::string line = CsvField(record.file);
  if (record.analysed) {
    const FireAnalysis& analysis = record.analysis;
    for (const int64_t figure :
         {int64_t{analysis.width}, int64_t{analysis.height}, int64_t{analysis.colorMeasure},
          int64_t{analysis.color}, int64_t{analysis.shape}, int64_t{analysis.fire},
          analysis.edgePixels}) {
      line += ',' + std::to_string(figure);
    }
  } else {
    // Seven commas stand for seven empty figures; the one before error follows below, which keeps
    // the row at nine columns. Change this together with the list above.
    line += ",,,,,,,";
  }
  line += ',' + CsvField(record.error) + '\n';
  return line;
}

std::string FormatTextLine(const ScanRecord& record) {
  if (!record.analysed) {
    return "";
  }
  const FireAnalysis& analysis = record.analysis;
  // The path is appended outside this buffer, so a long one cannot cut the line short.
  char figures[192];
  std::snprintf(figures, sizeof figures, "%-7s  colour %d > %d %s, shape %s  edges %lld  %dx%d  ",
                analysis.fire != 0 ? "fire" : "no fire", analysis.colorMeasure, kFirePixelThreshold,
                analysis.color != 0 ? "yes" : "no", analysis.shape != 0 ? "yes" : "no",
                static_cast<long long>(analysis.edgePixels), analysis.width, analysis.height);
  return figures + EscapeControlCharacters(record.file) + "\n";
}

std::string FormatTextError(const ScanRecord& record) {
  if (record.error.empty()) {
    return "";
  }
  return "tarquel-scan: " + EscapeControlCharacters(record.file) + ": " +
         EscapeControlCharacters(record.error) + "\n";
}

}  // namespace tarquel::scan
