// The report of tarquel-scan as a user meets it: made by the real binary and opened in a real
// headless Chromium, whose serialised DOM (--dump-dom) the tests read. Without Chromium the
// browser tests are skipped, except under continuous integration (CI set to anything but "",
// "0" or "false", as tests/support/SharedPhotos.h says), where they fail.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "analysis/FireAnalysis.h"
#include "export/ReportWriter.h"
#include "imaging/ByteFireMeasures.h"
#include "imaging/Rules.h"
#include "platform/Picture.h"
#include "tests/support/ScanTestSupport.h"
#include "tests/support/SharedPhotos.h"
#include "util/TextEscape.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::exports;
using namespace tarquel::records;
using namespace tarquel::util;
using nlohmann::json;

// Paints pictures, has the scanner build a report from them and compares the page with what the
// analysis gives for the same pictures. The ScanReport fixture holds the inputs; MakeReport turns
// them into a report, and Dom loads it with a URL hash and returns text that the tests search. A
// picture's position in the inputs is also its card and thumbnail number, so the order of the
// painted list matters. The ReportPage tests bypass the tool and hand made-up records to the
// record and page builders.
std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin";
  std::size_t start = 0;
  // With "/a:/b" (5 characters) start goes 0, 3, 6 and the loop ends. The std::min turns the npos
  // after the last colon into the length, so the last folder is searched as well.
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = folders.substr(start, end - start) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return "";
}

// A macro rather than a function because FAIL and GTEST_SKIP return from the function they stand
// in, which has to be the test body itself. The do-while makes it a single statement that takes a
// semicolon.
#define REQUIRE_CHROMIUM()                                                           \
  do {                                                                               \
    if (FindChromium().empty()) {                                                    \
      if (::tarquel::testing::SharedPhotosRequired()) {                              \
        FAIL() << "chromium is missing; scripts/install-deps.sh installs it";        \
      }                                                                              \
      GTEST_SKIP() << "chromium is not installed; the report's page is not checked"; \
    }                                                                                \
  } while (false)

