// Hexadecimal text (two digits per byte, as wappush.Content holds it) to bytes.
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "nuv_wms_db.h"

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pair (or a final single character) read as strtol reads it in base 16, low 8 bits.
uint8_t pair_value(char first, char second) noexcept {
  int hi = hex_digit(first);
  int lo = hex_digit(second);
  if (hi >= 0 && lo >= 0) return static_cast<uint8_t>(hi * 16 + lo);  // the common case
  const char pair[3] = {first, second, '\0'};
  return static_cast<uint8_t>(static_cast<unsigned long>(std::strtol(pair, nullptr, 16)));
}

}  // namespace

extern "C" int nuv_sms_change_wchar_to_char(const char* zHex, uint16_t nChar, uint8_t* pOut,
                                            uint32_t* pnByte) noexcept {
  if (zHex == nullptr || pOut == nullptr || nChar == 0 || pnByte == nullptr) return 0;
  nuv::Buffer<uint8_t> work(NUV_WAPPUSH_SEGMENT_MAX_BYTES);
  if (!work) return 0;
  uint32_t produced = 0;
  for (size_t pos = 0; pos < nChar && produced < work.size(); pos += 2) {
    const char first = zHex[pos];
    if (first == '\0') break;  // never past the terminating zero
    const char second = zHex[pos + 1];  // read even beyond an odd count; may be the zero
    work.get()[produced++] = pair_value(first, second);
  }
  std::memcpy(pOut, work.get(), produced);
  *pnByte = produced;
  return 1;
}
