// The system clock: its reading is monotonic microseconds, its waits take the time asked.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "common/clock.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A wait of 30 ms reads as at least 30 ms and well below 30 s (a reading in milliseconds
// or nanoseconds would be off by a factor of 1000 either way), and the clock agrees with
// CLOCK_MONOTONIC.
TEST(ClockTest, SystemClockReadsMonotonicMicroseconds) {
  nuv::Clock& c = nuv::clock();
  timespec before{};
  ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &before), 0);
  const microseconds start = c.now();
  c.sleep_for(milliseconds(30));
  const microseconds waited = c.now() - start;
  timespec after{};
  ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &after), 0);
  EXPECT_GE(waited, milliseconds(30));
  EXPECT_LT(waited, milliseconds(10000));  // a bound for a loaded machine only
  const microseconds monotonic_before(before.tv_sec * 1000000LL + before.tv_nsec / 1000);
  const microseconds monotonic_after(after.tv_sec * 1000000LL + after.tv_nsec / 1000);
  EXPECT_GE(start, monotonic_before);
  EXPECT_LE(start + waited, monotonic_after);
}

// Readings never go back.
TEST(ClockTest, SystemClockNeverGoesBack) {
  nuv::Clock& c = nuv::clock();
  microseconds last = c.now();
  for (int i = 0; i < 10000; ++i) {
    microseconds now = c.now();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
