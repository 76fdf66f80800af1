/*
 * Holds the simulated network's rules for numbers, long messages and time stamps. A text becomes
 * 16-bit units in utf8_to_units; the answer of all_seven_bit fits the flag of split_into_parts,
 * and units_to_hex writes units out as digits. Numbers are compared without their leading plus, so
 * both spellings count as the same. Nothing is kept between calls, and only now_stamp depends on
 * more than its arguments: it reads the system clock and time zone.
 */
#include "tools/simd/network.h"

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

bool accepts(const Settings& s, const std::string& number) {
  if (!dialable(number)) return false;
  std::string digits = without_plus(number);
  for (const std::string& prefix : s.fail_prefixes) {
    std::string p = without_plus(prefix);
    // An empty prefix, or a lone "+", would match every number, so it is skipped.
    if (!p.empty() && digits.compare(0, p.size(), p) == 0) return false;
  }
  return true;
}

bool is_own_number(const Settings& s, const std::string& number) {
  // Without the first test an empty number would equal an own number that is not set.
  return !number.empty() && without_plus(number) == without_plus(s.own_number);
}

std::vector<std::vector<uint16_t>> split_into_parts(const std::vector<uint16_t>& units,
                                                    bool seven_bit) {
  const size_t single = seven_bit ? 160 : 70;
  size_t per_part = seven_bit ? 153 : 67;
  std::vector<std::vector<uint16_t>> parts;
  if (units.size() <= single) {
    parts.push_back(units);
    return parts;
  }
  size_t count = (units.size() + per_part - 1) / per_part;
  // Five parts are the most: beyond that the parts grow instead. 161 seven-bit units give 153 + 8,
  // but 800 would need six parts, so per_part becomes 804 / 5 = 160 and five result.
  if (count > 5) per_part = (units.size() + 4) / 5;
  for (size_t at = 0; at < units.size(); at += per_part) {
    size_t end = std::min(units.size(), at + per_part);
    parts.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(at),
                       units.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return parts;
}

std::vector<uint16_t> arrival_order(size_t n, uint32_t ref, uint32_t seed) {
  std::vector<uint16_t> order(n);
  std::iota(order.begin(), order.end(), static_cast<uint16_t>(1));
  if (n < 2) return order;
  // The generator is seeded from the arguments alone, so the same seed and reference repeat the
  // same order. Two parts come out as 2, 1 whatever the seed, because of the swap below.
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
    // The highest four bits go first, so 0x20AC becomes "20AC".
    for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(kDigits[(u >> shift) & 0xF]);
  }
  return hex;
}

std::vector<uint16_t> utf8_to_units(const std::string& text) {
  std::vector<uint16_t> units;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      units.push_back(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      units.push_back(static_cast<uint16_t>((c & 0x1F) << 6 | (p[i + 1] & 0x3F)));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80) {
      units.push_back(
          static_cast<uint16_t>((c & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F)));
      i += 3;
    } else {
      // A malformed or four-byte sequence becomes a single '?': the continuation bytes after its
      // first byte are skipped with it, so F0 9F 98 80 gives one unit, not four.
      units.push_back('?');
      i += 1;
      while (i < n && (p[i] & 0xC0) == 0x80) ++i;
    }
  }
  return units;
}

bool all_seven_bit(const std::vector<uint16_t>& units) {
  return std::all_of(units.begin(), units.end(), [](uint16_t u) { return u < 0x80; });
}

TimeStamp now_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  TimeStamp s;
  s.year = std::to_string(1900 + local.tm_year);
  s.month = two(local.tm_mon + 1);
  s.day = two(local.tm_mday);
  s.hour = two(local.tm_hour);
  s.minute = two(local.tm_min);
  s.second = two(local.tm_sec);
  // The zone counts quarter hours from UTC: 3600 seconds give "+04". The sign is written apart, so
  // two() gets a value that is not negative.
  long quarters = local.tm_gmtoff / 900;
  s.zone.assign(1, quarters < 0 ? '-' : '+');
  s.zone.append(two(static_cast<int>(quarters < 0 ? -quarters : quarters)));
  return s;
}

}  // namespace simd
