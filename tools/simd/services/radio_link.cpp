/*
 * Forwards each radio event to its service inside a try block, so an exception becomes a log line
 * and, for parts and reports, a false return. Readiness takes two steps: one callback queries the
 * SIM through the port, and a second updates the settings and tells the services.
 */
#include "tools/simd/services/radio_link.h"

#include <memory>

#include "tools/simd/plumbing/log.h"
#include "tools/simd/services/pbm_service.h"
#include "tools/simd/services/ussd_service.h"
#include "tools/simd/services/wms_service.h"

namespace simd {

bool RadioLink::on_part(const RadioPart& part) {
  try {
    return wms_.receive_part(part);
  } catch (...) {
    say("network: a received part was not stored: %s", exception_text().c_str());
    return false;
  }
}

bool RadioLink::on_report(const RadioReport& report) {
  try {
    return wms_.receive_report(report);
  } catch (...) {
    say("network: a status report was not stored: %s", exception_text().c_str());
    return false;
  }
}

void RadioLink::on_parts_done(size_t stored) {
  try {
    wms_.parts_done(stored);
  } catch (...) {
    say("network: %s", exception_text().c_str());
  }
}

void RadioLink::on_ussd(const RadioUssd& answer) {
  try {
    // Without a USSD service the answer is dropped and nothing is logged.
    if (ussd_ != nullptr) ussd_->on_answer(answer);
  } catch (...) {
    say("network: a USSD answer was not stored: %s", exception_text().c_str());
  }
}

void RadioLink::on_ready(bool ready) {
  say("modem: %s", ready ? "ready" : "not ready");
  // The SIM's capacities, where the modem tells them, replace the options'.
  struct Capacities {
    bool sms = false, contacts = false;
    int used = 0, size = 0, capacity = 0;
  };
  // Held by both lambdas, so what the first writes lives until the second has read it.
  auto told = std::make_shared<Capacities>();
  port_.run(
      [told, ready](Radio& radio) {
        // When not ready, both flags stay false: the settings keep their last capacities, but the
        // services are still told.
        if (!ready) return;
        told->sms = radio.sim_sms_status(told->used, told->size);
        told->contacts = radio.contacts_capacity(told->capacity);
      },
      [this, told, ready] {
        try {
          // Set before the radio_ready calls, so settings read there already hold the SIM's
          // capacities.
          if (told->sms) settings_.sim_sms_capacity = told->size;
          if (told->contacts) settings_.pbm_sim_capacity = told->capacity;
          wms_.radio_ready(ready);
          if (pbm_ != nullptr) pbm_->radio_ready(ready);
        } catch (...) {
          say("modem: %s", exception_text().c_str());
        }
      });
}

}  // namespace simd
