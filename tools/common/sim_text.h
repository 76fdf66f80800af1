// How the SIM card stores a phonebook name: in the GSM default alphabet, one byte per
// character and two for a character of its extension table (the escape and the code:
// [ \ ] ^ { | } ~ € and the form feed), when every character of the name is in that
// alphabet (tools/common/gsm_alphabet.h); otherwise in UCS-2, two bytes per UTF-16 unit
// (a character beyond U+FFFF takes two units). "`" and most control characters are not
// in the alphabet. nuv-simd and nuvctl measure names with this one rule against
// the SIM's name limit (sim_name_max_len), so that a name nuvctl lets through is one the
// simulated SIM stores.
#ifndef NUV_TOOLS_COMMON_SIM_TEXT_H
#define NUV_TOOLS_COMMON_SIM_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nuvtools {

struct SimTextSize {
  size_t bytes = 0;          // bytes the text takes on the SIM
  bool ucs2 = false;         // whether the SIM stores it in UCS-2
  uint32_t first_wide = 0;   // with ucs2: the first character that made it so
                             // (U+FFFD for a byte that is not UTF-8)
};

// The size of the UTF-8 text `utf8` on the SIM. A byte that is no part of a valid UTF-8
// sequence counts as one UCS-2 unit.
SimTextSize sim_text_size(std::string_view utf8);

// Bytes the character `c` takes in the SIM's 8-bit alphabet: 1, 2 (an extension
// character), 0 when the alphabet does not hold it.
int sim_narrow_bytes(uint32_t c);

}  // namespace nuvtools

#endif
