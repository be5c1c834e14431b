// One language in the window: Qt's own texts are Chinese whatever the system's locale, and
// every reason the decoder gives is shown in Chinese through one table.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.h"
#include "ui/ReasonText.h"

namespace tarquel {
namespace {

// Chinese: at least one CJK ideograph, and no Latin word besides the names of the formats
// and markers, an accelerator "(&X)" and a shortcut after a tab.
::testing::AssertionResult IsChinese(QString text) {
  // Kept whole for the failure message, since the text is cut down below.
  const QString original = text;
  // Takes away what may be Latin in a Chinese text before looking at the rest: "撤消(&U)", a tab and
  // "Ctrl+Z" come down to "撤消".
  text = text.section(QLatin1Char('\t'), 0, 0);
  text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
  text.remove(QRegularExpression(QStringLiteral("\\b(JPEG|PNG|DNL)\\b")));
  bool ideograph = false;
  for (const QChar c : text) {
    ideograph = ideograph || (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF);
  }
  // Two Latin letters in a row count as a word; a single one passes. A text of digits or signs
  // alone fails, because it has no ideograph.
  if (!ideograph || text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) {
    return ::testing::AssertionFailure() << "\"" << original.toStdString() << "\" is not Chinese";
  }
  return ::testing::AssertionSuccess();
}

TEST(QtTexts, TheStandardButtonsAreChinese) {
  // Without Qt's translation files the buttons would be English for a reason outside the program,
  // so this stops the test with a clear cause.
  ASSERT_TRUE(testing::QtTranslationsInstalled());
  // The box is never shown: its buttons get their texts when they are made.
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tarquel"), QStringLiteral("x"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_TRUE(IsChinese(box.button(QMessageBox::Cancel)->text()));
}

TEST(QtTexts, TheEditBoxsContextMenuIsChinese) {
  ASSERT_TRUE(testing::QtTranslationsInstalled());
  QLineEdit edit(QStringLiteral("some text"));
  // Qt hands this menu over to the caller, who must delete it.
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  int entries = 0;
  for (const QAction* action : menu->actions()) {
    // Separators have no text and would fail the check.
    if (!action->isSeparator()) {
      ++entries;
      EXPECT_TRUE(IsChinese(action->text()));
    }
  }
  // Keeps an empty or nearly empty menu from passing because the loop had nothing to check.
  EXPECT_GE(entries, 6) << "undo, redo, cut, copy, paste, delete, select all";
}

TEST(QtTexts, TheFolderPickersLabelsAndButtonsAreChinese) {
  ASSERT_TRUE(testing::QtTranslationsInstalled());
  QFileDialog picker(nullptr, QStringLiteral("选择一个文件夹"));
  picker.setFileMode(QFileDialog::Directory);
  // Qt's own dialog is asked for because a native one is drawn by the desktop and would have no Qt
  // button box to find below.
  picker.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  for (const QFileDialog::DialogLabel label :
       {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::Accept, QFileDialog::Reject}) {
    EXPECT_TRUE(IsChinese(picker.labelText(label))) << label;
  }
  auto* buttons = picker.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  for (const QAbstractButton* button : buttons->buttons()) {
    EXPECT_TRUE(IsChinese(button->text()));
  }
}

// The decoder's reason and the text that the user must see, both as UTF-8.
struct ReasonRow {
  const char* english;
  const char* chinese;
};

// Every reason the decoder gives, with the library's detail or the size where it has one.
TEST(ReasonText, EveryReasonOfTheDecoderBecomesChinese) {
  const ReasonRow rows[] = {
      {"file not found", "找不到文件"},
      {"permission denied", "没有读取权限"},
      {"is a directory", "这是一个文件夹"},
      {"not a regular file", "不是普通文件"},
      {"empty file", "文件是空的"},
      {"file too large", "文件太大"},
      {"not an image", "不是图像文件"},
      {"truncated JPEG data", "JPEG 数据不完整"},
      {"truncated PNG data", "PNG 数据不完整"},
      {"corrupt JPEG data: Bogus marker length", "JPEG 数据已损坏：Bogus marker length"},
      {"corrupt PNG data: IHDR: CRC error", "PNG 数据已损坏：IHDR: CRC error"},
      {"out of memory", "内存不足"},
      {"image too large: 70000 × 70000", "图像太大：70000 × 70000"},
      {"unsupported JPEG: 12-bit samples", "不支持的 JPEG：12 位采样"},
      {"unsupported JPEG: lossless coding", "不支持的 JPEG：无损编码"},
      {"unsupported JPEG: height set by a DNL marker", "不支持的 JPEG：高度由 DNL 标记给出"},
      {"unsupported JPEG: wider or taller than 65500 pixels",
       "不支持的 JPEG：宽度或高度超过 65500 像素"},
      {"unsupported JPEG: no colour components", "不支持的 JPEG：没有颜色分量"},
      {"unsupported JPEG: arithmetic coding", "不支持的 JPEG：arithmetic coding"},
      {"cannot read file: Input/output error", "无法读取文件：Input/output error"},
      {"not decoded", "未能解码"},
      {"invalid picture size: 0 × 7", "图像尺寸无效：0 × 7"},
      {"cannot start the PNG decoder", "无法启动 PNG 解码器"},
  };
  for (const ReasonRow& row : rows) {
    EXPECT_EQ(ReasonText(row.english), QString::fromUtf8(row.chinese)) << row.english;
  }
}

TEST(ReasonText, AReasonItDoesNotKnowIsShownUnchanged) {
  EXPECT_EQ(ReasonText("something new"), QStringLiteral("something new"));
  EXPECT_EQ(ReasonText(""), QString());
  // Here the ": " that ends the prefix is missing, so the text counts as unknown.
  EXPECT_EQ(ReasonText("corrupt JPEG data"), QStringLiteral("corrupt JPEG data"))
      << "a prefix matches only with its separator";
}

// The literal texts the decoder's sources refuse a picture with: the arguments of
// Picture::Failed, of Refused and of RefuseForError, and the returned reason strings.
std::set<std::string> ReasonLiteralsInThePlatformSources() {
  // The first group catches the literal in a call, after an optional first argument and an
  // optional std::string; the second catches a returned literal that begins with a small letter.
  // Each stops at the closing quote, so where a detail is appended just the prefix is caught, as
  // in "corrupt PNG data: ".
  const std::regex literal(
      R"re((?:Failed|Refused|RefuseForError)\((?:[A-Za-z_]+,\s*)?(?:std::string\()?"([^"]+)"|return "([a-z][^"]*)")re");
  std::set<std::string> literals;
  const std::filesystem::path platform = std::filesystem::path(TARQUEL_SOURCE_DIR) / "platform";
  for (const auto& entry : std::filesystem::directory_iterator(platform)) {
    // Reads the .cpp files directly in this folder; headers and subfolders are not searched.
    if (entry.path().extension() != ".cpp") {
      continue;
    }
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // The matches point into this string, so it has to be a named variable that outlives the loop.
    // Holding the file as one text also lets a match run over a line break after the first
    // argument.
    const std::string source = text.str();
    for (auto match = std::sregex_iterator(source.begin(), source.end(), literal);
         match != std::sregex_iterator(); ++match) {
      // Exactly one group takes part in a match. The set drops a reason that is used in several
      // places.
      literals.insert((*match)[1].matched ? (*match)[1].str() : (*match)[2].str());
    }
  }
  return literals;
}

// The text of the files of a folder with the given extensions, one after another.
std::string SourcesOf(const std::filesystem::path& folder,
                      std::initializer_list<std::string_view> kinds) {
  std::string sources;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (std::find(kinds.begin(), kinds.end(), extension) != kinds.end()) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      sources += text.str();
    }
  }
  return sources;
}

