// The simulated PBM service: the device's own phonebook (500 entries) and a SIM
// phonebook with the limits of a small SIM card, in pbm.db through the library's
// phonebook store; the write and delete flags moved to 2 or 3.
#ifndef NUV_TOOLS_SIMD_SERVICES_PBM_SERVICE_H
#define NUV_TOOLS_SIMD_SERVICES_PBM_SERVICE_H

#include <cstdint>
#include <functional>

#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/plumbing/sockets.h"
#include "tools/simd/services/wire.h"

namespace simd {

class PbmService {
 public:
  PbmService(const Settings& settings, Scheduler& scheduler)
      : settings_(settings), scheduler_(scheduler) {}

  // Creates the tables and writes the SIM limits, the own number and readiness.
  bool start();
  void stop();
  void on_datagram(const Datagram& datagram);

  // Runs the SIM phonebook on `port`; called before start(), which
  // then leaves the service not ready unless the radio is: it is ready while the radio
  // is, once started (`started`: at once, else after the start command). Each time the
  // radio becomes ready the SIM's phonebook is read into pbm.db again.
  void attach(RadioPort* port, bool started) {
    port_ = port;
    started_ = started;
    // The simulated network is there from the start; a modem tells when it is.
    radio_up_ = port_ != nullptr && port_->ready();
  }
  void radio_ready(bool ready);

 private:
  void handle(const Datagram& datagram);
  // Runs `work` after the network's latency; an exception in it is logged and answered
  // with 3 in `flag`.
  void later(const char* flag, std::function<void()> work);
  void write(PbmRecord entry);
  void erase(const wire::PbmDelete& request);
  void erase_stored(const wire::PbmDelete& request);
  bool check(PbmRecord& entry, std::string& why);
  void set_ready(bool ready);

  const Settings& settings_;
  Scheduler& scheduler_;
  bool ready_ = false;
  // The radio's side: true when it took the datagram (a command while the radio is away).
  bool on_radio_datagram(const Datagram& d);
  // Reads the SIM's phonebook (a modem's own memory) into pbm.db's SIM store, then calls
  // `then` on the services' thread; at once when the SIM phonebook is pbm.db's own.
  void load_from_radio(std::function<void()> then);
  void store_contacts(bool own, const std::string& number, bool read, const std::string& why,
                      const std::vector<RadioContact>& contacts);
  // `then` gets whether the SIM took the entry (or needs none apart).
  void write_on_radio(const PbmRecord& entry, std::function<void(bool)> then);
  // `then` gets false (the flag answered with 3) when the modem did not delete them all.
  void erase_on_radio(const wire::PbmDelete& request, std::function<void(bool)> then);
  RadioPort* port_ = nullptr;
  bool radio_up_ = false;
  bool radio_away_ = false;  // a command handled while the radio is away (the device's store)
  bool started_ = true;
};

}  // namespace simd

#endif
