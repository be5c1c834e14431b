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
      // A 100 x 100 grid takes 40000 bytes, the edge detector's histogram about 24000.
      testing::AllocationLimit limit(16384);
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
  const PixelGrid before = *session.colorMask();
  view.Clear();
  {
    testing::AllocationLimit limit(40000);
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

}  // namespace
}  // namespace tarquel