// Every reason the table translates is one the decoder's sources can give: a literal of theirs,
// or the start of one (a prefix before a library's message or a size).
TEST(ReasonText, EveryTranslatedReasonIsOneTheDecodersCanGive) {
  const std::filesystem::path source(TARQUEL_SOURCE_DIR);
  std::ifstream tableFile(source / "ui" / "ReasonText.cpp");
  std::stringstream tableText;
  tableText << tableFile.rdbuf();
  const std::string table = tableText.str();
  const std::string platform = SourcesOf(source / "platform", {".cpp", ".h"});
  const std::regex entry(R"re(\{"([^"]+)",\s*"[^"]*"\})re");
  // A literal ends on its line; a comment's quotation may not.
  const std::regex literal(R"re("([^"\n]+)")re");
  std::set<std::string> literals;
  for (auto match = std::sregex_iterator(platform.begin(), platform.end(), literal);
       match != std::sregex_iterator(); ++match) {
    literals.insert((*match)[1].str());
  }
  int translated = 0;
  for (auto match = std::sregex_iterator(table.begin(), table.end(), entry);
       match != std::sregex_iterator(); ++match) {
    const std::string reason = (*match)[1].str();
    ++translated;
    const bool given = std::any_of(literals.begin(), literals.end(), [&](const std::string& text) {
      return text.starts_with(reason);
    });
    EXPECT_TRUE(given) << "no decoder gives \"" << reason << "\"";
  }
  EXPECT_GE(translated, 25) << "the table was not read";
}

TEST(ReasonText, NoReasonInTheDecodersSourcesLacksATranslation) {
  const std::set<std::string> literals = ReasonLiteralsInThePlatformSources();
  // A wrong folder or a pattern that no longer fits would give an empty set, and the loop below
  // would then pass without checking anything. Three known reasons, one of them a bare prefix,
  // guard against that.
  EXPECT_TRUE(literals.count("truncated JPEG data") && literals.count("file not found") &&
              literals.count("corrupt PNG data: "))
      << "the sources were not read";
  for (const std::string& literal : literals) {
    // A literal refused through RefuseForError becomes the detail of a corrupt-JPEG reason.
    const bool isDetail = literal == "no image in the data stream";
    // Puts the detail behind its prefix, as the user would meet it; alone it would be an unknown
    // reason and stay English.
    const std::string reason = isDetail ? "corrupt JPEG data: " + literal : literal;
    if (isDetail) {
      // Just the start is compared, because the detail stays English and IsChinese would reject
      // its words.
      EXPECT_TRUE(ReasonText(reason).startsWith(QStringLiteral("JPEG 数据已损坏："))) << reason;
    } else {
      // An untranslated reason comes back unchanged in English and fails here, so a new literal in
      // the decoder needs an entry in the table.
      EXPECT_TRUE(IsChinese(ReasonText(reason))) << reason;
    }
  }
}

}  // namespace
}  // namespace tarquel
