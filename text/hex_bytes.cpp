// Hexadecimal text (two digits per byte, as wappush.Content holds it) to bytes, and its
// exported form nuv_sms_change_wchar_to_char.
#include "text/text_codec.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "nuv_wms_db.h"

namespace {

// The value of each character as a hexadecimal digit, or -1.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                  : static_cast<int8_t>(-1);
  }
  return t;
}();

// One pair (or a final single character) read as strtol reads it in base 16, low 8 bits.
inline uint8_t pair_value(char first, char second) noexcept {
  const int hi = kHexValue[static_cast<unsigned char>(first)];
  const int lo = kHexValue[static_cast<unsigned char>(second)];
  if ((hi | lo) >= 0) return static_cast<uint8_t>(hi << 4 | lo);  // the common case
  const char pair[3] = {first, second, '\0'};
  return static_cast<uint8_t>(static_cast<unsigned long>(std::strtol(pair, nullptr, 16)));
}

}  // namespace

namespace nuv::text {

size_t hex_to_bytes(const char* hex, size_t count, uint8_t* out, size_t max) noexcept {
  size_t produced = 0;
  for (size_t pos = 0; pos < count && produced < max; pos += 2) {
    const char first = hex[pos];
    if (first == '\0') break;  // never past the terminating zero
    const char second = hex[pos + 1];  // read even beyond an odd count; may be the zero
    out[produced++] = pair_value(first, second);
    if (second == '\0') break;  // the text ended inside this pair
  }
  return produced;
}

}  // namespace nuv::text

extern "C" int nuv_sms_change_wchar_to_char(const char* zHex, uint16_t nChar, uint8_t* pOut,
                                            uint32_t* pnByte) noexcept {
  if (zHex == nullptr || pOut == nullptr || nChar == 0 || pnByte == nullptr) return 0;
  nuv::Buffer<uint8_t> work(NUV_WAPPUSH_SEGMENT_MAX_BYTES);
  if (!work) return 0;
  const size_t produced = nuv::text::hex_to_bytes(zHex, nChar, work.get(), work.size());
  std::memcpy(pOut, work.get(), produced);
  *pnByte = static_cast<uint32_t>(produced);
  return 1;
}
