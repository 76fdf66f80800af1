// Text conversions: UTF-8 and UCS-2 / UTF-16, hexadecimal text, the unsigned parser and
// the receiver-list splitter.
#include "text/text_codec.h"

#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "common/log.h"
#include "nuv_sms.h"

namespace nuv::text {

namespace {

// Continuation bytes carry 10 in their top two bits, so the range is 0x80 to 0xBF; the low six
// bits are payload.
constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A hexadecimal digit's value, or -1.
constexpr int hex_value(char c) {
  return c >= '0' && c <= '9' ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

constexpr bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One sequence; length 0 stops the decoding (see decode_utf8).
template <bool kFourByte>
inline Utf8Step decode_one(const unsigned char* p, size_t left) noexcept {
  // Reads p[0] without looking at `left`, so callers must have at least one byte: decode_utf8
  // tests for zero first and utf8_to_ucs2_impl calls only while i < len.
  unsigned c = p[0];
  if (c < 0x80) return {c, 1};
  if ((c & 0xE0) == 0xC0) {
    // The length test comes before p[1] is read. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9,
    // length 2.
    if (left >= 2 && is_continuation(p[1])) return {((c & 0x1F) << 6) | (p[1] & 0x3Fu), 2};
    return {0, 0};
  }
  if ((c & 0xF0) == 0xE0) {
    if (left >= 3 && is_continuation(p[1]) && is_continuation(p[2])) {
      return {((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu), 3};
    }
    return {0, 0};
  }
  if (kFourByte && (c & 0xF8) == 0xF0 && left >= 4 && is_continuation(p[1]) &&
      is_continuation(p[2]) && is_continuation(p[3])) {
    uint32_t v = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                 (p[3] & 0x3Fu);
    // Drops overlong forms and values past the Unicode limit. The lower bound also matters to
    // utf8_to_ucs2_impl, which subtracts 0x10000 from the value and needs the result to fit 20
    // bits.
    if (v >= 0x10000 && v <= 0x10FFFF) return {v, 4};
  }
  return {0, 0};
}

}  // namespace

Utf8Step decode_utf8(const unsigned char* p, size_t left, bool four_byte) noexcept {
  if (left == 0) return {0, 0};
  return four_byte ? decode_one<true>(p, left) : decode_one<false>(p, left);
}

namespace {

// kPairs is fixed at compile time, so the choice costs nothing inside the loop. Every `break` out
// of the outer loop ends the conversion and returns the units already written; a refused sequence
// adds none.
template <bool kPairs>
int32_t utf8_to_ucs2_impl(const unsigned char* s, size_t len, uint16_t* dst,
                          int32_t cap) noexcept {
  size_t i = 0;
  int32_t n = 0;
  while (i < len && n < cap) {
    unsigned c = s[i];
    if (c < 0x80) {
      // A run of ASCII, eight bytes at a time while input and room allow.
      while (len - i >= 8 && cap - n >= 8) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        // The mask picks the top bit of each byte, so zero means all eight are ASCII, whatever the
        // byte order. memcpy is used because s + i may be unaligned.
        if ((word & 0x8080808080808080ull) != 0) break;
        for (int k = 0; k < 8; ++k) dst[n + k] = s[i + k];
        i += 8;
        n += 8;
      }
      // Takes a single byte when the block loop could not run or stopped. On entry s[i] is ASCII,
      // so either a block or this step advances i and the outer loop cannot stall. The tests are
      // repeated because the blocks may have used up the input or the room, or reached a non-ASCII
      // byte.
      if (i < len && n < cap && s[i] < 0x80) {
        dst[n++] = s[i++];
      }
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      if (len - i < 2 || !is_continuation(s[i + 1])) break;
      // A run of two-byte characters.
      do {
        dst[n++] = static_cast<uint16_t>(((s[i] & 0x1F) << 6) | (s[i + 1] & 0x3F));
        i += 2;
      } while (n < cap && len - i >= 2 && (s[i] & 0xE0) == 0xC0 && is_continuation(s[i + 1]));
    } else if ((c & 0xF0) == 0xE0) {
      if (len - i < 3 || !is_continuation(s[i + 1]) || !is_continuation(s[i + 2])) break;
      // A run of three-byte characters.
      do {
        dst[n++] = static_cast<uint16_t>(((s[i] & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                         (s[i + 2] & 0x3F));
        i += 3;
      } while (n < cap && len - i >= 3 && (s[i] & 0xF0) == 0xE0 && is_continuation(s[i + 1]) &&
               is_continuation(s[i + 2]));
    } else {
      // Lead bytes of 0xF0 and above and stray continuation bytes land here; without pairs both
      // end the conversion.
      if (!kPairs) break;
      Utf8Step step = decode_one<true>(s + i, len - i);
      if (step.length != 4 || cap - n < 2) break;  // invalid, or the pair does not fit
      // Splits the 20-bit remainder into two ten-bit halves. U+1F600 leaves 0xF600: the upper half
      // 0x3D gives 0xD83D and the lower half 0x200 gives 0xDE00.
      uint32_t v = step.value - 0x10000;
      dst[n++] = static_cast<uint16_t>(0xD800 | (v >> 10));
      dst[n++] = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
      i += 4;
    }
  }
  return n;
}

// A valid UTF-16 pair starts at src[i].
inline bool pair_at(const uint16_t* src, int32_t i, int32_t units) noexcept {
  // The bounds test must stand before src[i + 1] is read; a high surrogate in the last unit is
  // therefore no pair.
  return is_high_surrogate(src[i]) && i + 1 < units && is_low_surrogate(src[i + 1]);
}

// One loop per width: a text runs mostly in one script, so each loop keeps going while
// the characters keep its width, and the width is decided once per run.
int32_t ucs2_to_utf8_impl(const uint16_t* src, int32_t units, unsigned char* out,
                          int32_t cap) noexcept {
  int32_t n = 0;
  int32_t i = 0;
  while (i < units) {
    unsigned u = src[i];
    if (u < 0x80) {
      // A run of ASCII, four units at a time while input and room allow.
      do {
        // Each run checks the room for a whole character before writing any of it, so a full
        // buffer never ends in a partial sequence.
        if (n + 1 > cap) return n;
        out[n++] = static_cast<unsigned char>(u);
        ++i;
        while (units - i >= 4 && cap - n >= 4) {
          uint64_t word;
          std::memcpy(&word, src + i, 8);
          // Tests four 16-bit lanes at once: a lane is clear under 0xFF80 only when its unit is
          // below 0x80. Otherwise the loop condition below reloads u and decides whether the run
          // goes on.
          if ((word & 0xFF80FF80FF80FF80ull) != 0) break;
          for (int k = 0; k < 4; ++k) out[n + k] = static_cast<unsigned char>(src[i + k]);
          i += 4;
          n += 4;
        }
      } while (i < units && (u = src[i]) < 0x80);
    } else if (u < 0x800) {
      // A run of two-byte characters (Latin, Greek, Cyrillic, ...).
      do {
        if (n + 2 > cap) return n;
        out[n] = static_cast<unsigned char>(0xC0 | (u >> 6));
        out[n + 1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        n += 2;
        ++i;
      } while (i < units && (u = src[i]) >= 0x80 && u < 0x800);
    } else if (pair_at(src, i, units)) {
      // A run of UTF-16 pairs: each its character's four bytes (never more than the
      // pair's three-byte forms would take).
      do {
        if (n + 4 > cap) return n;
        // Inverse of the split in utf8_to_ucs2_impl: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, written as F0 9F 98 80.
        uint32_t v = 0x10000 + ((uint32_t(src[i]) - 0xD800) << 10) + (uint32_t(src[i + 1]) - 0xDC00);
        out[n] = static_cast<unsigned char>(0xF0 | (v >> 18));
        out[n + 1] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
        out[n + 2] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
        out[n + 3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        n += 4;
        i += 2;
      } while (i < units && pair_at(src, i, units));
    } else {
      // A run of three-byte characters (CJK, ...); a surrogate that is not part of a
      // pair is written in this form too.
      do {
        if (n + 3 > cap) return n;
        // Example: 0x4E2D becomes E4 B8 AD. The run ends when a valid pair starts, so that the
        // outer loop can send it to the four-byte branch.
        out[n] = static_cast<unsigned char>(0xE0 | (u >> 12));
        out[n + 1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        out[n + 2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        n += 3;
        ++i;
      } while (i < units && (u = src[i]) >= 0x800 && !pair_at(src, i, units));
    }
  }
  return n;
}

}  // namespace

int32_t utf8_to_ucs2(const char* src, int32_t len, uint16_t* dst, int32_t cap,
                     bool surrogate_pairs) noexcept {
  // -1 is kept for bad arguments; input whose very first sequence is refused returns 0 instead.
  if (src == nullptr || len <= 0 || dst == nullptr || cap <= 0) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  size_t left = static_cast<size_t>(len);
  return surrogate_pairs ? utf8_to_ucs2_impl<true>(p, left, dst, cap)
                         : utf8_to_ucs2_impl<false>(p, left, dst, cap);
}

int32_t ucs2_to_utf8(const uint16_t* src, int32_t units, char* dst, int32_t cap) noexcept {
  if (src == nullptr || units <= 0 || dst == nullptr || cap <= 0) return -1;
  return ucs2_to_utf8_impl(src, units, reinterpret_cast<unsigned char*>(dst), cap);
}

int change_string_to_ucs2(const char* text, uint32_t len, uint16_t* dst, uint32_t* count) noexcept {
  if (text == nullptr || dst == nullptr || len == 0 || count == nullptr) {
    log_err("nuv_sms_change_string_to_ucs2 the inpue parameter is error\n");
    return 0;
  }
  // Units are collected here and copied to dst only at the end, so a failed call leaves dst and
  // *count untouched. dst has no capacity argument: it must hold one unit per started group of
  // four characters, up to kMaxHexUnits.
  Buffer<uint16_t> work(kMaxHexUnits);
  if (!work) {
    log_err("nuv_sms_change_string_to_ucs2 malloc failed\n");
    return 0;
  }
  uint32_t units = 0;
  for (uint32_t off = 0; off < len && units < kMaxHexUnits; off += 4) {
    uint32_t take = len - off < 4 ? len - off : 4;
    // Four hexadecimal digits, the stored form, read directly: strtol gives the same.
    if (take == 4) {
      int d0 = hex_value(text[off]), d1 = hex_value(text[off + 1]);
      int d2 = hex_value(text[off + 2]), d3 = hex_value(text[off + 3]);
      // hex_value's -1 has every bit set, so one bad digit makes the OR negative and the group
      // goes to strtol instead.
      if ((d0 | d1 | d2 | d3) >= 0) {
        work.get()[units++] = static_cast<uint16_t>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
        continue;
      }
    }
    // The zero-filled fifth byte terminates a full group. strtol stops at the first bad character,
    // so "12G4" gives 0x12, and a group without digits gives 0.
    char group[5] = {};
    std::memcpy(group, text + off, take);
    work.get()[units++] = static_cast<uint16_t>(std::strtol(group, nullptr, 16));
  }
  std::memcpy(dst, work.get(), units * sizeof(uint16_t));
  *count = units;
  return 1;
}

int32_t asc_util_atoi(uint32_t* out, const char* text, uint32_t base) noexcept {
  if (out == nullptr || text == nullptr || base < 2 || base > 36) return -1;
  // The largest value that can still be multiplied by base, and the largest digit allowed at
  // exactly that value. For base 10 these are 429496729 and 5, so 4294967295 passes and 4294967296
  // is refused.
  const uint32_t limit_quotient = 0xFFFFFFFFu / base;
  const uint32_t limit_digit = 0xFFFFFFFFu % base;
  uint32_t value = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    unsigned c = *p;
    // A space stores the value so far, so a text of spaces alone yields 0, while an empty text
    // returns 0 without touching *out.
    if (c == ' ') {
      *out = value;
      continue;
    }
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c <= 0x40) {
      return -1;
    } else {
      // Maps 'A' (65) to 10. Characters beyond 'Z' come out as 36 or more and fail the digit >=
      // base test below.
      digit = c - 55;
    }
    // Must run before the multiplication, which would wrap. On refusal *out keeps the digits
    // accepted so far: "12x" in base 10 returns -1 with 12 stored.
    if (value > limit_quotient || digit >= base) return -1;
    if (value == limit_quotient && digit > limit_digit) return -1;
    value = value * base + digit;
    *out = value;
  }
  return 0;
}

int32_t asc_to_hex(const char* text, uint8_t* dst, int32_t count) noexcept {
  log_err("I:nuv_sms:nuv_sms_util_asc_to_hex \n");
  // Tested before the pointers, so a count of zero succeeds even with null buffers.
  if (count <= 0) return 0;
  if (text == nullptr || dst == nullptr) return -1;
  int32_t result = 0;
  uint32_t value = 0;
  const char* p = text;
  for (int32_t i = 0; i < count; ++i) {
    // Take two characters, or one when the text ends after it, never its terminator.
    char pair[3] = {};
    if (*p != 0) {
      pair[0] = *p++;
      if (*p != 0) pair[1] = *p++;
    } else {
      result = -1;  // the text ran out before `count` bytes
    }
    // A bad pair marks the result but does not stop the loop, so all `count` bytes are written. A
    // lone final digit counts as a whole value: "A" gives 0x0A.
    if (asc_util_atoi(&value, pair, 16) != 0) result = -1;
    dst[i] = static_cast<uint8_t>(value);
  }
  return result;
}

int32_t split_by_separator(const char* text, char* dst, int32_t width, char sep,
                           uint8_t max_rows) noexcept {
  if (text == nullptr || dst == nullptr || width <= 0 || text[0] == 0 || max_rows == 0) {
    log_err("I:nuv_sms:NUV_SMS_split_str_by_separator param is null! \n");
    return 0;
  }
  const size_t w = static_cast<size_t>(width);
  size_t row = 0;
  size_t col = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == sep) {
      dst[row * w + col] = 0;
      // A new row opens only if text follows, so "a," is one row, while "a,,b" gives three with an
      // empty one in the middle.
      if (p[1] != 0) {
        ++row;
        col = 0;
      }
    } else if (col < w - 1) {
      // Characters past width - 1 are dropped until the next separator, leaving room for the zero.
      dst[row * w + col] = *p;
      ++col;
    }
    // Leaves before anything is written to a row past the last. With max_rows 2, "a,b,c" returns 2
    // at the second separator, when row 1 is already terminated. dst must hold max_rows * width
    // bytes.
    if (row >= max_rows) return max_rows;
  }
  dst[row * w + col] = 0;
  return static_cast<int32_t>(row + 1);
}

}  // namespace nuv::text

extern "C" {

// Leaves surrogate_pairs at its default of false, so a character above U+FFFF ends the conversion
// here, although UCS2ToUTF8 does write such characters from pairs.
int32_t UTF8ToUCS2(const char* pSrc, int32_t nSrcLen, uint16_t* pDst, int32_t nDstCap) noexcept {
  return nuv::text::utf8_to_ucs2(pSrc, nSrcLen, pDst, nDstCap);
}

int32_t UCS2ToUTF8(const uint16_t* pSrc, int32_t nSrcUnits, char* pDst, int32_t nDstCap) noexcept {
  return nuv::text::ucs2_to_utf8(pSrc, nSrcUnits, pDst, nDstCap);
}

int32_t nuv_sms_change_string_to_ucs2(const char* pText, uint32_t nLen, uint16_t* pDst,
                                      uint32_t* pCount) noexcept {
  return nuv::text::change_string_to_ucs2(pText, nLen, pDst, pCount);
}

int32_t nuv_sms_asc_util_atoi(uint32_t* pValue, const char* pText, uint32_t nBase) noexcept {
  return nuv::text::asc_util_atoi(pValue, pText, nBase);
}

int32_t nuv_sms_util_asc_to_hex(const char* pText, uint8_t* pDst, int32_t nCount) noexcept {
  return nuv::text::asc_to_hex(pText, pDst, nCount);
}

int32_t NUV_SMS_split_str_by_separator(const char* pText, char* pDst, int32_t nWidth, char cSep,
                                       uint8_t nMaxRows) noexcept {
  return nuv::text::split_by_separator(pText, pDst, nWidth, cSep, nMaxRows);
}

}  // extern "C"
