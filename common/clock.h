// Time as the library sees it: one seam for every wait and every reading of the time,
// as one environment object stands for the operating system's calls. The library sleeps
// only through clock(): the busy rule's one second before its retry, the readiness
// wait's seconds, the bounded retries of the Vorn count; and SQLite's own busy handler
// sleeps through it wherever a test's file system hands its xSleep on. A test installs
// another clock (testing::ManualClock) to count the waits instead of spending them.
#ifndef NUVWMS_COMMON_CLOCK_H
#define NUVWMS_COMMON_CLOCK_H

#include <atomic>
#include <chrono>

namespace nuv {

// The two operations of a clock, as a pair of functions rather than virtual ones: the
// library is built without RTTI and its tests with it, and a clock crosses between them.
class Clock {
 public:
  using Duration = std::chrono::microseconds;
  using SleepFn = void (*)(Clock& self, Duration d) noexcept;
  using NowFn = Duration (*)(Clock& self) noexcept;
  constexpr Clock(SleepFn sleep_fn, NowFn now_fn) noexcept : sleep_(sleep_fn), now_(now_fn) {}
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  // Waits for `d` (the system clock: whole seconds through sleep(3), a rest below a
  // second through nanosleep(2); a signal may end a wait early).
  void sleep_for(Duration d) noexcept { sleep_(*this, d); }
  // A monotonic reading, from an arbitrary start.
  Duration now() noexcept { return now_(*this); }

 private:
  SleepFn sleep_;
  NowFn now_;
};

// The clock in force: the system's unless a test installed another.
Clock& clock() noexcept;

namespace testing {

// Test hook, not exported: makes `c` the library's clock (null: the system's) and
// answers the one it replaces.
Clock* set_clock(Clock* c) noexcept;

// A clock that spends no time: each sleep_for() advances its now() by the time asked,
// counts the wait and calls on_sleep when one is set (a test that lets a service
// become ready during a wait).
class ManualClock : public Clock {
 public:
  using SleepHook = void (*)(Duration d);
  explicit ManualClock(SleepHook on_sleep = nullptr) noexcept
      : Clock(sleep_manually, read_manually), on_sleep_(on_sleep) {}
  void set_on_sleep(SleepHook on_sleep) noexcept { on_sleep_.store(on_sleep); }
  unsigned sleeps() const noexcept { return sleeps_.load(); }  // sleep_for() calls
  void reset() noexcept { sleeps_.store(0); }

 private:
  static void sleep_manually(Clock& self, Duration d) noexcept;
  static Duration read_manually(Clock& self) noexcept;
  std::atomic<SleepHook> on_sleep_;
  std::atomic<long long> now_us_{0};
  std::atomic<unsigned> sleeps_{0};
};

// Installs a clock for a scope and puts the one it replaced back after it.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) noexcept : previous_(set_clock(&c)) {}
  ~ScopedClock() { set_clock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace testing

}  // namespace nuv

#endif
