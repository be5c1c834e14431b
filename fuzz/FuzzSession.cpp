// fuzz_session: random sequences of the six commands, with pictures of random sizes (0 x 0
// among them), refused pictures and failed decodes opened in between, against a view that
// records and checks everything the session shows. No sequence may read outside a grid or a
// picture, and the combined recognition must leave the session's grids and the window alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "fuzz/FuzzSupport.h"
#include "imaging/Grid.h"
#include "platform/Picture.h"
#include "reference/FireMeasures.h"
#include "reference/GridSteps.h"
#include "reference/PixelGrid.h"
#include "session/AnalysisSession.h"
#include "session/SessionView.h"

namespace tarquel::fuzz {
namespace {

using reference::PixelGrid;
using reference::WidenToGrid;

// Input bytes become up to 64 steps against one session that lives for the whole input, so grids
// built by one step are what later steps meet. Each step empties the view's record, opens a
// picture or runs a command, then holds what was shown and what the grids now contain against
// snapshots taken before it and against direct calls of the analysis functions. The view checks
// the arguments of its callbacks while the command is still running. A check that fails does not
// return, so code after a check may rely on it.
constexpr int32_t kLargestSide = 48;
// The longest run of commands one input drives; enough for every order of the six to occur.
constexpr int kMostSteps = 64;

// Fire-coloured, near misses on each side of the rule, black and white.
constexpr Argb kPalette[] = {0xFF000000u, 0xFFFFE696u, 0xFFFFFFFFu, 0xFFFFC9C8u,
                             0xFFFFC965u, 0xFFFEE696u, 0x00FFE696u, 0xFF808080u};

// Notices, messages and previews belong to one step and go with Clear; the wait depth and the
// running totals carry over from step to step.
class CheckingView : public SessionView {
 public:
  // The text arrives as a view, so it is copied into a string that still holds after the call.
  void ShowNotice(std::string_view text) override { notices.emplace_back(text); }
  void ShowVerdict(std::string_view text) override { messages.emplace_back(text); }
  void ShowPreview(PreviewKind kind, int32_t width, int32_t height, const uint8_t* grey) override {
    TARQUEL_FUZZ_CHECK(kind == PreviewKind::kColorMask || kind == PreviewKind::kEdgeMap,
                       "a preview is of the mask or of the edge map");
    // An empty picture must lead to no call at all, not to a call with a zero size; DrewOnceAtSize
    // expects the same.
    TARQUEL_FUZZ_CHECK(width > 0 && height > 0 && grey != nullptr, "a preview draws something");
    // Reading every byte is what lets AddressSanitizer catch a buffer shorter than its size.
    uint32_t folded = 0;
    // The cast widens width first, so the product is formed in size_t and not in 32 bits.
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
      folded += grey[i];
    }
    previews.push_back({kind, width, height});
    // Storing the sum gives the reads a result; without one an optimiser could drop the loop, and
    // the reads with it. The sum is unsigned, so wrapping is well defined.
    previewSum += folded;
  }
  void ShowStatus(const CommandReport& report) override {
    // A report without a count of marked cells is only tallied.
    if (report.markedCells) {
      const int64_t cells = int64_t{report.gridWidth} * report.gridHeight;
      TARQUEL_FUZZ_CHECK(*report.markedCells >= 0 && *report.markedCells <= cells,
                         "a grid has no more marked cells than cells");
    }
    ++statusReports;
  }
  // A depth, not a flag, so nested waits are allowed; Step asks for zero once the command is over.
  void BeginWaitCursor() override { ++waitDepth; }
  void EndWaitCursor() override {
    --waitDepth;
    TARQUEL_FUZZ_CHECK(waitDepth >= 0, "the wait cursor ends only after it began");
  }

  // The wait depth stays as it is: resetting it here would hide an unbalanced begin or end.
  void Clear() {
    notices.clear();
    messages.clear();
    previews.clear();
  }