// Runs chromium headless with the extra arguments and url; what it writes on standard output.
std::string RunChromium(const std::string& profile, std::vector<std::string> extra,
                        const std::string& url) {
  const ScratchFolder streams;
  const std::string outPath = streams / "out";
  std::vector<std::string> args = {FindChromium(),  "--headless",     "--no-sandbox",
                                   "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  // execv wants mutable pointers and a closing null. The pointers lead into the strings of args,
  // so args must not change from here on. The list is built before the fork, which leaves the
  // child nothing to do but redirect its streams and exec.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT, 0600), 1);
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The child must have exited before the file is read, or the DOM could be cut off in the middle.
  int status = 0;
  ::waitpid(child, &status, 0);
  return ReadBytes(outPath);
}

// The text between the first `before` and the next `after`, or "" when there is none.
std::string Between(const std::string& text, const std::string& before, const std::string& after) {
  const std::size_t start = text.find(before);
  if (start == std::string::npos) {
    return "";
  }
  // The search resumes behind the whole of `before`. Callers pass a `before` that ends in a quote
  // and a lone quote as `after`, so starting any earlier would match the opening quote.
  const std::size_t end = text.find(after, start + before.size());
  return end == std::string::npos ? ""
                                  : text.substr(start + before.size(), end - start - before.size());
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// As encodeURIComponent writes it, for deep links.
std::string UriComponent(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // Bytes from 0x80 up are negative where char is signed, which isalnum does not accept and
    // which would index kHex below zero. A slash, 0x2F, becomes %2F: 2 from the high four bits, F
    // from the low four.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 ||
        std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// A fire-coloured square of side `side` at (40, 40) on black in a 100 x 100 picture.
Painter Square(int side) {
  return [side](int32_t x, int32_t y) {
    return x >= 40 && x < 40 + side && y >= 40 && y < 40 + side ? kFire : kBlack;
  };
}

// Analyses a painted picture in memory, without writing or decoding a file. Pixels are laid out
// row by row, so (x, y) sits at y * width + x, and the finished picture takes over the buffer.
FireAnalysis AnalysePainted(const Painter& paint, int32_t width = 100, int32_t height = 100) {
  auto pixels = std::make_unique<Argb[]>(static_cast<std::size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      pixels[static_cast<std::size_t>(y) * width + x] = paint(x, y);
    }
  }
  return AnalyseFire(Picture::FromPixels(width, height, std::move(pixels)));
}

// Sets the page's flag when it runs; the names of some pictures below carry it.
constexpr const char* kInjected = "document.body.setAttribute('data-pwned','1')";

// Shared inputs for the tests that run the tool. Tests refer to them by position: 0 is the fire
// picture, 2 the plain ramp, 5 the name that closes a script element, and the last one is the file
// that fails to decode.
class ScanReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The square whose colour measure falls just short of the threshold.
    for (int side = 1; side < 20 && nearSide == 0; ++side) {
      // Searches for the side instead of fixing it, so the near miss survives a change in how the
      // colour measure comes out. The smallest side that lands in the band, both ends included,
      // wins; if none up to 19 does, the assertion below stops the test.
      const FireAnalysis analysis = AnalysePainted(Square(side));
      if (analysis.colorMeasure >= kColorNearMissFrom &&
          analysis.colorMeasure <= kFirePixelThreshold) {
        nearSide = side;
      }
    }
    ASSERT_NE(nearSide, 0) << "no square gives a near miss";
    const std::vector<std::pair<std::string, Painter>> painted = {
        {"fire.png", Flame(kFire)},
        {"blue-flame.png", Flame(kBlue)},
        {"ramp.png", Ramp()},
        {"near.png", Square(nearSide)},
        {std::string("<img src=x onerror=\"") + kInjected + "\">.png", Ramp()},
        {std::string("x</script><script>") + kInjected + "</script>.png", Ramp()},
        {"two\nlines 'quoted'.png", Ramp()},
        {"bad\xff\xfe.png", Ramp()},
        {"line\xE2\x80\xA8separated.png", Ramp()},
    };
    for (const auto& [name, paint] : painted) {
      inputs.push_back(scratch / ("pics/" + name));
      WritePng(inputs.back(), paint);
    }
    // Must stay last: tests reach it through inputs.back(), and the analysis loop leaves out the
    // final entry because of it.
    inputs.push_back(scratch / "pics/broken.png");
    WriteBytes(inputs.back(), "this is no picture");
  }

  // Runs over whatever inputs holds at the time. The exit status is 1 while the broken picture is
  // among them and 0 once it is gone.
  ToolRun MakeReport(const std::string& folder) {
    std::vector<std::string> args = {"-q", "--jobs", "4", "--report", folder};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return RunTool(args);
  }

  // Loads the report in the `report` member, so a test has to make that one first. The hash is
  // appended as it stands, and callers must encode paths in it with UriComponent.
  std::string Dom(const std::string& hash, std::vector<std::string> extra = {}) {
    // Tall enough that every card of these reports is in view, so all of them are rendered.
    extra.push_back("--window-size=1280,1600");
    // Gives the page's script 2000 ms of virtual time to build the cards before the DOM is dumped.
    extra.push_back("--virtual-time-budget=2000");
    extra.push_back("--dump-dom");
    return RunChromium(scratch / "profile", extra, "file://" + report + "/index.html#" + hash);
  }

  // Has to be declared before `report`, whose initialiser uses it; members are initialised in
  // declaration order.
  ScratchFolder scratch;
  const std::string report = scratch / "out/report";
  std::vector<std::string> inputs;
  int nearSide = 0;
};

