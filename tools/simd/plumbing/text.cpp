#include "tools/simd/plumbing/text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <random>

#include "tools/common/gsm_alphabet.h"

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

std::vector<std::vector<uint16_t>> split_into_parts(const std::vector<uint16_t>& units,
                                                    bool seven_bit) {
  // The network codes the text as a modem's encoder does: 7-bit whenever every character
  // is in the GSM alphabet (an extension character takes two septets), whatever coding
  // the message was handed in; UCS-2 otherwise.
  seven_bit = nuvtools::gsm::encodable(units);
  auto to_parts = [&](const std::vector<std::pair<size_t, size_t>>& ranges) {
    std::vector<std::vector<uint16_t>> parts;
    for (const auto& [from, to] : ranges) {
      parts.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(from),
                         units.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return parts;
  };
  std::vector<std::pair<size_t, size_t>> ranges = nuvtools::gsm::cut(units, seven_bit);
  if (ranges.size() <= 5) return to_parts(ranges);
  // Too long for five parts: spread over five, each part as small as allows.
  const size_t total = nuvtools::gsm::measure(units).size;
  for (size_t room = std::max<size_t>(seven_bit ? 153 : 67, (total + 4) / 5); ranges.size() > 5; ++room) {
    ranges = nuvtools::gsm::cut(units, seven_bit, room);
  }
  return to_parts(ranges);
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

bool all_seven_bit(const std::vector<uint16_t>& units) { return nuvtools::gsm::encodable(units); }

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