  struct Size {
    PreviewKind kind;
    int32_t width, height;
  };
  std::vector<std::string> notices;
  std::vector<std::string> messages;
  std::vector<Size> previews;
  uint32_t previewSum = 0;
  int waitDepth = 0;
  int64_t statusReports = 0;
};

Picture RandomPicture(ByteReader& reader) {
  // One byte per side, taken modulo 49: a byte of 50 gives a side of 1. An exhausted reader gives
  // 0, hence an empty picture.
  const int32_t width = reader.InRange(0, kLargestSide);
  const int32_t height = reader.InRange(0, kLargestSide);
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // The array starts uninitialised; the loop below must write every cell, and does, since each run
  // is at least one long.
  auto pixels = std::make_unique_for_overwrite<Argb[]>(count);
  // A run-length fill keeps inputs short while still giving blobs and edges.
  std::size_t i = 0;
  while (i < count) {
    // The low three bits choose among the eight colours and the high five give a run of 1 to 32.
    // For example 42 is 5 * 8 + 2: colour 2, white, for 6 pixels.
    const uint8_t code = reader.Byte();
    const Argb color = kPalette[code % std::size(kPalette)];
    // Asked after the byte was taken: the input's last byte colours all that remains of the
    // picture, and with no byte left at all the rest is colour 0, black.
    const std::size_t run = reader.empty() ? count - i : 1 + (code >> 3);
    for (std::size_t end = std::min(count, i + run); i < end; ++i) {
      pixels[i] = color;
    }
  }
  return Picture::FromPixels(width, height, std::move(pixels));
}

// What a session grid is, as the PixelGrid the plain operators read: before a command, to
// compare with after it, or after it, to check.
std::optional<PixelGrid> Snapshot(const ByteImage* grid) {
  // No grid and a 0 x 0 grid stay apart: the first is an empty optional, the second a grid without
  // cells.
  return grid == nullptr
             ? std::nullopt
             : std::optional<PixelGrid>(WidenToGrid(grid->data(), grid->width, grid->height));
}

// A grid that appears or disappears counts as a change, as does any difference in its contents.
bool SameGrid(const std::optional<PixelGrid>& before, const ByteImage* after) {
  const std::optional<PixelGrid> now = Snapshot(after);
  return before.has_value() ? now.has_value() && *before == *now : !now.has_value();
}

// Each cell is a check of its own, so a 48 x 48 grid adds 2304 to ChecksPassed.
void CheckBinaryGrid(const PixelGrid& grid, const char* what) {
  for (std::size_t i = 0; i < grid.size(); ++i) {
    TARQUEL_FUZZ_CHECK(grid.data()[i] == 0 || grid.data()[i] == 255, what);
  }
}

// Holds only for a record that was cleared before the command. Status reports are not looked at.
bool OnlyNotice(const CheckingView& view, std::string_view text) {
  return view.notices.size() == 1 && view.notices[0] == text && view.messages.empty() &&
         view.previews.empty();
}

bool DrewOnceAtSize(const CheckingView& view, PreviewKind kind, int32_t width, int32_t height) {
  // A picture of 0 x 48 has nothing to draw, so here the right number of previews is none.
  if (width == 0 || height == 0) {
    return view.previews.empty();
  }
  return view.previews.size() == 1 && view.previews[0].kind == kind &&
         view.previews[0].width == width && view.previews[0].height == height;
}

bool SameCells(const PixelGrid& grid, const ByteImage& image) {
  // Comparing the sides first keeps the index within both buffers, and tells 2 x 6 from 3 x 4,
  // which have equally many cells.
  if (grid.width() != image.width || grid.height() != image.height) {
    return false;
  }
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (grid.data()[i] != image.bytes[i]) {
      return false;
    }
  }
  return true;
}

// The messages a verdict command shows: its text for a yes, nothing for a no.
std::vector<std::string> Verdict(bool fire, std::string_view text) {
  // Callers compare the whole list, so a repeated or additional message fails as surely as a
  // missing one.
  return fire ? std::vector<std::string>{std::string(text)} : std::vector<std::string>{};
}

class SessionDriver {
 public:
  explicit SessionDriver(ByteReader& reader) : reader_(reader), session_(view_) {}

  void Step() {
    view_.Clear();
    // One byte modulo 12, so 250 gives 10. Four of the twelve values open a picture, and the
    // combined recognition has two.
    const int32_t command = reader_.InRange(0, 11);
    if (command <= 3) {
      // A mask may outlast the picture it was built from, so from here on it must not be compared
      // with an analysis of the new one. The erosion count can stay: it is read only while this
      // flag is set, and Dilate restarts it.
      maskOfCurrentPicture_ = false;
    }
    switch (command) {
      case 0:
      case 1:
        session_.SetPicture(RandomPicture(reader_));
        break;
      case 2:
        session_.SetPicture(Picture::Failed("not an image"));
        break;
      case 3: {
        // Takes fewer bytes than asked when the input ends, possibly none. Should the bytes
        // decode, the steps that follow treat the picture like any other.
        const std::span<const uint8_t> bytes = reader_.Take(reader_.InRange(0, 32));
        session_.SetPicture(DecodePictureBytes(bytes));
        break;
      }
      case 4:
        Dilate();
        break;
      case 5:
        Erode();
        break;
      case 6:
        ColorRecognition();
        break;
      case 7:
        EdgeDetect();
        break;
      case 8:
        ShapeRecognition();
        break;
      case 9:
      case 10:
        CombinedRecognition();
        break;
      case 11:
        Halves();
        break;
    }
    TARQUEL_FUZZ_CHECK(view_.waitDepth == 0, "every command ends its wait cursor");
    CheckSize();
  }