TEST_F(ScanReport, FiltersSearchAndNearMissesCountTheCardsTheAnalysisGives) {
  REQUIRE_CHROMIUM();
  const ToolRun run = MakeReport(report);
  ASSERT_EQ(run.status, 1) << run.err;  // broken.png
  EXPECT_TRUE(fs::is_regular_file(report + "/" + kReportMarkerName));

  std::vector<FireAnalysis> analyses;
  // Stops one short of the end, since the broken picture has no analysis. It therefore counts
  // under neither color=pass nor color=fail, and the two rows below add up to one less than the
  // unfiltered total.
  for (std::size_t i = 0; i + 1 < inputs.size(); ++i) {
    const Picture picture = DecodePictureFile(inputs[i]);
    ASSERT_TRUE(picture.ok()) << inputs[i];
    analyses.push_back(AnalyseFire(picture));
  }
  const auto count = [&](const std::function<bool(const FireAnalysis&)>& keep) {
    return static_cast<int>(std::count_if(analyses.begin(), analyses.end(), keep));
  };
  struct Case {
    std::string hash;
    int expected;
  };
  const Case cases[] = {
      {"", static_cast<int>(inputs.size())},
      {"filter=fire", count([](const FireAnalysis& a) { return a.fire == 1; })},
      {"filter=nofire", count([](const FireAnalysis& a) { return a.fire == 0; })},
      {"filter=error", 1},
      {"color=pass", count([](const FireAnalysis& a) { return a.color == 1; })},
      {"color=fail", count([](const FireAnalysis& a) { return a.color == 0; })},
      {"shape=pass", count([](const FireAnalysis& a) { return a.shape == 1; })},
      {"filter=nofire&shape=pass",
       count([](const FireAnalysis& a) { return a.fire == 0 && a.shape == 1; })},
      {"near=1", 1},
      {"q=FLAME", 1},
      {"q=nothing-like-this", 0},
  };
  // Guards against rows that would pass trivially. Index 1 is filter=fire and index 6 is
  // shape=pass, so inserting a row above them means changing these numbers. Two or more shapes
  // passing against one fire shows that the two filters select different cards.
  EXPECT_EQ(cases[1].expected, 1);
  EXPECT_GE(cases[6].expected, 2);
  for (const Case& c : cases) {
    const std::string dom = Dom(c.hash);
    // The page's own counter and the number of card elements are checked separately, so a counter
    // that is right over a wrong list still fails. The card pattern leaves its closing quote off
    // to match "card selected" as well.
    EXPECT_EQ(Between(dom, "<span id=\"shown\" data-count=\"", "\""), std::to_string(c.expected))
        << "#" << c.hash;
    EXPECT_EQ(CountOf(dom, "class=\"card"), c.expected) << "#" << c.hash;
  }
  // The near miss is marked and says by how much the colour test failed.
  const std::string near = Dom("near=1");
  EXPECT_NE(near.find("near miss</span>"), std::string::npos);
  EXPECT_NE(near.find("near.png</div>"), std::string::npos);
  const FireAnalysis nearAnalysis = AnalysePainted(Square(nearSide));
  // The escaped bytes are the sign for "less than or equal", followed by the threshold of 90.
  EXPECT_NE(near.find("colour " + std::to_string(nearAnalysis.colorMeasure) + " \xE2\x89\xA4 90"),
            std::string::npos)
      << near;
}

