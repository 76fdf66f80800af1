/*
 * Provides the system's real steady and wall clocks behind the Clock interface.
 */
#include "tools/simd/plumbing/clock.h"

namespace simd {
namespace {

class SystemClock final : public Clock {
 public:
  Steady steady() const override { return std::chrono::steady_clock::now(); }
  int64_t wall_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock& Clock::system() {
  // Built on the first call; C++ guarantees one initialization even when threads race.
  static SystemClock clock;
  return clock;
}

}  // namespace simd
