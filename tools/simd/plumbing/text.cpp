#include "tools/simd/plumbing/text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <random>

namespace simd {
namespace {

std::string without_plus(const std::string& n) { return !n.empty() && n[0] == '+' ? n.substr(1) : n; }

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

}  // namespace

bool dialable(const std::string& number) {
  std::string digits = without_plus(number);
  if (digits.empty() || digits.size() > 20) return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

namespace {

// Characters of the GSM 7-bit extension table that are below 0x80: each travels as an
// escape and the character, two septets.
bool gsm_extension(uint16_t u) {
  switch (u) {
    case '^': case '{': case '}': case '\\': case '[': case '~': case ']': case '|':
      return true;
    default:
      return false;
  }
}

bool high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The text's characters as [first unit, end unit) with their size in the part's
// measure: septets of a 7-bit text, UTF-16 units of a UCS-2 one (a pair is two).
struct Piece {
  size_t from, to, size;
};
std::vector<Piece> pieces_of(const std::vector<uint16_t>& units, bool seven_bit) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < units.size();) {
    if (!seven_bit && high_surrogate(units[i]) && i + 1 < units.size() &&
        low_surrogate(units[i + 1])) {
      pieces.push_back({i, i + 2, 2});
      i += 2;
    } else {
      pieces.push_back({i, i + 1, seven_bit && gsm_extension(units[i]) ? size_t{2} : size_t{1}});
      i += 1;
    }
  }
  return pieces;
}

// Fills parts of at most `room` each, in order, never cutting a piece.
std::vector<std::vector<uint16_t>> pack(const std::vector<uint16_t>& units,
                                        const std::vector<Piece>& pieces, size_t room) {
  std::vector<std::vector<uint16_t>> parts;
  size_t used = room;  // no part open yet
  for (const Piece& p : pieces) {
    if (used + p.size > room) {
      parts.emplace_back();
      used = 0;
    }
    parts.back().insert(parts.back().end(), units.begin() + static_cast<std::ptrdiff_t>(p.from),
                        units.begin() + static_cast<std::ptrdiff_t>(p.to));
    used += p.size;
  }
  return parts;
}

}  // namespace

std::vector<std::vector<uint16_t>> split_into_parts(const std::vector<uint16_t>& units,
                                                    bool seven_bit) {
  const size_t single = seven_bit ? 160 : 70;
  const size_t per_part = seven_bit ? 153 : 67;
  std::vector<Piece> pieces = pieces_of(units, seven_bit);
  size_t total = 0;
  for (const Piece& p : pieces) total += p.size;
  if (total <= single) return {units};
  std::vector<std::vector<uint16_t>> parts = pack(units, pieces, per_part);
  // Too long for five parts: spread over five, each part as small as allows.
  for (size_t room = std::max(per_part, (total + 4) / 5); parts.size() > 5; ++room) {
    parts = pack(units, pieces, room);
  }
  return parts;
}

std::vector<std::vector<uint16_t>> split_into_count(const std::vector<uint16_t>& units,
                                                    bool seven_bit, size_t count) {
  count = std::clamp<size_t>(count, 1, 5);
  for (bool coding : {seven_bit, !seven_bit}) {
    std::vector<std::vector<uint16_t>> parts = split_into_parts(units, coding);
    if (parts.size() == count) return parts;
  }
  if (count == 1) return {units};
  std::vector<Piece> pieces = pieces_of(units, seven_bit);
  size_t total = 0;
  for (const Piece& p : pieces) total += p.size;
  std::vector<std::vector<uint16_t>> parts;
  for (size_t room = std::max<size_t>(1, (total + count - 1) / count);; ++room) {
    parts = pack(units, pieces, room);
    if (parts.empty()) return {units};
    if (parts.size() <= count) return parts;
  }
}

std::vector<uint16_t> arrival_order(size_t n, uint32_t ref, uint32_t seed) {
  std::vector<uint16_t> order(n);
  std::iota(order.begin(), order.end(), static_cast<uint16_t>(1));
  if (n < 2) return order;
  std::mt19937 rng(seed * 2654435761u ^ ref);
  std::shuffle(order.begin(), order.end(), rng);
  // Part 1 never comes first, so the order is never the sequence.
  if (order[0] == 1) std::swap(order[0], order[1]);
  return order;
}

std::string units_to_hex(const std::vector<uint16_t>& units) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(units.size() * 4);
  for (uint16_t u : units) {
    for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(kDigits[(u >> shift) & 0xF]);
  }
  return hex;
}

namespace {

// The character of the valid UTF-8 sequence at `i` and its length (1 to 4), or length 0
// when none starts there (a stray or bad byte, a cut sequence, an overlong form, a
// surrogate value, a value above U+10FFFF).
size_t decode(const std::string& s, size_t i, uint32_t& value) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    value = c;
    return 1;
  }
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || s.size() - i < n) return 0;
  value = c & (0x7Fu >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i + k) & 0x3Fu);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::vector<uint16_t> utf8_to_units(const std::string& text) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < text.size();) {
    uint32_t v = 0;
    size_t n = decode(text, i, v);
    if (n == 0) {
      units.push_back('?');
      i += 1;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    if (v > 0xFFFF) {
      v -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 | v >> 10));
      units.push_back(static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(v));
    }
    i += n;
  }
  return units;
}

size_t invalid_utf8_at(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t v = 0;
    size_t n = decode(text, i, v);
    if (n == 0) return i;
    i += n;
  }
  return std::string::npos;
}

bool all_seven_bit(const std::vector<uint16_t>& units) {
  return std::all_of(units.begin(), units.end(), [](uint16_t u) { return u < 0x80; });
}

TimeStamp now_stamp(const Clock& clock) {
  std::time_t t = static_cast<std::time_t>(clock.wall_ms() / 1000);
  std::tm local{};
  ::localtime_r(&t, &local);
  TimeStamp s;
  s.year = std::to_string(1900 + local.tm_year);
  s.month = two(local.tm_mon + 1);
  s.day = two(local.tm_mday);
  s.hour = two(local.tm_hour);
  s.minute = two(local.tm_min);
  s.second = two(local.tm_sec);
  long quarters = local.tm_gmtoff / 900;
  s.zone.assign(1, quarters < 0 ? '-' : '+');
  s.zone.append(two(static_cast<int>(quarters < 0 ? -quarters : quarters)));
  return s;
}

}  // namespace simd
