#include "tools/common/gsm_alphabet.h"

#include <algorithm>

namespace nuvtools::gsm {
namespace {

// The default alphabet by code, 0x00 to 0x7F; 0x1B is the escape to the extension
// table (no character of its own, shown as 0xFFFF here).
constexpr uint16_t kDefault[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,  // @ £ $ ¥ è é ù ì
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,  // ò Ç LF Ø ø CR Å å
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,  // Δ _ Φ Γ Λ Ω Π Ψ
    0x03A3, 0x0398, 0x039E, 0xFFFF, 0x00C6, 0x00E6, 0x00DF, 0x00C9,  // Σ Θ Ξ ESC Æ æ ß É
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,  // SP ! " # ¤ % & '
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // ¡ A ...
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,  // ... Z Ä Ö Ñ Ü §
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // ¿ a ...
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,  // ... z ä ö ñ ü à
};

// The extension table: code after the escape, character.
constexpr std::pair<uint8_t, uint16_t> kExtension[] = {
    {0x0A, 0x000C},  // form feed
    {0x14, 0x005E},  // ^
    {0x28, 0x007B},  // {
    {0x29, 0x007D},  // }
    {0x2F, 0x005C},  // backslash
    {0x3C, 0x005B},  // [
    {0x3D, 0x007E},  // ~
    {0x3E, 0x005D},  // ]
    {0x40, 0x007C},  // |
    {0x65, 0x20AC},  // €
};

constexpr size_t kSingleSeptets = 160, kPartSeptets = 153;
constexpr size_t kSingleUnits = 70, kPartUnits = 67;

bool high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The characters of `units` as [from, to) with their size in the coding's measure.
struct Piece {
  size_t from, to, size;
};
std::vector<Piece> pieces_of(const std::vector<uint16_t>& units, bool seven_bit) {
  std::vector<Piece> pieces;
  pieces.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    if (!seven_bit && high_surrogate(units[i]) && i + 1 < units.size() && low_surrogate(units[i + 1])) {
      pieces.push_back({i, i + 2, 2});
      i += 2;
    } else {
      size_t size = seven_bit ? static_cast<size_t>(std::max(septets(units[i]), 1)) : 1;
      pieces.push_back({i, i + 1, size});
      i += 1;
    }
  }
  return pieces;
}

std::vector<std::pair<size_t, size_t>> pack(const std::vector<Piece>& pieces, size_t room) {
  std::vector<std::pair<size_t, size_t>> parts;
  size_t used = room;  // no part open yet
  for (const Piece& p : pieces) {
    if (parts.empty() || used + p.size > room) {
      parts.emplace_back(p.from, p.from);
      used = 0;
    }
    parts.back().second = p.to;
    used += p.size;
  }
  return parts;
}

}  // namespace

int default_code(uint32_t c) {
  if (c == 0xFFFF) return -1;
  for (int k = 0; k < 128; ++k) {
    if (kDefault[k] == c) return k;
  }
  return -1;
}

int extension_code(uint32_t c) {
  for (const auto& [code, ch] : kExtension) {
    if (ch == c) return code;
  }
  return -1;
}

int septets(uint32_t c) {
  if (default_code(c) >= 0) return 1;
  if (extension_code(c) >= 0) return 2;
  return 0;
}

bool encodable(const std::vector<uint16_t>& units) {
  return std::all_of(units.begin(), units.end(), [](uint16_t u) { return in_alphabet(u); });
}

std::vector<std::pair<size_t, size_t>> cut(const std::vector<uint16_t>& units, bool seven_bit, size_t room) {
  std::vector<Piece> pieces = pieces_of(units, seven_bit);
  size_t total = 0;
  for (const Piece& p : pieces) total += p.size;
  if (room == 0) {
    if (total <= (seven_bit ? kSingleSeptets : kSingleUnits)) return {{0, units.size()}};
    room = seven_bit ? kPartSeptets : kPartUnits;
  }
  return pack(pieces, room);
}

Size measure(const std::vector<uint16_t>& units) {
  Size s;
  s.seven_bit = encodable(units);
  for (const Piece& p : pieces_of(units, s.seven_bit)) s.size += p.size;
  s.parts = cut(units, s.seven_bit).size();
  return s;
}

}  // namespace nuvtools::gsm
