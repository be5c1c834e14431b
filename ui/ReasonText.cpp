#include "ui/ReasonText.h"

namespace tarquel {

namespace {

// The English side is a string_view because its length is needed to cut the prefix off; the
// Chinese side is a null-terminated UTF-8 string.
struct Translation {
  std::string_view english;
  const char* chinese;
};

// Reasons that are the whole text.
constexpr Translation kWholeReasons[] = {
    {"file not found", "找不到文件"},
    {"permission denied", "没有读取权限"},
    {"is a directory", "这是一个文件夹"},
    {"not a regular file", "不是普通文件"},
    {"empty file", "文件是空的"},
    {"file too large", "文件太大"},
    {"not an image", "不是图像文件"},
    {"truncated JPEG data", "JPEG 数据不完整"},
    {"truncated PNG data", "PNG 数据不完整"},
    {"out of memory", "内存不足"},
    {"not decoded", "未能解码"},
    {"cannot start the PNG decoder", "无法启动 PNG 解码器"},
    {"unsupported JPEG: 12-bit samples", "不支持的 JPEG：12 位采样"},
    {"unsupported JPEG: lossless coding", "不支持的 JPEG：无损编码"},
    {"unsupported JPEG: height set by a DNL marker", "不支持的 JPEG：高度由 DNL 标记给出"},
    {"unsupported JPEG: wider or taller than 65500 pixels",
     "不支持的 JPEG：宽度或高度超过 65500 像素"},
    {"unsupported JPEG: no colour components", "不支持的 JPEG：没有颜色分量"},
    {"unsupported JPEG: hierarchical coding", "不支持的 JPEG：分层编码"},
    {"unsupported JPEG: 2 or more than 4 colour components",
     "不支持的 JPEG：颜色分量为 2 个或多于 4 个"},
    {"unsupported JPEG: fractional sampling factors", "不支持的 JPEG：非整数倍的采样因子"},
    {"corrupt JPEG data: the output size is not the frame's", "JPEG 数据已损坏：输出尺寸与帧不符"},
    {"corrupt PNG data: IHDR: out of place", "PNG 数据已损坏：文件头块位置不对"},
    {"corrupt PNG data: PNG unsigned integer out of range", "PNG 数据已损坏：无符号整数超出范围"},
};

// Reasons made of a prefix and a detail (a library's message, a size); the detail is kept.
// Tried in order after the whole reasons, so a specific unsupported-JPEG reason above wins
// over the general prefix here.
constexpr Translation kPrefixedReasons[] = {
    {"corrupt JPEG data: ", "JPEG 数据已损坏："},  // libjpeg's message
    {"corrupt PNG data: ", "PNG 数据已损坏："},    // libpng's message
    {"unsupported JPEG: ", "不支持的 JPEG："},     // what this build cannot decode
    {"image too large: ", "图像太大："},           // the declared size
    {"invalid picture size: ", "图像尺寸无效："},  // the size
    {"cannot read file: ", "无法读取文件："},      // the system's message
    {"too costly to decode: ", "解码代价太高："},  // the declared work
    {"took longer than ", "耗时超过 "},            // the time limit
};

// Passes the length along, since a string_view such as the tail of a reason need not end in a
// null.
QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString ReasonText(std::string_view reason) {
  for (const Translation& whole : kWholeReasons) {
    if (reason == whole.english) {
      return QString::fromUtf8(whole.chinese);
    }
  }
  // "unsupported JPEG: 12-bit samples" has already returned above with its full translation; an
  // unlisted "unsupported JPEG: xyz" gets here and becomes "不支持的 JPEG：xyz".
  for (const Translation& prefixed : kPrefixedReasons) {
    if (reason.starts_with(prefixed.english)) {
      return QString::fromUtf8(prefixed.chinese) + FromUtf8(reason.substr(prefixed.english.size()));
    }
  }
  // An empty reason also ends here and gives an empty text.
  return FromUtf8(reason);
}

}  // namespace tarquel