TEST_F(ScanReport, NamesAndErrorsAreShownAsTextAndRunNothing) {
  REQUIRE_CHROMIUM();
  ASSERT_EQ(MakeReport(report).status, 1);
  const std::string dom = Dom("");
  // The equals sign matters. The names themselves contain data-pwned followed by a quote and show
  // up as text, whereas an attribute that was really set would be serialised as data-pwned="1".
  EXPECT_EQ(dom.find("data-pwned="), std::string::npos) << "a name ran as script";
  // Every card is there, so the script ran to its end.
  EXPECT_EQ(Between(dom, "data-count=\"", "\""), std::to_string(inputs.size()));
  // Serialised text has its angle brackets escaped but keeps double quotes as they are, hence the
  // mixture here.
  EXPECT_NE(dom.find("&lt;img src=x onerror=\"" + std::string(kInjected) + "\"&gt;.png</div>"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find(">two\nlines 'quoted'.png</div>"), std::string::npos);
  // Each of the two bytes that are not valid UTF-8 comes out as its own replacement character,
  // U+FFFD.
  EXPECT_NE(dom.find(">bad\xEF\xBF\xBD\xEF\xBF\xBD.png</div>"), std::string::npos);
  EXPECT_NE(dom.find(">line\xE2\x80\xA8separated.png</div>"), std::string::npos);
  // The error is a card with its reason.
  EXPECT_NE(dom.find("badge error\">ERROR</span><div class=\"name\" title=\"" + inputs.back() +
                     "\">broken.png</div><div class=\"reason\">not an image</div>"),
            std::string::npos)
      << dom;

  // Opened by a deep link, the full path is in the overlay's caption, as text.
  const std::string scripted = inputs[5];
  // The name holds slashes and angle brackets, so it is encoded; an unencoded ampersand in a path
  // would also end the file parameter early.
  const std::string opened = Dom("file=" + UriComponent(scripted) + "&open=1");
  EXPECT_EQ(opened.find("data-pwned="), std::string::npos);
  EXPECT_NE(opened.find("<div id=\"viewer-caption\">" + scratch.path() +
                        "/pics/x&lt;/script&gt;&lt;script&gt;" + kInjected + "&lt;/script&gt;.png"),
            std::string::npos)
      << opened;
}

TEST_F(ScanReport, DeepLinksSelectAndOpenACardAndTheLayersToggle) {
  REQUIRE_CHROMIUM();
  ASSERT_EQ(MakeReport(report).status, 1);
  // This one number is the index into inputs, the card's data-n and the name of the overlay file.
  const std::size_t ramp = 2;
  const std::string selected = Dom("file=" + UriComponent(inputs[ramp]));
  EXPECT_EQ(Between(selected, "data-selected=\"", "\""), std::to_string(ramp));
  EXPECT_NE(selected.find("class=\"card selected\" data-n=\"" + std::to_string(ramp) + "\""),
            std::string::npos);
  // Selecting alone must leave the viewer closed. A set boolean attribute is serialised with an
  // empty value; once the card is opened, the attribute has to be gone altogether.
  EXPECT_NE(selected.find("<div id=\"viewer\" hidden=\"\""), std::string::npos);

  const std::string opened = Dom("file=" + UriComponent(inputs[ramp]) + "&open=1");
  EXPECT_EQ(opened.find("<div id=\"viewer\" hidden"), std::string::npos);
  EXPECT_NE(opened.find("src=\"overlays/" + std::to_string(ramp) + ".jpg\""), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(report + "/overlays/" + std::to_string(ramp) + ".jpg"));
  // A bare #PATH does the same.
  const std::string bare = Dom(UriComponent(inputs[ramp]));
  EXPECT_EQ(Between(bare, "data-selected=\"", "\""), std::to_string(ramp));
  EXPECT_NE(bare.find("src=\"overlays/" + std::to_string(ramp) + ".jpg\""), std::string::npos);

  struct Case {
    std::string hash;
    std::string body;
  };
  for (const Case& c : {Case{"", "data-mask=\"on\" data-edges=\"on\""},
                        Case{"mask=0", "data-mask=\"off\" data-edges=\"on\""},
                        Case{"edges=0", "data-mask=\"on\" data-edges=\"off\""},
                        Case{"mask=0&edges=0", "data-mask=\"off\" data-edges=\"off\""}}) {
    // Matches the whole body tag, so both layer states are checked at once, and toggling one must
    // leave the other on.
    EXPECT_NE(Dom(c.hash).find("<body " + c.body + ">"), std::string::npos) << "#" << c.hash;
  }
  // Each analysed card stacks the photo and its two layers, with their sizes set, loaded lazily.
  const std::string dom = Dom("");
  EXPECT_NE(dom.find("<img loading=\"lazy\" decoding=\"async\" alt=\"\" class=\"layer-mask\" "
                     "width=\"100\" height=\"100\" src=\"thumbs/0.mask.png\">"),
            std::string::npos)
      << dom;
  for (const char* layer : {".jpg", ".mask.png", ".edges.png"}) {
    EXPECT_TRUE(fs::is_regular_file(report + "/thumbs/0" + layer)) << layer;
  }
}

TEST_F(ScanReport, SpeaksChineseToAChineseBrowser) {
  REQUIRE_CHROMIUM();
  ASSERT_EQ(MakeReport(report).status, 1);
  // The first input is the one picture judged as fire, so the filter keeps its card and the fire
  // badge has to appear. The language comes from the browser setting alone; nothing in the hash
  // asks for it.
  const std::string dom =
      Dom("filter=fire&file=" + UriComponent(inputs[0]) + "&open=1", {"--accept-lang=zh-CN"});
  EXPECT_NE(dom.find("<html lang=\"zh-CN\""), std::string::npos);
  EXPECT_NE(dom.find("<title>Tarquel 报告</title>"), std::string::npos);
  EXPECT_NE(dom.find("badge fire\">有火</span>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("当前图像中存在有火"), std::string::npos);
  EXPECT_NE(dom.find(">颜色识别<"), std::string::npos);
  EXPECT_NE(dom.find(">形状识别<"), std::string::npos);
  EXPECT_NE(dom.find(">综合识别<"), std::string::npos);
}

// Looks at files and exit codes only, so unlike its neighbours it needs no browser.
TEST_F(ScanReport, AnEarlierReportIsReplacedWholeAndAnyOtherFolderIsRefused) {
  ASSERT_EQ(MakeReport(report).status, 1);
  const std::string first = ReadBytes(report + "/index.html");
  inputs.resize(1);  // fire.png alone
  ASSERT_EQ(MakeReport(report).status, 0);
  const std::string second = ReadBytes(report + "/index.html");
  EXPECT_NE(first, second);
  // Number 3 existed only in the first report. Had the second run written into the old folder
  // instead of replacing it, this file would still be there.
  EXPECT_FALSE(fs::exists(report + "/thumbs/3.jpg")) << "a picture of the earlier report is left";
  EXPECT_TRUE(fs::exists(report + "/thumbs/0.jpg"));
  // Nothing is left beside it: the build folder became the report, the old one is gone.
  int beside = 0;
  // Counts each entry whose name starts with "report", so a leftover working folder with such a
  // name would raise the count to 2.
  for (const auto& entry : fs::directory_iterator(scratch / "out")) {
    beside += entry.path().filename().string().starts_with("report") ? 1 : 0;
  }
  EXPECT_EQ(beside, 1);

  const std::string other = scratch / "out/holiday";
  WriteBytes(other + "/photo.jpg", "precious");
  const ToolRun refused = MakeReport(other);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "tarquel-scan: --report: '" + other +
                             "' exists and is not a report of tarquel-scan (it has no "
                             ".tarquel-report); give a new folder or remove this one\n");
  EXPECT_EQ(ReadBytes(other + "/photo.jpg"), "precious");
  // Still one entry: the refusal came before a marker, page or thumbnail was put into the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);

  // A run that stops early (its reader gone) leaves the earlier report as it was.
  ToolSetup stopped;
  stopped.args = {"--json", "--report", report, inputs[0]};
  // With --json the records go to standard output, so a pipe without a reader is what cuts the run
  // short.
  stopped.output = StandardOutput::kBrokenPipe;
  EXPECT_EQ(RunTool(stopped).status, 1);
  EXPECT_EQ(ReadBytes(report + "/index.html"), second);
  beside = 0;
  for (const auto& entry : fs::directory_iterator(scratch / "out")) {
    beside += entry.path().filename().string().starts_with("report") ? 1 : 0;
  }
  EXPECT_EQ(beside, 1);
}

// The escapes must be invisible to a JSON parser: the text read back equals the original, while
// the raw characters that could end or disturb a script element are gone. U+2027 differs from
// U+2028 in its last byte alone, so it shows that the whole sequence is compared.
TEST(ReportPage, ScriptDataCannotEndTheScriptElementAndStillParses) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"</script>", "\\u003c/script\\u003e"},
      {"<!--", "\\u003c!--"},
      {"a & b", "a \\u0026 b"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", "\\u2028|\\u2029"},
      {"\xE2\x80\xA7 stays", "\xE2\x80\xA7 stays"},  // U+2027 is no line separator
  };
  for (const Case& c : cases) {
    // By default dump leaves angle brackets, ampersands and the line separators as they are, so
    // the escaping is entirely the work of the next call.
    const std::string json = nlohmann::json(c.text).dump();
    const std::string escaped = EscapeJsonForScript(json);
    EXPECT_EQ(escaped, "\"" + c.escaped + "\"") << c.text;
    EXPECT_EQ(nlohmann::json::parse(escaped).get<std::string>(), c.text);
  }
  ScanRecord record;
  record.file = "dir/</script><b>.png";
  record.error = "not an image";
  const std::string page = BuildReportPage({ReportRecordJson(record, 0)}, 0.5);
  // An unescaped name would add a third closing tag. The check below makes sure that the
  // placeholder was really replaced by the data.
  EXPECT_EQ(CountOf(page, "</script>"), 2) << "only the page's own two script elements end";
  EXPECT_EQ(page.find("@TARQUEL_REPORT_DATA@"), std::string::npos);
}

