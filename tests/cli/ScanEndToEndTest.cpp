// tarquel-scan end to end: the real binary on pictures written by the tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "analysis/FireAnalysis.h"
#include "analysis/Steps.h"
#include "cluster/Sharding.h"
#include "engine/InputGathering.h"
#include "platform/Picture.h"
#include "tests/support/ScanTestSupport.h"
#include "util/Text.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::cluster;
using namespace tarquel::engine;
using namespace tarquel::util;
using nlohmann::json;

// What the tool should print for path: the combined recognition run here, in the test, on
// the same file.
FireAnalysis AnalyseFile(const std::string& path, ByteImage* mask = nullptr,
                         ByteImage* edges = nullptr) {
  // A failed decode is recorded with EXPECT, since ASSERT cannot be used in a function that
  // returns a value. The analysis then still runs on the failed picture and the test is marked as
  // failed. The two grids are optional outputs: callers that need the figures alone leave them
  // null.
  const Picture picture = DecodePictureFile(path);
  EXPECT_TRUE(picture.ok()) << path << ": " << picture.error();
  return AnalyseFire(picture, mask, edges);
}

// Each output line must be a complete JSON document of its own. json::parse throws on a malformed
// line, and gtest turns that exception into a failure of the calling test.
std::vector<json> ParseJsonLines(const std::string& out) {
  std::vector<json> objects;
  for (const std::string& line : SplitLines(out)) {
    objects.push_back(json::parse(line));
  }
  return objects;
}

// The record holds color, shape and fire as JSON booleans while the analysis holds them as
// numbers, hence the comparisons with 0. A missing key makes at() throw. Further keys such as
// "error" or "mask_file" are not looked at, so records of failed saves can be checked here too.
void ExpectJsonFigures(const json& object, const FireAnalysis& expected) {
  EXPECT_EQ(object.at("width"), expected.width);
  EXPECT_EQ(object.at("height"), expected.height);
  EXPECT_EQ(object.at("color_measure"), expected.colorMeasure);
  EXPECT_EQ(object.at("color"), expected.color != 0);
  EXPECT_EQ(object.at("shape"), expected.shape != 0);
  EXPECT_EQ(object.at("fire"), expected.fire != 0);
  EXPECT_EQ(object.at("edge_pixels"), expected.edgePixels);
}

// One CSV line split into fields, quotes undone; no field of these tests spans lines.
std::vector<std::string> SplitCsv(const std::string& line) {
  // Starting with one empty field makes the field count one more than the number of separating
  // commas: "a,,b" gives three fields, and a trailing comma gives an empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // The doubled quote has to be tested before the single one, or it would toggle the state twice
    // and lose the character. For "a,""q"".png" in quotes, the first quote opens the field, the
    // comma is kept as text, both pairs become one quote each, and the last quote closes it:
    // a,"q".png.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      // A lone quote changes the state and is not stored, so a quoted and an unquoted spelling of
      // the same text give equal fields.
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Keeps the order of the records, so comparing the result with a list checks order and count as
// well as names.
std::vector<std::string> Files(const std::vector<json>& objects) {
  std::vector<std::string> files;
  for (const json& object : objects) {
    files.push_back(object.at("file"));
  }
  return files;
}

// True when every line of part appears in whole, in the same order.
bool IsInOrderWithin(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  // The search goes forward through whole and does not restart, which is what makes the order
  // count. With whole = a, b, c and part = b, a, the b is found at index 1, the a is then sought
  // from c onwards, and the result is false.
  auto next = whole.begin();
  for (const std::string& line : part) {
    next = std::find(next, whole.end(), line);
    if (next == whole.end()) {
      return false;
    }
    // Stepping past the match stops one line of whole from serving two equal lines of part.
    ++next;
  }
  return true;
}

// The sizes must be known to agree before the loops, because the index below relies on the saved
// width. A failed ASSERT leaves this helper but not the test that called it, so later grids are
// still compared.
void ExpectSameGrid(const GreyPng& saved, const ByteImage& expected, const std::string& what) {
  ASSERT_TRUE(saved.gray) << what << " is not a greyscale PNG";
  ASSERT_EQ(saved.width, expected.width) << what;
  ASSERT_EQ(saved.height, expected.height) << what;
  for (int32_t y = 0; y < expected.height; ++y) {
    for (int32_t x = 0; x < expected.width; ++x) {
      // Pixels lie row after row, one byte each: in a picture 10 wide, (3, 2) is byte 23. Widening
      // y first does the multiplication in std::size_t rather than in 32 bits.
      const uint8_t got = saved.bytes[static_cast<std::size_t>(y) * saved.width + x];
      // ASSERT stops at the first differing pixel, where EXPECT could print a message for a whole
      // picture's worth of them.
      ASSERT_EQ(got, expected.at(x, y)) << what << " differs first at (" << x << ", " << y << ")";
    }
  }
}

// Three pictures in one folder, in byte order of their names: a blue flame (shape without
// fire colour), a file that is no picture, and a fire-coloured flame.
class ScanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePng(blueFlame, Flame(kBlue));
    WriteBytes(broken, "this is no picture");
    WritePng(fire, Flame(kFire));
  }

  // Members are initialised in the order they are declared, and each path is built from the ones
  // above it: scratch must come first, then folder, then the three files.
  ScratchFolder scratch;
  const std::string folder = scratch / "pics";
  const std::string blueFlame = folder + "/blue-flame.png";
  const std::string broken = folder + "/broken.png";
  const std::string fire = folder + "/fire.png";
};

