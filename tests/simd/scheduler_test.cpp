// The simulator's scheduled work: work added while the due work runs waits for the next
// turn, so a task that comes back in slices lets the sockets be read between two.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tools/simd/plumbing/scheduler.h"

namespace {

TEST(Scheduler, WorkAddedWhileRunningWaitsForTheNextTurnAndExceptionsStayInside) {
  simd::Scheduler s;
  std::vector<int> ran;
  s.after(0, [&] {
    ran.push_back(1);
    s.after(0, [&] { ran.push_back(3); });
  });
  s.after(0, [&] { throw std::runtime_error("boom"); });
  s.after(0, [&] { throw 7; });
  s.after(0, [&] { ran.push_back(2); });
  s.after(60000, [&] { ran.push_back(9); });
  s.run_due();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(s.next_timeout_ms(), 0);
  s.run_due();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_GT(s.next_timeout_ms(), 0);
}

// Due times are read on the scheduler's clock: work due later runs once the clock has
// moved that far, however little real time passed.
TEST(Scheduler, WorkIsDueByItsClock) {
  simd::TestClock clock;
  simd::Scheduler s(clock);
  std::vector<int> ran;
  s.after(200, [&] { ran.push_back(200); });
  s.after(30000, [&] { ran.push_back(30000); });
  s.run_due();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(s.next_timeout_ms(), 201);
  clock.advance(200);
  s.run_due();
  EXPECT_EQ(ran, (std::vector<int>{200}));
  clock.advance(29800);
  EXPECT_EQ(s.next_timeout_ms(), 0);
  s.run_due();
  EXPECT_EQ(ran, (std::vector<int>{200, 30000}));
  EXPECT_TRUE(s.empty());
}

}  // namespace