 private:
  bool HasPicture() const { return session_.image() != nullptr; }

  void CheckSize() const {
    const Picture* picture = session_.image();
    // Without a picture the session must report 200 x 200, also after a refused one has replaced a
    // good one.
    TARQUEL_FUZZ_CHECK(session_.width() == (picture ? picture->width() : 200) &&
                           session_.height() == (picture ? picture->height() : 200),
                       "the session's size is the picture's");
  }

  void Dilate() {
    session_.OnDilate();
    if (!HasPicture()) {
      TARQUEL_FUZZ_CHECK(OnlyNotice(view_, kNoImageText), "dilation without a picture");
      return;
    }
    const std::optional<PixelGrid> kept = Snapshot(session_.colorMask());
    // Points into kept, which must live as long as the pointer is used; null lets the check below
    // report a missing mask.
    const PixelGrid* mask = kept ? &*kept : nullptr;
    TARQUEL_FUZZ_CHECK(
        mask != nullptr && mask->width() == session_.width() && mask->height() == session_.height(),
        "dilation builds a mask of the picture's size");
    CheckBinaryGrid(*mask, "the dilated mask is 0/255");
    TARQUEL_FUZZ_CHECK(
        DrewOnceAtSize(view_, PreviewKind::kColorMask, mask->width(), mask->height()),
        "dilation draws the mask once");
    maskOfCurrentPicture_ = true;
    // Each dilation starts the count afresh, so dilate, erode, dilate, erode compares with the
    // analysis twice. This relies on the command building its mask from the picture, not from the
    // mask already there.
    erosionsOfMask_ = 0;
  }

  void Erode() {
    // Taken before the command, which changes the mask. Whether a mask exists decides what is
    // expected here, not whether a picture is open.
    const std::optional<PixelGrid> before = Snapshot(session_.colorMask());
    session_.OnErode();
    if (!before) {
      TARQUEL_FUZZ_CHECK(OnlyNotice(view_, kRunDilateFirstText), "erosion without a mask");
      TARQUEL_FUZZ_CHECK(session_.colorMask() == nullptr, "erosion builds no mask");
      return;
    }
    const std::optional<PixelGrid> kept = Snapshot(session_.colorMask());
    const PixelGrid* mask = kept ? &*kept : nullptr;
    TARQUEL_FUZZ_CHECK(mask->width() == before->width() && mask->height() == before->height(),
                       "erosion keeps the mask's size");
    for (std::size_t i = 0; i < mask->size(); ++i) {
      // An implication: 255 turning into 0 passes, 0 turning into 255 fails. Indexing both grids
      // alike rests on the size check above.
      TARQUEL_FUZZ_CHECK(mask->data()[i] != 255 || before->data()[i] == 255,
                         "erosion never creates a 255");
    }
    TARQUEL_FUZZ_CHECK(
        DrewOnceAtSize(view_, PreviewKind::kColorMask, mask->width(), mask->height()),
        "erosion draws the mask once");
    // Two dilations and one erosion of the current picture's mask are the colour half's
    // steps: the buttons' grid path and the scanner's byte path must give the same cells.
    if (maskOfCurrentPicture_ && ++erosionsOfMask_ == 1) {
      ByteImage analysed;
      (void)AnalyseFire(*session_.image(), &analysed, nullptr);
      TARQUEL_FUZZ_CHECK(SameCells(*mask, analysed),
                         "the buttons' mask equals the colour half's final mask");
    }
  }

  void ColorRecognition() {
    const std::optional<PixelGrid> before = Snapshot(session_.colorMask());
    session_.OnColorRecognition();
    TARQUEL_FUZZ_CHECK(SameGrid(before, session_.colorMask()), "colour recognition reads only");
    if (!before) {
      TARQUEL_FUZZ_CHECK(OnlyNotice(view_, kRunDilateFirstText), "colour without a mask");
      return;
    }
    const bool fire =
        MeasureFireRows(*before, before->width(), before->height()) > kFirePixelThreshold;
    TARQUEL_FUZZ_CHECK(view_.notices.empty() && view_.previews.empty() &&
                           view_.messages == Verdict(fire, kFireText),
                       "colour recognition shows its verdict and nothing else");
  }

  void EdgeDetect() {
    session_.OnEdgeDetect();
    if (!HasPicture()) {
      TARQUEL_FUZZ_CHECK(OnlyNotice(view_, kNoImageText), "edge detection without a picture");
      return;
    }
    const std::optional<PixelGrid> kept = Snapshot(session_.edgeMap());
    const PixelGrid* edges = kept ? &*kept : nullptr;
    TARQUEL_FUZZ_CHECK(edges != nullptr && edges->width() == session_.width() &&
                           edges->height() == session_.height(),
                       "edge detection builds a map of the picture's size");
    CheckBinaryGrid(*edges, "the edge map is 0/255");
    TARQUEL_FUZZ_CHECK(
        DrewOnceAtSize(view_, PreviewKind::kEdgeMap, edges->width(), edges->height()),
        "edge detection draws the map once");
    ByteImage analysed;
    (void)AnalyseFire(*session_.image(), nullptr, &analysed);
    TARQUEL_FUZZ_CHECK(SameCells(*edges, analysed),
                       "the button's edge map equals the shape half's edge map");
  }