// One unreadable input out of three makes the exit status 1, yet stderr stays empty: with -q and
// --json the decoder's reason is found in the record on stdout.
TEST_F(ScanFolder, JsonLinesHoldEveryFigureAndTheDecoderReason) {
  const ToolRun run = RunTool({"--json", "-q", folder});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<json> lines = ParseJsonLines(run.out);
  // ASSERT rather than EXPECT, because the lines below index all three records.
  ASSERT_EQ(Files(lines), (std::vector<std::string>{blueFlame, broken, fire})) << run.out;

  const FireAnalysis blue = AnalyseFile(blueFlame);
  ExpectJsonFigures(lines[0], blue);
  // These checks are on the test's own analysis. They prove that the painted picture really is the
  // case wanted here: the shape is found, the colour is not, and the verdict is no fire.
  EXPECT_EQ(blue.shape, 1);
  EXPECT_EQ(blue.color, 0);
  EXPECT_EQ(blue.fire, 0);
  EXPECT_FALSE(lines[0].contains("error"));

  // Comparing the whole object shows that an error record has these two keys and no figures.
  EXPECT_EQ(lines[1], (json{{"file", broken}, {"error", DecodePictureFile(broken).error()}}));

  const FireAnalysis flame = AnalyseFile(fire);
  ExpectJsonFigures(lines[2], flame);
  EXPECT_EQ(flame.fire, 1);
  EXPECT_GT(flame.colorMeasure, 90);
  EXPECT_GT(flame.edgePixels, 0);
}

