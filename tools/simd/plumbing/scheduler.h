// Work that the simulated services do later: the outcome of a command after the network's
// latency, a message that comes back, a status report that follows. Run by the poll loop
// of the simulator's one thread.
#ifndef NUV_TOOLS_SIMD_PLUMBING_SCHEDULER_H
#define NUV_TOOLS_SIMD_PLUMBING_SCHEDULER_H

#include <chrono>
#include <functional>
#include <map>

#include "tools/simd/plumbing/clock.h"

namespace simd {

class Scheduler {
 public:
  // Due times are read on `clock`; a turn's budget (run_due) is real time.
  explicit Scheduler(Clock& clock = Clock::system()) : clock_(clock) {}

  Clock& clock() const { return clock_; }

  // Runs `work` once, `delay_ms` from now (0: at the next turn of the loop). Work with
  // the same due time runs in the order it was added.
  void after(int delay_ms, std::function<void()> work);

  // Milliseconds until the next work is due (0 when some is due), -1 when none waits.
  int next_timeout_ms() const;

  // Runs the work that was due when it was called, in order; work that it adds, even
  // with delay 0, runs at a later call. With a budget, it returns once `budget_ms` have
  // passed (after one work at least), leaving the rest due.
  void run_due(int budget_ms = -1);

  bool empty() const { return queue_.empty(); }
  size_t size() const { return queue_.size(); }

 private:
  Clock& clock_;
  std::multimap<Clock::Steady, std::function<void()>> queue_;
};

}  // namespace simd

#endif