// A 100 x 100 edge map with edge cells at the given columns of the upper row (25) and of the
// lower row (95), and its shape evidence.
ShapeEvidence ShapeOf(std::initializer_list<int> upper, std::initializer_list<int> lower) {
  std::vector<uint8_t> edges(100 * 100, 0);
  for (const int x : upper) {
    // Row times width plus column: column 30 of this row is cell 2530.
    edges[25 * 100 + static_cast<std::size_t>(x)] = 255;
  }
  for (const int x : lower) {
    edges[95 * 100 + static_cast<std::size_t>(x)] = 255;
  }
  return ExamineFlameShapeBytes(edges.data(), 100, 100);
}

TEST(ReportPage, RecordsCarryTheEvidenceAndTheNearMissMark) {
  ScanRecord record;
  record.file = "a.png";
  record.analysed = true;
  record.analysis.width = 100;
  record.analysis.height = 50;
  record.analysis.colorMeasure = 85;
  record.analysis.colorEvidence.measure = 85;
  record.analysis.shape = 1;
  record.analysis.edgePixels = 321;
  record.analysis.shapeEvidence = ShapeOf({30, 50}, {10, 70});
  // Both sides are parsed so that key order does not matter. The record is a near miss because 85
  // falls within 81 to 90 while the shape holds.
  EXPECT_EQ(json::parse(ReportRecordJson(record, 7)),
            json::parse(R"({"f":"a.png","n":7,"w":100,"h":50,"c":85,"t":90,"cp":0,"sp":1,"fire":0,
                          "e":321,"sf":"","sn":0,"near":1})"));
  struct Case {
    const char* name;
    int32_t measure;
    ShapeEvidence shape;
    const char* firstFailed;
    int failed;
    int near;
  };
  // A near miss means that one test alone failed, and narrowly: a colour measure of 81 to 90 with
  // the shape holding, or a passing colour with exactly one failed shape condition. With colour 12
  // and one failed condition both tests fail, so it is none. Column 25 fails b because the bound
  // itself does not count. A count of -1 stands for a grid too small to examine.
  const Case cases[] = {
      {"colour 80, shape holds", 80, ShapeOf({30, 50}, {10, 70}), "", 0, 0},
      {"colour 81", 81, ShapeOf({30, 50}, {10, 70}), "", 0, 1},
      {"colour 90", 90, ShapeOf({30, 50}, {10, 70}), "", 0, 1},
      {"colour 0", 0, ShapeOf({30, 50}, {10, 70}), "", 0, 0},
      {"colour passes, only b fails", 200, ShapeOf({25, 50}, {10, 70}), "b (first column 25 ≤ 25)",
       1, 1},
      {"colour passes, b and e fail", 200, ShapeOf({25, 50}, {10, 60}), "b (first column 25 ≤ 25)",
       2, 0},
      {"colour fails, only b fails", 12, ShapeOf({25, 50}, {10, 70}), "b (first column 25 ≤ 25)", 1,
       0},
      {"too short", 200, ExamineFlameShapeBytes(nullptr, 0, 0), "", -1, 0},
  };
  for (const Case& c : cases) {
    // The same record serves each case, and its measure, verdicts and evidence are separate
    // fields, so all of them are set again each time to keep them consistent.
    record.analysis.colorMeasure = c.measure;
    record.analysis.colorEvidence.measure = c.measure;
    record.analysis.color = c.measure > kFirePixelThreshold ? 1 : 0;
    record.analysis.shapeEvidence = c.shape;
    record.analysis.shape = c.shape.Verdict();
    const json object = json::parse(ReportRecordJson(record, 0));
    EXPECT_EQ(object.at("near"), c.near) << c.name;
    EXPECT_EQ(object.at("sf"), c.firstFailed) << c.name;
    EXPECT_EQ(object.at("sn"), c.failed) << c.name;
  }
}

