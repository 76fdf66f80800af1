// Which receivers the simulated network reaches.
#ifndef NUV_TOOLS_SIMD_RADIOS_SIM_NETWORK_MODEL_H
#define NUV_TOOLS_SIMD_RADIOS_SIM_NETWORK_MODEL_H

#include <string>

#include "tools/simd/plumbing/settings.h"

namespace simd {

// Whether the network delivers a message to `number`: dialable and not beginning (after
// an optional "+") with one of the failing prefixes.
bool accepts(const Settings& s, const std::string& number);

// Whether `number` is the device's own number (compared with and without a leading "+").
bool is_own_number(const Settings& s, const std::string& number);

}  // namespace simd

#endif
