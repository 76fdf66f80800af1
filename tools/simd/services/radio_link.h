// What the radio hands up, passed to the services: received parts and status reports to
// the WMS service, USSD answers to the USSD service, readiness to WMS and PBM. Nothing
// that comes from the network ends the program: a failure is logged and the network
// keeps what was not taken. It runs on the services' thread (behind the radio thread's
// shim) and reaches the radio only through its port.
#ifndef NUV_TOOLS_SIMD_SERVICES_RADIO_LINK_H
#define NUV_TOOLS_SIMD_SERVICES_RADIO_LINK_H

#include <cstddef>

#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"

namespace simd {

class PbmService;
class UssdService;
class WmsService;

class RadioLink final : public RadioEvents {
 public:
  // `pbm` and `ussd` may be null (a test of the WMS service alone). The SIM's capacities,
  // where the radio tells them, replace the settings' when it becomes ready.
  RadioLink(WmsService& wms, PbmService* pbm, UssdService* ussd, Settings& settings, RadioPort& port)
      : wms_(wms), pbm_(pbm), ussd_(ussd), settings_(settings), port_(port) {}

  bool on_part(const RadioPart& part) override;
  bool on_report(const RadioReport& report) override;
  void on_parts_done(size_t stored) override;
  void on_ussd(const RadioUssd& answer) override;
  void on_ready(bool ready) override;

 private:
  WmsService& wms_;
  PbmService* pbm_;
  UssdService* ussd_;
  Settings& settings_;
  RadioPort& port_;
};

}  // namespace simd

#endif
