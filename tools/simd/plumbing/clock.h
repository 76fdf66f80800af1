// The one clock of the service program: the scheduler's waits, the due times of what is
// kept across a restart, and the time stamps the network puts on what it delivers all
// read it, so that a test can run them on a clock of its own instead of waiting.
#ifndef NUV_TOOLS_SIMD_PLUMBING_CLOCK_H
#define NUV_TOOLS_SIMD_PLUMBING_CLOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace simd {

class Clock {
 public:
  using Steady = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // For waits: never goes back.
  virtual Steady steady() const = 0;
  // Wall-clock milliseconds since 1970 (due times kept in files, time stamps).
  virtual int64_t wall_ms() const = 0;

  // The real clocks of the system; thread-safe.
  static Clock& system();
};

// A clock that moves only when told: thread-safe.
class TestClock final : public Clock {
 public:
  explicit TestClock(int64_t wall_ms = 1798761600000)  // 2027-01-01T00:00:00Z
      : wall_ms_(wall_ms) {}
  Steady steady() const override { return Steady(std::chrono::milliseconds(offset_ms_.load())); }
  int64_t wall_ms() const override { return wall_ms_ + offset_ms_.load(); }
  void advance(int64_t ms) { offset_ms_ += ms; }

 private:
  const int64_t wall_ms_;
  std::atomic<int64_t> offset_ms_{0};
};

}  // namespace simd

#endif