TEST_F(ScanFolder, CsvQuotesNamesAndLeavesFiguresOfErrorsEmpty) {
  // A comma and quotes both force CSV quoting. In byte order "a," sorts before "blue-flame", so
  // this file becomes the first row after the header.
  const std::string awkward = folder + "/a,\"quoted\".png";
  WritePng(awkward, Flame(kFire));
  const ToolRun run = RunTool({"--csv", "-q", folder});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0],
            "file,width,height,color_measure,color,shape,fire,edge_pixels,rule_pixels,"
            "dilated_pixels,margin,color_near_miss,shape_too_short,top_sum,bottom_sum,upper_row,"
            "upper_first,upper_last,lower_row,lower_first,lower_last,a_value,a_bound,a_pass,"
            "b_value,b_bound,b_pass,c_value,c_bound,c_pass,d_value,d_bound,d_pass,e_value,e_bound,"
            "e_pass,first_failed,shape_near_miss,orientation,error");
  // The header sets the field count that each row below must match, the error row included.
  const std::size_t columns = SplitCsv(lines[0]).size();
  ASSERT_EQ(columns, 40u);
  // Checked on the raw line, because SplitCsv undoes the quoting and would hide how the name was
  // written.
  EXPECT_TRUE(lines[1].starts_with("\"" + folder + "/a,\"\"quoted\"\".png\",")) << lines[1];

  const std::vector<std::string> expectedFiles = {awkward, blueFlame, broken, fire};
  for (std::size_t row = 0; row < expectedFiles.size(); ++row) {
    const std::vector<std::string> fields = SplitCsv(lines[row + 1]);
    ASSERT_EQ(fields.size(), columns) << lines[row + 1];
    EXPECT_EQ(fields[0], expectedFiles[row]);
    if (expectedFiles[row] == broken) {
      // Of the 40 fields of the error row, the first holds the path and the last the reason; the
      // 38 between them must be empty, not 0.
      std::vector<std::string> empty(columns);
      empty.front() = broken;
      empty.back() = DecodePictureFile(broken).error();
      EXPECT_EQ(fields, empty);
      continue;
    }
    const FireAnalysis expected = AnalyseFile(expectedFiles[row]);
    // The first eight columns run from file to edge_pixels. CSV prints the three verdicts as
    // numbers, unlike the booleans of the JSON records.
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 8),
              (std::vector<std::string>{
                  expectedFiles[row], std::to_string(expected.width),
                  std::to_string(expected.height), std::to_string(expected.colorMeasure),
                  std::to_string(expected.color), std::to_string(expected.shape),
                  std::to_string(expected.fire), std::to_string(expected.edgePixels)}));
    EXPECT_EQ(fields[8], std::to_string(expected.colorEvidence.rulePixels));
    // Column 10 is margin, the distance of the colour measure from 90: a measure of 97 prints 7.
    EXPECT_EQ(fields[10], std::to_string(expected.colorMeasure - 90));
    EXPECT_EQ(fields[12], "0");    // 100 rows: scanned
    ASSERT_EQ(expected.shape, 1);  // every flame passes: no condition failed
    // Columns 36 and 37 are first_failed and shape_near_miss. A shape that passes leaves the first
    // empty and the second 0.
    EXPECT_EQ(fields[36], "");
    EXPECT_EQ(fields[37], "0");
    EXPECT_EQ(fields.back(), "");
  }
}

TEST_F(ScanFolder, TextGivesVerdictLinesAndErrorsWithSummaryOnStderr) {
  // Without -q the summary is printed too. The two verdicts go to stdout, while the broken file's
  // message and the summary go to stderr, so stdout has two lines for three inputs.
  const ToolRun run = RunTool({folder});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_TRUE(lines[0].starts_with("no fire ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("  " + blueFlame)) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("fire ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("  " + fire)) << lines[1];
  const std::vector<std::string> messages = SplitLines(run.err);
  ASSERT_EQ(messages.size(), 2u) << run.err;
  EXPECT_EQ(messages[0], "tarquel-scan: " + broken + ": " + DecodePictureFile(broken).error());
  // The comparison stops after the error count; the rest of the summary line is left open.
  EXPECT_TRUE(messages[1].starts_with("tarquel-scan: 3 pictures, 1 with fire, 1 error, "))
      << messages[1];
}

TEST_F(ScanFolder, ExitStatusSaysWhetherEveryInputWasAnalysed) {
  // The table separates three outcomes: 0 when the inputs were analysed, 1 when an input could not
  // be read, and 2 when the command line itself is refused. A missing picture therefore gives 1,
  // but a missing --files-from list gives 2.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string inErr;  // a fragment the message must hold
  };
  const std::string missing = folder + "/missing.png";
  const std::vector<Case> cases = {
      {"every picture analysed", {"-q", fire, blueFlame}, 0, ""},
      {"a missing path is that input's read error",
       {fire, missing},
       1,
       "tarquel-scan: " + missing + ": "},
      {"an unknown option", {"--frobnicate", fire}, 2, "--frobnicate"},
      {"jobs of zero", {"--jobs", "0", fire}, 2, "--jobs"},
      {"jobs that is no number", {"--jobs", "many", fire}, 2, "--jobs"},
      {"a shard past the count", {"--shard", "4/3", fire}, 2, "--shard"},
      {"shard zero", {"--shard", "0/3", fire}, 2, "--shard"},
      {"a shard without a count", {"--shard", "2", fire}, 2, "--shard"},
      {"no inputs at all", {"--json"}, 2, "no inputs"},
      {"json and csv together", {"--json", "--csv", fire}, 2, "excludes"},
      {"a list that cannot be opened", {"--files-from", folder + "/no-list"}, 2, "--files-from"},
      {"a save folder that is a file", {"--save-mask", fire, blueFlame}, 2, "--save-mask"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << c.name << "\n" << run.err;
    // A refused command line prints no records, even where a readable picture was named beside the
    // bad option.
    if (c.status == 2) {
      EXPECT_EQ(run.out, "") << c.name;
    }
  }

  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarquel-scan 1.0.0.1\n");
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--shard K/N keeps the inputs whose FNV-1a 64-bit hash"),
            std::string::npos)
      << help.out;
}