TEST(ReportPage, TenThousandCardsRenderOnlyThoseInView) {
  REQUIRE_CHROMIUM();
  const ScratchFolder folder;
  std::vector<std::string> records;
  for (int i = 0; i < 10000; ++i) {
    ScanRecord record;
    record.file = "photos/picture" + std::to_string(i) + ".jpg";
    record.analysed = true;
    record.analysis.width = 1920;
    record.analysis.height = 1080;
    // Measures cycle through 0 to 199, so 50 of the 10000 cards share the top value of 199, and
    // sorting by colour must bring one of them into view.
    record.analysis.colorMeasure = i % 200;
    record.analysis.colorEvidence.measure = i % 200;
    record.analysis.color = i % 200 > 90 ? 1 : 0;
    record.analysis.shape = i % 3 == 0 ? 1 : 0;
    // Fire needs both verdicts: picture 93 has colour 93, above 90, and is divisible by 3, so it
    // counts as fire; picture 94 passes on colour only.
    record.analysis.fire = record.analysis.color & record.analysis.shape;
    record.analysis.edgePixels = 1000 + i;
    records.push_back(ReportRecordJson(record, static_cast<std::size_t>(i)));
  }
  WriteBytes(folder / "index.html", BuildReportPage(records, 12.5));
  const std::string dom =
      RunChromium(folder / "profile", {"--virtual-time-budget=2000", "--dump-dom"},
                  "file://" + folder.path() + "/index.html#sort=colour");
  EXPECT_EQ(Between(dom, "data-count=\"", "\""), "10000");
  // std::stoi throws on an empty string; with -1 in its place a missing attribute fails the
  // comparison below instead.
  const int rendered = std::stoi(Between(dom, "data-rendered=\"", "\"").empty()
                                     ? "-1"
                                     : Between(dom, "data-rendered=\"", "\""));
  EXPECT_GT(rendered, 0);
  EXPECT_LT(rendered, 200);
  EXPECT_EQ(CountOf(dom, "class=\"card"), rendered);
  // Sorted by colour measure, the first card is one of the highest.
  EXPECT_NE(dom.find("colour 199 \xC2\xB7"), std::string::npos);

  // A deep link far down the list scrolls there: that card is rendered, the first ones are not.
  const std::string far =
      RunChromium(folder / "profile", {"--virtual-time-budget=2000", "--dump-dom"},
                  "file://" + folder.path() + "/index.html#file=photos%2Fpicture9000.jpg");
  EXPECT_NE(far.find("class=\"card selected\" data-n=\"9000\""), std::string::npos);
  // Both quotes are part of the pattern, so the card numbered 9000 does not match it.
  EXPECT_EQ(far.find("data-n=\"0\""), std::string::npos);
  EXPECT_LT(CountOf(far, "class=\"card"), 200);
}

}  // namespace
}  // namespace tarquel::scan
