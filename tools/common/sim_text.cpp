#include "tools/common/sim_text.h"

#include <cstdint>

namespace nuv::tools {
namespace {

// Length of the valid UTF-8 sequence at `i` (1 to 4), or 0 when none starts there.
// Overlong forms, surrogate values and values above U+10FFFF are not valid.
size_t sequence_length(std::string_view s, size_t i, uint32_t& value) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    value = c;
    return 1;
  }
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || s.size() - i < n) return 0;
  value = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i + k) & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

size_t sim_name_bytes(std::string_view utf8) {
  size_t characters = 0, units = 0;
  bool seven_bit = true;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t value = 0;
    size_t n = sequence_length(utf8, i, value);
    if (n == 0) {
      // A stray byte stands for one character of the two-byte coding.
      n = 1;
      value = 0xFFFD;
    }
    ++characters;
    units += value > 0xFFFF ? 2 : 1;
    if (value >= 0x80) seven_bit = false;
    i += n;
  }
  return seven_bit ? characters : 2 * units;
}

}  // namespace nuv::tools