TEST_F(ScanFolder, SavedGridsEqualTheAnalysisAndSharedNamesDoNotOverwrite) {
  // Two inputs named fire.png: the first keeps the plain name, the second gets "-1".
  const std::string otherFire = scratch / "other/fire.png";
  // A different picture from fire.png, so grids saved under each other's names would fail the
  // comparison.
  WritePng(otherFire, Ramp());
  const std::string masks = scratch / "out/masks/new";
  const std::string edges = scratch / "out/edges";
  // The output folders do not exist yet, and one lies several levels deep, so the tool has to
  // create them. With eight jobs the second picture may finish first; the suffix must still follow
  // the order of the inputs.
  const ToolRun run = RunTool({"--json", "-q", "--jobs", "8", "--save-mask", masks, "--save-edges",
                               edges, fire, otherFire});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::pair<std::string, std::string>> saved = {{fire, "fire"},
                                                                  {otherFire, "fire-1"}};
  for (const auto& [input, stem] : saved) {
    ByteImage expectedMask;
    ByteImage expectedEdges;
    AnalyseFile(input, &expectedMask, &expectedEdges);
    ExpectSameGrid(ReadGreyPng(masks + "/" + stem + ".mask.png"), expectedMask, stem + " mask");
    ExpectSameGrid(ReadGreyPng(edges + "/" + stem + ".edges.png"), expectedEdges, stem + " edges");
  }
  // Counts the entries of the mask folder: one file for each input and no leftover. The
  // default-constructed iterator is the end of the listing.
  EXPECT_EQ(std::distance(fs::directory_iterator(masks), fs::directory_iterator()), 2);
}

TEST_F(ScanFolder, FailedSaveNamesTheFileAndKeepsEverythingElse) {
  const std::string masks = scratch / "masks";
  const std::string edges = scratch / "edges";
  // A folder (not empty) where the edge map belongs: the finished file cannot be renamed there.
  WriteBytes(edges + "/fire.edges.png/keep", "kept");
  const ToolRun run =
      RunTool({"--json", "-q", "--save-mask", masks, "--save-edges", edges, fire, blueFlame});
  // The picture was analysed, but a failed save also makes the exit status 1.
  EXPECT_EQ(run.status, 1);
  const std::vector<json> lines = ParseJsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  ExpectJsonFigures(lines[0], AnalyseFile(fire));
  // The tail of the message is the system's text for renaming a file onto a folder.
  EXPECT_EQ(lines[0].at("error"), "cannot write '" + edges + "/fire.edges.png': Is a directory");
  // The two saves are independent: the mask is written and named in the record, while the failed
  // edge map gets no "edges_file" key.
  EXPECT_EQ(lines[0].at("mask_file"), masks + "/fire.mask.png");
  EXPECT_FALSE(lines[0].contains("edges_file")) << lines[0];
  EXPECT_FALSE(lines[1].contains("error")) << lines[1];
  EXPECT_EQ(ReadBytes(edges + "/fire.edges.png/keep"), "kept");
  // Nothing of the failed save is left behind, under any name.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(edges)) {
    left.insert(entry.path().filename().string());
  }
  // "fire.edges.png" is the folder put there above; the other entry is the edge map of the picture
  // whose save succeeded.
  EXPECT_EQ(left, (std::set<std::string>{"blue-flame.edges.png", "fire.edges.png"}));

  ByteImage mask;
  ByteImage edgeMap;
  AnalyseFile(blueFlame, nullptr, &edgeMap);
  ExpectSameGrid(ReadGreyPng(edges + "/blue-flame.edges.png"), edgeMap, "blue-flame edges");
  AnalyseFile(fire, &mask);
  ExpectSameGrid(ReadGreyPng(masks + "/fire.mask.png"), mask, "fire mask");
}

