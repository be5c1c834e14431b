// The window's commands on a system that gives no thread, or fewer than asked: every band runs
// on the threads there are, the commands throw nothing to the window, and every grid, count,
// measure and verdict is the one of a session of one thread.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "edge/Schedule.h"
#include "session/AnalysisSession.h"
#include "tests/session/TestPictures.h"
#include "tests/support/ThreadStarts.h"

namespace tarquel {
namespace {

using Command = void (AnalysisSession::*)();

// The flame of testing::Flame stretched to 1500 x 1420, its base on the fifth row from the
// bottom as the shape test wants it: large enough for four bands.
constexpr int32_t kWidth = 1500;
constexpr int32_t kHeight = 1420;

Picture LargeFlame() {
  return testing::MakePicture(kWidth, kHeight, [](int32_t x, int32_t y) {
    return testing::InFlame(x * 100 / kWidth, y * 99 / kHeight) ? testing::kFire : testing::kBlack;
  });
}

struct Outcome {
  std::vector<std::string> notices;
  std::vector<std::string> messages;
  std::vector<CommandReport> reports;
  std::vector<uint8_t> mask;
  std::vector<uint8_t> edges;
};

// Every command, in the order a user clicks them, on a session of `threads` threads.
Outcome RunEveryCommand(int32_t threads) {
  testing::RecorderView view;
  AnalysisSession session(view);
  session.SetThreads(threads);
  session.SetPicture(LargeFlame());
  const Command commands[] = {
      &AnalysisSession::OnDilate,           &AnalysisSession::OnErode,
      &AnalysisSession::OnColorRecognition, &AnalysisSession::OnEdgeDetect,
      &AnalysisSession::OnShapeRecognition, &AnalysisSession::OnCombinedRecognition};
  for (const Command command : commands) {
    EXPECT_NO_THROW((session.*command)());
  }
  Outcome outcome{view.notices, view.messages, view.reports, {}, {}};
  if (session.colorMask() != nullptr) {
    outcome.mask = session.colorMask()->bytes;
  }
  if (session.edgeMap() != nullptr) {
    outcome.edges = session.edgeMap()->bytes;
  }
  return outcome;
}

TEST(NoThreads, EveryCommandGivesTheGridsAndVerdictsOfOneThread) {
  ASSERT_EQ(EdgeBandsFor(8, kWidth, kHeight), 4);
  const Outcome expected = RunEveryCommand(1);
  ASSERT_EQ(expected.reports.size(), 6u);
  ASSERT_EQ(expected.messages.size(), 3u) << "the flame passes both halves and the combination";
  ASSERT_EQ(expected.edges.size(), static_cast<std::size_t>(kWidth) * kHeight);
  for (const std::size_t allowed : {0u, 1u, 2u}) {
    SCOPED_TRACE(std::to_string(allowed) + " thread starts allowed");
    const testing::ThreadStartFailure failure(allowed);
    const Outcome got = RunEveryCommand(8);
    EXPECT_GT(failure.refused(), 0u) << "the commands asked for no thread";
    EXPECT_TRUE(got.notices.empty());
    EXPECT_EQ(got.messages, expected.messages);
    EXPECT_TRUE(got.mask == expected.mask) << "colour mask";
    EXPECT_TRUE(got.edges == expected.edges) << "edge map";
    ASSERT_EQ(got.reports.size(), expected.reports.size());
    for (std::size_t i = 0; i < got.reports.size(); ++i) {
      const CommandReport& a = got.reports[i];
      const CommandReport& b = expected.reports[i];
      EXPECT_EQ(a.outcome, b.outcome) << "command " << i;
      EXPECT_EQ(a.markedCells, b.markedCells) << "command " << i;
      EXPECT_EQ(a.ruleCells, b.ruleCells) << "command " << i;
      EXPECT_EQ(a.colorMeasure, b.colorMeasure) << "command " << i;
      EXPECT_EQ(a.shape, b.shape) << "command " << i;
      EXPECT_EQ(a.fire, b.fire) << "command " << i;
    }
  }
}

}  // namespace
}  // namespace tarquel
