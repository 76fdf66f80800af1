/*
 * Measures a name in one pass that counts narrow bytes and UTF-16 units side by side, because a
 * single late character can still switch the whole name to UCS-2.
 */
#include "tools/common/sim_text.h"

#include "tools/common/gsm_alphabet.h"
#include "tools/common/utf8.h"

namespace nuvtools {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

int sim_narrow_bytes(uint32_t c) { return gsm::septets(c); }

SimTextSize sim_text_size(std::string_view utf8) {
  SimTextSize size;
  size_t narrow = 0, units = 0;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = next_char(utf8, i);
    if (c == kNotUtf8) c = kReplacement;  // one UCS-2 unit
    units += c > 0xFFFF ? 2 : 1;
    int bytes = sim_narrow_bytes(c);
    narrow += static_cast<size_t>(bytes);
    if (!size.ucs2 && bytes == 0) {
      size.ucs2 = true;
      size.first_wide = c;
    }
  }
  // "ab" takes 2 bytes, but "aж" has 2 units and takes 4.
  size.bytes = size.ucs2 ? 2 * units : narrow;
  return size;
}

}  // namespace nuvtools