TEST(ScanInputs, FoldersGiveTheirPicturesInByteOrderAnyCaseAndRecursively) {
  const ScratchFolder scratch;
  const std::string walk = scratch / "walk";
  WriteJpeg(walk + "/A.JPG", Ramp());
  WritePng(walk + "/b.png", Ramp());
  WritePng(walk + "/c.txt", Ramp());  // a PNG, though not named as one
  WriteBytes(walk + "/notes", "not a picture");
  WriteJpeg(walk + "/sub/d.jpeg", Ramp());
  WritePng(walk + "/sub/deeper/E.Png", Ramp());
  WritePng(walk + "/zz.jpg/f.png", Ramp());  // a folder with a picture's name
  // The recursive case below expects nothing under link/, so a folder reached through a symbolic
  // link is not walked. Following it would list the pictures of sub twice.
  fs::create_directory_symlink(walk + "/sub", walk + "/link");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Text for standard input, read by the "--files-from -" case. Its list has a CRLF ending and a
    // blank line, neither of which may reach the paths. It also names the folder sub, which
    // without -r yields d.jpeg but not deeper/E.Png.
    std::string input;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"one folder", {walk}, "", {walk + "/A.JPG", walk + "/b.png"}},
      {"recursive, the folder's own slash not doubled",
       {"-r", walk + "/"},
       "",
       {walk + "/A.JPG", walk + "/b.png", walk + "/sub/d.jpeg", walk + "/sub/deeper/E.Png",
        walk + "/zz.jpg/f.png"}},
      {"a file named explicitly, whatever its name", {walk + "/c.txt"}, "", {walk + "/c.txt"}},
      {"arguments, then the list from standard input",
       {walk + "/c.txt", "--files-from", "-"},
       walk + "/b.png\r\n\n" + walk + "/sub\n",
       {walk + "/c.txt", walk + "/b.png", walk + "/sub/d.jpeg"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(args, c.input);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out << run.err;
    const std::vector<json> lines = ParseJsonLines(run.out);
    // Order matters here: "A.JPG" precedes "b.png" because capitals have lower byte values, and
    // "sub/d.jpeg" precedes "sub/deeper" because '.' is lower than 'e'.
    EXPECT_EQ(Files(lines), c.files) << c.name;
  }
}

// The gathering tells each picture's size, which decides the start order: a folder's entries
// and a named file their bytes, a path that is missing or no regular file 0.
TEST(ScanInputs, EachPictureCarriesItsFileSize) {
  const ScratchFolder scratch;
  const std::string folder = scratch / "sizes";
  // The contents are filler, not pictures: gathering goes by names and sizes and does not decode.
  WriteBytes(folder + "/a.jpg", std::string(1234, 'x'));
  WriteBytes(folder + "/b.png", std::string(7, 'y'));
  WriteBytes(scratch / "named.jpg", std::string(99, 'z'));
  const std::vector<ScanInput> inputs =
      GatherInputs({folder, scratch / "named.jpg", scratch / "missing.jpg", "/dev/null"}, false);
  // Four arguments give five inputs, as the folder stands for its two files. The missing path and
  // the device stay in the list with size 0 instead of being dropped.
  ASSERT_EQ(inputs.size(), 5u);
  const std::vector<uint64_t> bytes = {inputs[0].bytes, inputs[1].bytes, inputs[2].bytes,
                                       inputs[3].bytes, inputs[4].bytes};
  EXPECT_EQ(bytes, (std::vector<uint64_t>{1234, 7, 99, 0, 0}));
  EXPECT_EQ(inputs[0].path, folder + "/a.jpg");
}

