#include "tools/common/sim_text.h"

#include "tools/common/utf8.h"

namespace nuvtools {
namespace {

// The letters of the GSM default alphabet outside ASCII (its basic table, not the
// extension table, whose characters take an escape byte).
constexpr uint16_t kGsmLetters[] = {
    0x00A1, 0x00A3, 0x00A4, 0x00A5, 0x00A7, 0x00BF, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C9, 0x00D1, 0x00D6, 0x00D8, 0x00DC, 0x00DF, 0x00E0, 0x00E4, 0x00E5, 0x00E6,
    0x00E8, 0x00E9, 0x00EC, 0x00F1, 0x00F2, 0x00F6, 0x00F8, 0x00F9, 0x00FC, 0x0393,
    0x0394, 0x0398, 0x039B, 0x039E, 0x03A0, 0x03A3, 0x03A6, 0x03A8, 0x03A9,
};

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

bool sim_narrow_char(uint32_t c) {
  if (c < 0x80) return true;
  for (uint16_t g : kGsmLetters) {
    if (g == c) return true;
  }
  return false;
}

SimTextSize sim_text_size(std::string_view utf8) {
  SimTextSize size;
  size_t chars = 0, units = 0;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = next_char(utf8, i);
    if (c == kNotUtf8) c = kReplacement;  // one UCS-2 unit
    ++chars;
    units += c > 0xFFFF ? 2 : 1;
    if (!size.ucs2 && !sim_narrow_char(c)) {
      size.ucs2 = true;
      size.first_wide = c;
    }
  }
  size.bytes = size.ucs2 ? 2 * units : chars;
  return size;
}

}  // namespace nuvtools
