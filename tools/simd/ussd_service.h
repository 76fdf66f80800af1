// The simulated USSD service and the network's small scripted menu behind it:
//   *100#   balance, answered at once (the dialogue ends)
//   *#100#  the device's own number, answered at once
//   *123#   a menu that waits for an answer: 1 balance, 2 data bundles (a second menu:
//           1 or 2 buys a bundle), 3 own number; any other answer repeats the menu
//   cancel  ends an open dialogue
// Each command resets the ussd row (a new, larger Id) and, after the network's latency,
// writes the outcome into it (codes in tools/common/sim_model.h).
#ifndef NUV_TOOLS_SIMD_USSD_SERVICE_H
#define NUV_TOOLS_SIMD_USSD_SERVICE_H

#include <cstdint>
#include <string>

#include "tools/simd/network.h"
#include "tools/simd/radio.h"
#include "tools/simd/scheduler.h"
#include "tools/simd/sockets.h"

namespace simd {

class UssdService {
 public:
  UssdService(const Settings& settings, Scheduler& scheduler)
      : settings_(settings), scheduler_(scheduler) {}

  bool start();
  void on_datagram(const Datagram& datagram);

  // Dials, answers and cancels through `radio` instead of the scripted menu.
  void attach(Radio* radio) { radio_ = radio; }
  // The network's answer that came after the request (stored in the ussd row).
  void on_answer(const RadioUssd& answer);

 private:
  enum class Menu { kNone, kMain, kData };
  struct Outcome {
    int32_t result = 0;
    int32_t error = 0;
    int32_t action = 0;
    std::string text;
  };
  void handle(const Datagram& datagram);
  bool on_radio_datagram(const Datagram& datagram);
  static Outcome outcome_of(const RadioUssd& answer);
  Outcome originate(const std::string& code);
  Outcome answer(const std::string& text);
  Outcome cancel();
  void respond(const char* what, Outcome outcome);

  const Settings& settings_;
  Scheduler& scheduler_;
  Menu menu_ = Menu::kNone;
  Radio* radio_ = nullptr;
};

}  // namespace simd

#endif
