// The simulated network's text handling: UTF-8 to UTF-16 units, and the cutting of a
// text into parts that never splits a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/radios/sim/network_model.h"

namespace {

using Units = std::vector<uint16_t>;

// For kLatin and kEmoji n counts characters, not bytes or units: 35 copies of kEmoji are 140 bytes
// and 70 units.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, the pair D83D DE00
const std::string kLatin = "\xC3\xAB";          // U+00EB, outside the GSM alphabet

// The pairs follow from the code point less 0x10000: U+1F600 leaves 0xF600, whose upper ten bits
// give D83D and lower ten DE00. A whole malformed sequence becomes a single question mark, so the
// three bytes of an encoded surrogate yield one unit.
TEST(Utf8ToUnits, CharactersAboveFFFFBecomePairsAndBadBytesOneQuestionMark) {
  struct Case {
    const char* name;
    std::string text;
    Units units;
    // A byte offset into text, not an index into units: after "a" and a four-byte emoji the stray
    // byte is at 5, though its question mark is unit 3.
    size_t first_bad;  // npos: valid UTF-8
  } cases[] = {
      {"ascii", "Ab", {0x41, 0x62}, std::string::npos},
      {"latin", kLatin, {0xEB}, std::string::npos},
      {"cjk", "\xE4\xB8\xAD", {0x4E2D}, std::string::npos},
      {"emoji", kEmoji, {0xD83D, 0xDE00}, std::string::npos},
      {"last plane", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, std::string::npos},
      {"stray byte", "a\xFF" "b", {'a', '?', 'b'}, 1},
      {"overlong", "\xC0\x80", {'?'}, 0},
      {"surrogate encoded", "\xED\xA0\x80", {'?'}, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {'?'}, 0},
      {"cut sequence", "a\xE4\xB8", {'a', '?'}, 1},
      {"stray continuation after a pair", "a" + kEmoji + "\x80", {'a', 0xD83D, 0xDE00, '?'}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simd::utf8_to_units(c.text), c.units) << c.name;
    EXPECT_EQ(simd::invalid_utf8_at(c.text), c.first_bad) << c.name;
  }
}

struct SplitCase {
  const char* name;
  std::string text;
  // Counts UTF-16 units even where the limit is in septets: 81 braces take two septets each, so
  // the first part holds 76 of them (152 of 153 septets) and the second 5.
  std::vector<size_t> part_units;  // units per part, in order
};

TEST(SplitIntoParts, LimitsCountSeptetsOrUnitsAndNoCharacterIsCut) {
  std::vector<SplitCase> cases = {
      {"160 ascii: one part", std::string(160, 'a'), {160}},
      {"161 ascii: 153 + 8", std::string(161, 'a'), {153, 8}},
      {"80 extension characters fill one part", std::string(80, '{'), {80}},
      {"81 extension characters: 76 + 5", std::string(81, '{'), {76, 5}},
      {"an extension character is not cut at 153", std::string(152, 'x') + "[" + std::string(10, 'x'),
       {152, 11}},
      {"70 units: one part", repeat(kLatin, 70), {70}},
      {"71 units: 67 + 4", repeat(kLatin, 71), {67, 4}},
      {"35 emoji are 70 units: one part", repeat(kEmoji, 35), {70}},
      {"36 emoji: 66 + 6, no pair cut at 67", repeat(kEmoji, 36), {66, 6}},
      {"emoji on the boundary", repeat(kLatin, 66) + kEmoji + repeat(kLatin, 10), {66, 12}},
      {"emoji just before it", repeat(kLatin, 65) + kEmoji + repeat(kLatin, 10), {67, 10}},
      {"400 units over five parts", repeat(kLatin, 400), {80, 80, 80, 80, 80}},
      {"200 emoji over five parts", repeat(kEmoji, 200), {80, 80, 80, 80, 80}},
      {"one odd unit before 199 emoji", kLatin + repeat(kEmoji, 199), {79, 80, 80, 80, 80}},
      {"765 ascii over five parts", std::string(765, 'a'), {153, 153, 153, 153, 153}},
      // As a modem's encoder: letters of the GSM alphabet keep a text in 7-bit.
      {"u-umlaut and 99 letters: 7-bit, one part", "\xC3\xBC" + std::string(99, 'a'), {100}},
      {"a euro sign takes two septets", "\xE2\x82\xAC" + std::string(159, 'a'), {152, 8}},
  };
  for (const SplitCase& c : cases) {
    Units units = simd::utf8_to_units(c.text);
    // The alphabet is chosen once for the whole text and sets the limits for each part: 160
    // septets alone or 153 when split, against 70 or 67 units.
    bool seven_bit = simd::all_seven_bit(units);
    std::vector<Units> parts = simd::split_into_parts(units, seven_bit);
    std::vector<size_t> sizes;
    Units joined;
    for (const Units& p : parts) {
      sizes.push_back(p.size());
      joined.insert(joined.end(), p.begin(), p.end());
      // Stops the test here, since back() on an empty part in the next check would be undefined.
      ASSERT_FALSE(p.empty()) << c.name;
      EXPECT_FALSE(p.back() >= 0xD800 && p.back() <= 0xDBFF) << c.name << ": a part ends in a high surrogate";
    }
    EXPECT_EQ(sizes, c.part_units) << c.name;
    // Sizes alone would not notice units that were swapped or replaced; joining the parts in order
    // must give back the exact input.
    EXPECT_EQ(joined, units) << c.name;
  }
}

}  // namespace