  void ShapeRecognition() {
    const std::optional<PixelGrid> before = Snapshot(session_.edgeMap());
    session_.OnShapeRecognition();
    TARQUEL_FUZZ_CHECK(SameGrid(before, session_.edgeMap()), "shape recognition reads only");
    if (!before) {
      TARQUEL_FUZZ_CHECK(OnlyNotice(view_, kRunEdgeDetectFirstText), "shape without a map");
      return;
    }
    // Any non-zero answer of the test is a yes; the map alone decides, so no picture is asked for.
    const bool fire = TestFlameShape(*before, before->width(), before->height()) != 0;
    TARQUEL_FUZZ_CHECK(view_.notices.empty() && view_.previews.empty() &&
                           view_.messages == Verdict(fire, kFireText),
                       "shape recognition shows its verdict and nothing else");
  }

  void CombinedRecognition() {
    const std::optional<PixelGrid> maskBefore = Snapshot(session_.colorMask());
    const std::optional<PixelGrid> edgesBefore = Snapshot(session_.edgeMap());
    session_.OnCombinedRecognition();
    // Both grids are compared before the test for a picture, so the command must leave them alone
    // even when it can only give a notice.
    TARQUEL_FUZZ_CHECK(SameGrid(maskBefore, session_.colorMask()),
                       "the combined recognition leaves the colour mask untouched");
    TARQUEL_FUZZ_CHECK(SameGrid(edgesBefore, session_.edgeMap()),
                       "the combined recognition leaves the edge map untouched");
    TARQUEL_FUZZ_CHECK(view_.previews.empty(), "the combined recognition draws nothing");
    if (!HasPicture()) {
      TARQUEL_FUZZ_CHECK(OnlyNotice(view_, kNoImageText), "combined without a picture");
      return;
    }
    // The window's verdict and the scanner's are one code path; they must agree.
    const bool fire = AnalyseFire(*session_.image()).fire != 0;
    TARQUEL_FUZZ_CHECK(view_.notices.empty(), "the combined recognition shows no notice");
    TARQUEL_FUZZ_CHECK(view_.messages == Verdict(fire, kCombinedFireText),
                       "the combined verdict is shown exactly when both halves say yes");
  }

  // The two halves that the combined command runs, as the analysis offers them, on the
  // session's picture: each answers as AnalyseFire's halves do, and the session is left alone.
  void Halves() {
    if (!HasPicture()) {
      return;
    }
    const std::optional<PixelGrid> maskBefore = Snapshot(session_.colorMask());
    const std::optional<PixelGrid> edgesBefore = Snapshot(session_.edgeMap());
    const Picture& picture = *session_.image();
    // Both halves share one workspace, shape first, so the colour half runs on what the shape half
    // left there; leftovers must not change its verdict.
    AnalysisWorkspace workspace;
    const int32_t shape =
        RunShapeHalf(picture, picture.width(), picture.height(), workspace).Verdict();
    const int32_t color =
        RunColorHalf(picture, picture.width(), picture.height(), workspace).Verdict();
    // Called without that workspace, as the independent answer to compare with.
    const FireAnalysis whole = AnalyseFire(picture);
    TARQUEL_FUZZ_CHECK(shape == whole.shape && color == whole.color,
                       "each half answers as the whole analysis's half");
    TARQUEL_FUZZ_CHECK(
        SameGrid(maskBefore, session_.colorMask()) && SameGrid(edgesBefore, session_.edgeMap()),
        "the halves leave the session's grids alone");
    TARQUEL_FUZZ_CHECK(view_.previews.empty() && view_.messages.empty(),
                       "the halves draw and say nothing");
  }

  ByteReader& reader_;
  // Whether the session's mask was built from the picture now open, and how often it has
  // been eroded since.
  bool maskOfCurrentPicture_ = false;
  int erosionsOfMask_ = 0;
  // Declared before the session, which is constructed with it: members are built in this order and
  // destroyed in reverse.
  CheckingView view_;
  AnalysisSession session_;
};

}  // namespace

int FuzzSessionInput(const uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  SessionDriver driver(reader);
  // Each step takes at least one byte, so short inputs end before the cap. A last step that runs
  // out midway completes with zeros, and an empty input runs no step.
  for (int step = 0; step < kMostSteps && !reader.empty(); ++step) {
    driver.Step();
  }
  return 0;
}

}  // namespace tarquel::fuzz
