// The simulated USSD service: dials, answers and cancels through the network behind it
// (radio.h; the simulated network's scripted menu is in sim_radio.h). Each command resets
// the ussd row (a new, larger Id) and, after the network's latency, writes the outcome
// into it (codes in tools/common/sim_model.h).
#ifndef NUV_TOOLS_SIMD_SERVICES_USSD_SERVICE_H
#define NUV_TOOLS_SIMD_SERVICES_USSD_SERVICE_H

#include <cstdint>
#include <string>

#include "nuv_ussd.h"

#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/plumbing/sockets.h"

namespace simd {

class UssdService {
 public:
  UssdService(const Settings& settings, Scheduler& scheduler)
      : scheduler_(scheduler) {
    (void)settings;
  }

  bool start();
  void on_datagram(const Datagram& datagram);

  // Dials, answers and cancels through `port` (called before start()).
  void attach(RadioPort* port) { port_ = port; }
  // The network's answer that came after the request (stored in the ussd row).
  void on_answer(const RadioUssd& answer);

 private:
  struct Outcome {
    int32_t result = 0;
    int32_t error = 0;
    int32_t action = 0;
    std::string text;
  };
  void handle(const Datagram& datagram);
  static Outcome outcome_of(const RadioUssd& answer);
  static UssdRecord record_of(const Outcome& outcome);
  // The network's answer to a request; one that could not be made fails the request.
  void ask(const char* what, const std::string& text, uint32_t code);
  void respond(const char* what, Outcome outcome);

  Scheduler& scheduler_;
  RadioPort* port_ = nullptr;
};

}  // namespace simd

#endif
