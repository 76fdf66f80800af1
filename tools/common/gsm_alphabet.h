// The GSM 7-bit default alphabet and its extension table (GSM 03.38): the one table of
// the tools. A character of the default alphabet takes one septet (on a SIM one byte);
// one of the extension table takes two (the escape 0x1B and its code); any other
// character cannot be written in 7-bit coding at all, and its text goes in UCS-2.
// Used by the SIM's measure of a phonebook name, nuvctl's length count and parts
// estimate, and the simulated network's cutting of a text into parts.
#ifndef NUV_TOOLS_COMMON_GSM_ALPHABET_H
#define NUV_TOOLS_COMMON_GSM_ALPHABET_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvtools::gsm {

// Septets the character `c` takes: 1 (default alphabet), 2 (extension table), 0 (not in
// the alphabet).
int septets(uint32_t c);
inline bool in_alphabet(uint32_t c) { return septets(c) != 0; }

// The code of `c` in the default alphabet (0x00 to 0x7F), or in the extension table
// (after the escape); -1 when the table does not hold it.
int default_code(uint32_t c);
int extension_code(uint32_t c);

// Whether every UTF-16 unit of `units` is a character of the alphabet (a surrogate never
// is), so that the text can go in 7-bit coding.
bool encodable(const std::vector<uint16_t>& units);

// How a text goes out as short messages: in 7-bit coding when every character is in the
// alphabet, else in UCS-2; its size in septets or UTF-16 units; the parts it takes (one
// of up to 160 septets or 70 units, else parts of up to 153 septets or 67 units with
// the concatenation header; an escape pair or a surrogate pair is never cut).
struct Size {
  bool seven_bit = true;
  size_t size = 0;   // septets (7-bit) or UTF-16 units (UCS-2)
  size_t parts = 0;  // 1 for an empty text
};
Size measure(const std::vector<uint16_t>& units);

// The most a text may take in five parts: 5 x 153 septets, 5 x 67 units.
inline constexpr size_t kMaxParts = 5;
inline constexpr size_t kMaxSeptets = kMaxParts * 153;
inline constexpr size_t kMaxUnits = kMaxParts * 67;

// The parts of `units` as [first unit, end unit) ranges, cut as measure() counts them,
// each part holding at most `room` (in the coding's measure; 0: the standard room).
std::vector<std::pair<size_t, size_t>> cut(const std::vector<uint16_t>& units, bool seven_bit,
                                           size_t room = 0);

}  // namespace nuvtools::gsm

#endif