TEST(ScanNames, NameThatIsNotUtf8SurvivesEveryFormat) {
  const ScratchFolder scratch;
  // The bytes FF and FE cannot occur in valid UTF-8, while a POSIX file name may hold them.
  const std::string odd = scratch / "odd/\xff\xfe.png";
  WritePng(odd, Flame(kFire));
  const FireAnalysis expected = AnalyseFile(odd);

  const ToolRun jsonRun = RunTool({"--json", "-q", "--save-mask", scratch / "masks", odd});
  EXPECT_EQ(jsonRun.status, 0) << jsonRun.err;
  const std::vector<json> lines = ParseJsonLines(jsonRun.out);
  ASSERT_EQ(lines.size(), 1u);
  // JSON text must be valid UTF-8, so each of the two bad bytes becomes U+FFFD, written EF BF BD.
  // That loses the real name, which "file_bytes" keeps in percent form.
  EXPECT_EQ(lines[0].at("file"), scratch / "odd/\xEF\xBF\xBD\xEF\xBF\xBD.png");
  EXPECT_EQ(lines[0].at("file_bytes"), scratch / "odd/%FF%FE.png");
  ExpectJsonFigures(lines[0], expected);
  // The saved grid takes the input's raw bytes for its name, not the replacement characters.
  EXPECT_TRUE(fs::exists(scratch / "masks/\xff\xfe.mask.png"));

  const ToolRun csvRun = RunTool({"--csv", "-q", odd});
  const std::vector<std::string> rows = SplitLines(csvRun.out);
  ASSERT_EQ(rows.size(), 2u) << csvRun.out;
  // CSV and text output pass the name through byte for byte.
  EXPECT_EQ(SplitCsv(rows[1]).at(0), odd);

  const ToolRun textRun = RunTool({"-q", odd});
  EXPECT_TRUE(textRun.out.ends_with("  " + odd + "\n")) << textRun.out;
}

// Twenty inputs across folders, with shared names, pictures of each kind and a broken one.
class ManyPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each name appears in all three folders, so saved grids need "-1" and "-2".
    const std::vector<Painter> painters = {Flame(kFire), Flame(kBlue), Ramp(), Flame(kFire)};
    // The remainder by 3 picks the folder, the quotient the number, and the remainder by 4 the
    // painter: i = 7 gives b/picture2.png with painters[3]. The 19 pictures and the broken file
    // make 20 inputs.
    for (int i = 0; i < 19; ++i) {
      const std::string path =
          root + "/" + static_cast<char>('a' + i % 3) + "/picture" + std::to_string(i / 3) + ".png";
      WritePng(path, painters[static_cast<std::size_t>(i) % painters.size()]);
    }
    // The file begins with the eight-byte PNG signature, so it looks like a PNG by name and by its
    // first bytes, and fails once it is decoded.
    WriteBytes(root + "/b/picture3-broken.png", "\x89PNG\r\n\x1a\n and then nothing");
  }

  // The pictures lie one level below root, so -r is needed to find them. The broken file is among
  // them, which is why a complete run ends with status 1.
  ToolRun Run(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--json", "-q", "-r", root};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  ScratchFolder scratch;
  const std::string root = scratch / "many";
};

