#include "common/clock.h"

#include <ctime>
#include <unistd.h>

namespace nuv {

namespace {

void sleep_on_system(Clock&, Clock::Duration d) noexcept {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  if (seconds.count() > 0) ::sleep(static_cast<unsigned>(seconds.count()));
  const auto rest = d - seconds;
  if (rest.count() <= 0) return;
  // The rest is below one second, which keeps tv_nsec in range: a 2.5 s wait sleeps 2 s, then
  // 500000 us become 500000000 ns.
  const timespec pause{0, static_cast<long>(rest.count()) * 1000L};
  (void)::nanosleep(&pause, nullptr);
}

// CLOCK_MONOTONIC straight from libc rather than std::chrono::steady_clock::now(), which
// is a function of libstdc++: the library uses nothing of the C++ runtime, so that a
// device without C++ programs needs no libstdc++ for it.
Clock::Duration read_system(Clock&) noexcept {
  timespec t{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &t);
  return Clock::Duration(static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_nsec / 1000);
}

Clock g_system_clock(sleep_on_system, read_system);
std::atomic<Clock*> g_clock{&g_system_clock};

}  // namespace

Clock& clock() noexcept { return *g_clock.load(); }

namespace testing {

Clock* set_clock(Clock* c) noexcept {
  return g_clock.exchange(c != nullptr ? c : &g_system_clock);
}

void ManualClock::sleep_manually(Clock& self, Duration d) noexcept {
  auto& c = static_cast<ManualClock&>(self);
  c.now_us_.fetch_add(d.count());
  c.sleeps_.fetch_add(1);
  // Runs last, so a hook that reads this clock already sees the wait as elapsed and counted.
  if (SleepHook hook = c.on_sleep_.load()) hook(d);
}

Clock::Duration ManualClock::read_manually(Clock& self) noexcept {
  return Duration(static_cast<ManualClock&>(self).now_us_.load());
}

}  // namespace testing

}  // namespace nuv
