// The network of a real phone or USB modem, reached through libgammu: the services run
// on it instead of the simulated network (radio.h). Built only when libgammu is found
// (NUV_SIMD_HAVE_GAMMU); the service program alone links it.
#ifndef NUV_TOOLS_SIMD_RADIOS_GAMMU_GAMMU_RADIO_H
#define NUV_TOOLS_SIMD_RADIOS_GAMMU_GAMMU_RADIO_H

#include <memory>
#include <string>
#include <utility>

#include "tools/simd/radios/radio.h"

namespace simd {

struct ModemOptions {
  ModemOptions() = default;
  ModemOptions(std::string rc, int section_number, int poll_every_ms)
      : gammurc(std::move(rc)), section(section_number), poll_ms(poll_every_ms) {}

  std::string gammurc;  // a configuration file as gammu reads it
  int section = 0;      // 0: [gammu], N: [gammuN]
  int poll_ms = 2000;   // the bounded fallback poll for new messages
  std::string pin;      // entered once when the SIM asks for its PIN (--pin-file)
  std::string own_number;   // the device's number when the SIM tells none (--own-number)
  std::string status_file;  // modem.json: what the modem tells of itself (empty: none)
};

// The modem named by `options`; null when the program was built without modem support.
std::unique_ptr<Radio> make_gammu_radio(const ModemOptions& options);

// UTF-16 units to UTF-8 (a lone surrogate becomes U+FFFD).
std::string units_to_utf8(const std::vector<uint16_t>& units);

}  // namespace simd

#endif