TEST_F(ManyPictures, EightJobsPrintAndSaveExactlyWhatOneJobDoes) {
  const ToolRun one = Run({"--jobs", "1", "--save-mask", scratch / "m1"});
  const ToolRun eight = Run({"--jobs", "8", "--save-mask", scratch / "m8"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(eight.status, 1);
  EXPECT_EQ(SplitLines(one.out).size(), 20u);
  // The records name the files they saved, so only the folders differ.
  std::string oneInEight = one.out;
  // "/m1/" and "/m8/" are equally long, so the replacement shifts nothing, and moving on by 4
  // resumes the search just behind it.
  for (std::size_t at = 0; (at = oneInEight.find("/m1/", at)) != std::string::npos; at += 4) {
    oneInEight.replace(at, 4, "/m8/");
  }
  EXPECT_EQ(eight.out, oneInEight);

  // Keyed by bare file name, so the maps compare both which names were given out and the bytes
  // saved under them.
  std::map<std::string, std::string> savedOne;
  std::map<std::string, std::string> savedEight;
  for (const auto& entry : fs::directory_iterator(scratch / "m1")) {
    savedOne[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  for (const auto& entry : fs::directory_iterator(scratch / "m8")) {
    savedEight[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  // Twenty records but 19 masks: the broken file has no grid to save.
  EXPECT_EQ(savedOne.size(), 19u);
  // EXPECT_TRUE on the comparison keeps raw PNG bytes out of the failure message.
  EXPECT_TRUE(savedEight == savedOne);
}

// Pictures whose sizes grow down the list, so the largest files, started first, finish after
// the small ones listed before them; a broken file and a missing one sit between them. Every
// job count gives the same records, in input order, each error in its place.
TEST(ScanOrder, LargestFirstKeepsTheRecordsInInputOrderWithErrorsInPlace) {
  ScratchFolder scratch;
  std::vector<std::string> args = {"--json", "-q"};
  std::vector<std::string> expectedFiles;
  const std::vector<Painter> painters = {Flame(kFire), Ramp(), Flame(kBlue)};
  for (int i = 0; i < 14; ++i) {
    // Starting at 10 keeps the numbers two digits wide, p10 to p23.
    const std::string path = scratch / ("p" + std::to_string(10 + i) + ".png");
    const int32_t side = 40 + 60 * i;  // the last is 820 x 820
    WritePng(path, painters[static_cast<std::size_t>(i) % painters.size()], side, side);
    args.push_back(path);
    expectedFiles.push_back(path);
    // The broken file follows p14 and the missing one p19. Both lists grow together, so
    // expectedFiles stays in argument order with 16 entries.
    if (i == 4) {
      const std::string broken = scratch / "broken.png";
      WriteBytes(broken, "\x89PNG\r\n\x1a\n and then nothing");
      args.push_back(broken);
      expectedFiles.push_back(broken);
    }
    if (i == 9) {
      const std::string missing = scratch / "missing.jpg";
      args.push_back(missing);
      expectedFiles.push_back(missing);
    }
  }
  std::vector<std::string> oneJob = args;
  // The single-job run is checked record by record and then serves as the reference for the
  // parallel runs.
  oneJob.insert(oneJob.end(), {"--jobs", "1"});
  const ToolRun one = RunTool(oneJob);
  EXPECT_EQ(one.status, 1);
  const std::vector<std::string> lines = SplitLines(one.out);
  ASSERT_EQ(lines.size(), expectedFiles.size()) << one.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json record = json::parse(lines[i]);
    EXPECT_EQ(record.at("file"), expectedFiles[i]) << "record " << i;
    const bool failed =
        expectedFiles[i].ends_with("broken.png") || expectedFiles[i].ends_with("missing.jpg");
    EXPECT_EQ(record.contains("error"), failed) << lines[i];
  }
  for (const char* jobs : {"3", "8"}) {
    std::vector<std::string> many = args;
    // The parallel runs also get a memory limit. Neither it nor the job count may change a byte of
    // the output.
    many.insert(many.end(), {"--jobs", jobs, "--max-memory", "8M"});
    const ToolRun run = RunTool(many);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, one.out) << "--jobs " << jobs;
  }
}

TEST_F(ManyPictures, ThreeShardsTogetherAreExactlyTheWholeRun) {
  const std::vector<std::string> whole = SplitLines(Run({}).out);
  ASSERT_EQ(whole.size(), 20u);
  // A multiset counts repeats, so a record printed by two shards would make the union larger than
  // the whole run, and one printed by none would make it smaller.
  std::multiset<std::string> united;
  for (uint64_t k = 1; k <= 3; ++k) {
    const ToolRun shard = Run({"--shard", std::to_string(k) + "/3", "--jobs", "4"});
    const std::vector<std::string> lines = SplitLines(shard.out);
    // Each share keeps the whole run's order, and holds the paths its hash sends there.
    EXPECT_TRUE(IsInOrderWithin(lines, whole)) << "shard " << k << "\n" << shard.out;
    for (const std::string& line : lines) {
      const std::string file = json::parse(line).at("file");
      // Shards are numbered from 1 and remainders from 0: a hash with remainder 1 belongs to shard
      // 2/3. The hash is taken over the path as the record prints it.
      EXPECT_EQ(Fnv1a64(file) % 3, k - 1) << file;
      united.insert(line);
    }
  }
  EXPECT_EQ(united, std::multiset<std::string>(whole.begin(), whole.end()));
}

TEST_F(ManyPictures, ClosedOutputEndsTheRunQuietly) {
  // There is no -q here, so the empty stderr shows that the tool itself keeps silent, summary
  // included, when its output is closed.
  const ToolRun run = RunTool({"--json", "-r", root}, "", true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace tarquel::scan
