// How texts travel and are kept: phone numbers a network can reach, how a long message
// is cut into parts and in which order the parts arrive, the stored form of a text,
// UTF-8 and UTF-16, and the time stamps a network puts on what it delivers.
#ifndef NUV_TOOLS_SIMD_PLUMBING_TEXT_H
#define NUV_TOOLS_SIMD_PLUMBING_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simd/plumbing/clock.h"

namespace simd {

// Whether `number` is a number the network can reach: an optional "+" and 1 to 20 of the
// characters 0-9, * and #.
bool dialable(const std::string& number);

// Cuts a text into the parts a network sends, as a modem's encoder does: a text whose
// every character is in the GSM alphabet (tools/common/gsm_alphabet.h) travels in 7-bit
// coding, whatever `seven_bit` says, any other in UCS-2. 7-bit texts travel in one part
// of up to 160 septets or in parts of 153, UCS-2 texts in one part of up to 70 UTF-16
// units or in parts of 67. A character of the extension table (^ { } \ [ ] ~ | €) takes
// two septets, a surrogate pair two units, and neither is ever cut between two parts. A
// text that would need more than five parts is spread evenly over five.
std::vector<std::vector<uint16_t>> split_into_parts(const std::vector<uint16_t>& units,
                                                    bool seven_bit);

// The order in which the parts 1..n arrive: shuffled by `ref` and the seed; with two or
// more parts, part 1 never arrives first.
std::vector<uint16_t> arrival_order(size_t n, uint32_t ref, uint32_t seed);

// The stored form of a text: four hexadecimal digits per UCS-2 unit.
std::string units_to_hex(const std::vector<uint16_t>& units);

// UTF-8 text to UTF-16 units: a character above U+FFFF becomes a surrogate pair (high
// unit first); a byte that starts no valid sequence becomes one "?".
std::vector<uint16_t> utf8_to_units(const std::string& text);
// The offset of the first byte of `text` that starts no valid UTF-8 sequence, or npos.
size_t invalid_utf8_at(const std::string& text);
// Whether every unit is a character of the GSM alphabet (7-bit coding on the network).
bool all_seven_bit(const std::vector<uint16_t>& units);

// The network's time stamp, local time: year of four digits, then two digits each, and
// the zone in quarter hours with its sign ("+04").
struct TimeStamp {
  std::string year, month, day, hour, minute, second, zone;
};
// The time stamp of now by `clock`.
TimeStamp now_stamp(const Clock& clock = Clock::system());

}  // namespace simd

#endif
