// Every command of the session that runs out of memory ends with the out-of-memory notice and
// throws nothing to the window.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/AnalysisSession.h"
#include "tests/session/TestPictures.h"
#include "tests/support/AllocationLimit.h"

namespace tarquel {
namespace {

using Command = void (AnalysisSession::*)();

// Less than two rows of the flame's 100 pixels, more than any box of the recorder.
constexpr std::size_t kBelowTwoRows = 128;

TEST(SessionOutOfMemory, EveryCommandThatAllocatesShowsTheNotice) {
  struct Case {
    const char* name;
    Command command;
    bool allocates;  // the two recognitions of the kept grids need no working memory
  };
  const Case cases[] = {
      {"膨胀", &AnalysisSession::OnDilate, true},
      {"腐蚀", &AnalysisSession::OnErode, true},
      {"颜色识别", &AnalysisSession::OnColorRecognition, false},
      {"边缘检测", &AnalysisSession::OnEdgeDetect, true},
      {"形状识别", &AnalysisSession::OnShapeRecognition, false},
      {"综合识别", &AnalysisSession::OnCombinedRecognition, true},
  };
  for (const Case& c : cases) {
    testing::RecorderView view;
    AnalysisSession session(view);
    session.SetPicture(testing::Flame());
    session.OnDilate();
    session.OnEdgeDetect();
    view.Clear();
    {
      // The grids are kept from the clicks above, so what the commands that allocate ask for
      // at the least is the morphology's two saved rows of the 100-pixel picture (200 bytes);
      // the others ask only for the few bytes of the recorder's boxes.
      testing::AllocationLimit limit(kBelowTwoRows);
      EXPECT_NO_THROW((session.*c.command)()) << c.name;
      EXPECT_EQ(limit.refused() > 0, c.allocates) << c.name;
    }
    if (c.allocates) {
      EXPECT_EQ(view.notices, std::vector<std::string>{std::string(kOutOfMemoryText)}) << c.name;
      EXPECT_TRUE(view.messages.empty()) << c.name;
    } else {
      EXPECT_TRUE(view.notices.empty()) << c.name;
      EXPECT_EQ(view.messages, std::vector<std::string>{std::string(kFireText)}) << c.name;
    }
  }
}

TEST(SessionOutOfMemory, ErosionThatRunsOutLeavesTheMaskAsItWas) {
  testing::RecorderView view;
  AnalysisSession session(view);
  session.SetPicture(testing::Flame());
  session.OnDilate();
  const ByteImage before = *session.colorMask();
  view.Clear();
  {
    testing::AllocationLimit limit(kBelowTwoRows);
    session.OnErode();
  }
  EXPECT_EQ(view.notices, std::vector<std::string>{std::string(kOutOfMemoryText)});
  EXPECT_TRUE(view.previews.empty());
  ASSERT_NE(session.colorMask(), nullptr);
  EXPECT_EQ(*session.colorMask(), before);
  // With memory back, the same command erodes.
  view.Clear();
  session.OnErode();
  EXPECT_TRUE(view.notices.empty());
  EXPECT_FALSE(*session.colorMask() == before);
}

// "膨胀" and "边缘检测" rebuild their grid in its own memory; one that runs out halfway keeps
// no half-built grid, and the next click with memory builds it whole.
TEST(SessionOutOfMemory, RebuildThatRunsOutLeavesNoGrid) {
  struct Case {
    const char* name;
    Command command;
    const ByteImage* (AnalysisSession::*grid)() const;
  };
  const Case cases[] = {
      {"膨胀", &AnalysisSession::OnDilate, &AnalysisSession::colorMask},
      {"边缘检测", &AnalysisSession::OnEdgeDetect, &AnalysisSession::edgeMap},
  };
  for (const Case& c : cases) {
    testing::RecorderView view;
    AnalysisSession session(view);
    session.SetPicture(testing::Flame());
    (session.*c.command)();
    const ByteImage built = *(session.*c.grid)();
    view.Clear();  // the recorder's boxes keep their room, so it asks for none under the limit
    {
      testing::AllocationLimit limit(kBelowTwoRows);
      (session.*c.command)();
    }
    EXPECT_EQ(view.notices, std::vector<std::string>{std::string(kOutOfMemoryText)}) << c.name;
    EXPECT_EQ((session.*c.grid)(), nullptr) << c.name;
    view.Clear();
    (session.*c.command)();
    EXPECT_TRUE(view.notices.empty()) << c.name;
    ASSERT_NE((session.*c.grid)(), nullptr) << c.name;
    EXPECT_TRUE(*(session.*c.grid)() == built) << c.name;
  }
}

// On a picture of four bands the erosion works on copies of the bands' rows and writes the
// mask only when every band has eroded its copy: a band that cannot save its rows leaves the
// whole mask as it was.
TEST(SessionOutOfMemory, ErosionOnBandsThatRunsOutLeavesTheMaskAsItWas) {
  constexpr int32_t kSide = 1024;
  testing::RecorderView view;
  AnalysisSession session(view);
  session.SetThreads(4);
  session.SetPicture(testing::MakePicture(kSide, kSide, [](int32_t x, int32_t y) {
    return (x / 7 + y / 5) % 3 == 0 ? testing::kFire : testing::kBlack;
  }));
  session.OnDilate();
  const ByteImage before = *session.colorMask();
  view.Clear();
  {
    // Less than the two rows each band's erosion keeps aside.
    testing::AllocationLimit limit(2 * kSide);
    session.OnErode();
    EXPECT_GT(limit.refused(), 0u);
  }
  EXPECT_EQ(view.notices, std::vector<std::string>{std::string(kOutOfMemoryText)});
  ASSERT_NE(session.colorMask(), nullptr);
  EXPECT_TRUE(*session.colorMask() == before);
  view.Clear();
  session.OnErode();
  EXPECT_TRUE(view.notices.empty());
  EXPECT_FALSE(*session.colorMask() == before);
}

}  // namespace
}  // namespace tarquel
