// The network of a real phone or USB modem, reached through libgammu: the services run
// on it instead of the simulated network (radio.h). Built only when libgammu is found
// (NUV_SIMD_HAVE_GAMMU); the service program alone links it.
#ifndef NUV_TOOLS_SIMD_RADIOS_GAMMU_GAMMU_RADIO_H
#define NUV_TOOLS_SIMD_RADIOS_GAMMU_GAMMU_RADIO_H

#include <memory>
#include <string>

#include "tools/simd/radios/radio.h"

namespace simd {

struct ModemOptions {
  std::string gammurc;  // a configuration file as gammu reads it
  int section = 0;      // 0: [gammu], N: [gammuN]
  int poll_ms = 2000;   // the bounded fallback poll for new messages
};

// The modem named by `options`; null when the program was built without modem support.
std::unique_ptr<Radio> make_gammu_radio(const ModemOptions& options);

// UTF-16 units to UTF-8 (a lone surrogate becomes U+FFFD).
std::string units_to_utf8(const std::vector<uint16_t>& units);

}  // namespace simd

#endif
