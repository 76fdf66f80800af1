// Without libgammu the service program has no modem: make_gammu_radio() gives none.
#ifndef NUV_SIMD_HAVE_GAMMU
#include "tools/simd/radios/gammu/gammu_radio.h"

namespace simd {

std::unique_ptr<Radio> make_gammu_radio(const ModemOptions&) { return nullptr; }

}  // namespace simd
#endif
