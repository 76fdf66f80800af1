#include "common/clock.h"

#include <ctime>
#include <unistd.h>

namespace nuv {

namespace {

class SystemClock final : public Clock {
 public:
  void sleep_for(Duration d) noexcept override {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    if (seconds.count() > 0) ::sleep(static_cast<unsigned>(seconds.count()));
    const auto rest = d - seconds;
    if (rest.count() <= 0) return;
    const timespec pause{0, static_cast<long>(rest.count()) * 1000L};
    (void)::nanosleep(&pause, nullptr);
  }
  Duration now() noexcept override {
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

}  // namespace

Clock& clock() noexcept { return *g_clock.load(); }

namespace testing {

Clock* set_clock(Clock* c) noexcept {
  return g_clock.exchange(c != nullptr ? c : &g_system_clock);
}

void ManualClock::sleep_for(Duration d) noexcept {
  now_us_.fetch_add(d.count());
  sleeps_.fetch_add(1);
  if (SleepHook hook = on_sleep_.load()) hook(d);
}

}  // namespace testing

}  // namespace nuv
