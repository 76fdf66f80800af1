// UTF-8 read one character at a time: the one decoder of the tools (nuvctl's text checks
// and display, the SIM's measure of a phonebook name).
#ifndef NUV_TOOLS_COMMON_UTF8_H
#define NUV_TOOLS_COMMON_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nuvtools {

// What next_char() returns for a byte that does not begin a valid sequence.
inline constexpr uint32_t kNotUtf8 = 0xFFFFFFFF;

// The character at `i` of `s` (`i` below s.size()), advancing `i` past it; kNotUtf8,
// advancing one byte only, for a byte that does not begin a valid sequence: a stray
// continuation byte, a sequence cut short, overlong forms, surrogates and values above
// U+10FFFF are not valid.
inline uint32_t next_char(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kNotUtf8;
  }
  uint32_t v = c & (0x7Fu >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return kNotUtf8;
    }
    v = (v << 6) | (b(i + k) & 0x3Fu);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    ++i;
    return kNotUtf8;
  }
  i += len;
  return v;
}

}  // namespace nuvtools

#endif
