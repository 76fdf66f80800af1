// The simulated PBM service: the device's own phonebook (500 entries) and a SIM
// phonebook with the limits of a small SIM card, in pbm.db through the library's
// phonebook store; the write and delete flags moved to 2 or 3.
#ifndef NUV_TOOLS_SIMD_PBM_SERVICE_H
#define NUV_TOOLS_SIMD_PBM_SERVICE_H

#include <cstdint>
#include <functional>

#include "tools/simd/network.h"
#include "tools/simd/radio.h"
#include "tools/simd/scheduler.h"
#include "tools/simd/sockets.h"
#include "tools/simd/wire.h"

namespace simd {

class PbmService {
 public:
  PbmService(const Settings& settings, Scheduler& scheduler)
      : settings_(settings), scheduler_(scheduler), sim_capacity_(settings.pbm_sim_capacity) {}

  // Creates the tables and writes the SIM limits, the own number and readiness.
  bool start();
  void stop();
  void on_datagram(const Datagram& datagram);

  // Runs the SIM phonebook on `radio` (pbm_modem.cpp); called before start(). The service
  // is ready only while the radio is; each time it becomes ready the SIM's phonebook is
  // read into pbm.db again.
  void attach(Radio* radio) {
    radio_ = radio;
    radio_up_ = radio == nullptr || radio->ready();
  }
  void radio_ready(bool ready);

 private:
  void handle(const Datagram& datagram);
  // Runs `work` after the network's latency; an exception in it is logged and answered
  // with 3 in `flag`.
  void later(const char* flag, std::function<void()> work);
  void write(wire::PbmEntry entry);
  void erase(const wire::PbmDelete& request);
  bool check(wire::PbmEntry& entry, std::string& why);
  void set_ready(bool ready);

  const Settings& settings_;
  Scheduler& scheduler_;
  bool ready_ = false;
  // The modem's side (pbm_modem.cpp).
  void load_from_radio();
  bool write_on_radio(const wire::PbmEntry& entry);
  bool erase_on_radio(const wire::PbmDelete& request);
  Radio* radio_ = nullptr;
  bool radio_up_ = true;
  int sim_capacity_;
};

}  // namespace simd

#endif
