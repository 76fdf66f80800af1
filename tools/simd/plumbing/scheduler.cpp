#include "tools/simd/plumbing/scheduler.h"

#include <exception>
#include <utility>

#include "tools/simd/plumbing/log.h"

namespace simd {

void Scheduler::after(int delay_ms, std::function<void()> work) {
  if (delay_ms < 0) delay_ms = 0;
  queue_.emplace(clock_.steady() + std::chrono::milliseconds(delay_ms), std::move(work));
}

int Scheduler::next_timeout_ms() const {
  if (queue_.empty()) return -1;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(queue_.begin()->first -
                                                                    clock_.steady());
  if (wait.count() <= 0) return 0;
  // Round up, so that the loop does not wake a little early and spin.
  return static_cast<int>(wait.count()) + 1;
}

void Scheduler::run_due(int budget_ms) {
  // Work added meanwhile, even with delay 0, waits for the next turn: a task that comes
  // back in slices lets the sockets be read between two.
  using Real = std::chrono::steady_clock;
  const Clock::Steady now = clock_.steady();
  const Real::time_point end = budget_ms < 0 ? Real::time_point::max()
                                             : Real::now() + std::chrono::milliseconds(budget_ms);
  for (bool first_one = true;; first_one = false) {
    auto first = queue_.begin();
    if (first == queue_.end() || first->first > now) return;
    if (!first_one && Real::now() >= end) return;
    std::function<void()> work = std::move(first->second);
    queue_.erase(first);
    try {
      work();
    } catch (const std::exception& e) {
      say("scheduled work dropped: %s", e.what());
    } catch (...) {
      say("scheduled work dropped: unknown exception");
    }
  }
}

}  // namespace simd
