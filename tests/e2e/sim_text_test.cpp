// The size of a phonebook name on the SIM, the one rule nuv-simd and nuvctl share.
#include "tools/common/sim_text.h"

#include <string>
#include <utility>
#include <vector>

#include "tools/common/gsm_alphabet.h"

#include <gtest/gtest.h>

namespace {

TEST(SimText, NameSizeInTheSimsCoding) {
  struct Case {
    const char* name;
    size_t bytes;
    bool ucs2;
    uint32_t first_wide;
  } cases[] = {
      {"", 0, false, 0},
      {"Bob", 3, false, 0},
      {"a[~]", 7, false, 0},                    // extension characters: escape + code
      {"a`[~]", 10, true, 0x60},                // "`" is not in the GSM alphabet
      {"@$_", 3, false, 0},                     // ASCII in the default table
      {"\xE2\x82\xAC" "5", 3, false, 0},         // euro sign: an extension character
      {"\xC3\x85se \xC3\x98re \xCE\x94", 9, false, 0},                // GSM letters Å Ø Δ
      {"Zo\xC3\xAB", 6, true, 0xEB},                                  // ë is no GSM letter
      {"Zo\xC3\xAB \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9", 22, true, 0xEB},
      {"A\xF0\x9F\x98\x80", 6, true, 0x1F600},                        // a pair: two units
      {"A\xFF", 4, true, 0xFFFD},                                     // not UTF-8
      {"A\xC0\x80", 6, true, 0xFFFD},                                 // overlong: two bad bytes
      {"\xED\xA0\x80", 6, true, 0xFFFD},                              // an encoded surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nuvtools::SimTextSize s = nuvtools::sim_text_size(c.name);
    EXPECT_EQ(s.bytes, c.bytes);
    EXPECT_EQ(s.ucs2, c.ucs2);
    EXPECT_EQ(s.first_wide, c.first_wide);
  }
}

// The GSM 03.38 default alphabet and extension table, by code: every code names one
// character and the table gives it back.
TEST(GsmAlphabet, TablesAsTheStandardHasThem) {
  const char32_t kDefault[128] = {
      U'@', U'£', U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç', U'\n', U'Ø', U'ø', U'\r', U'Å', U'å',
      U'Δ', U'_', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ', U'Θ', U'Ξ', 0,     U'Æ', U'æ', U'ß', U'É',
      U' ', U'!', U'"', U'#', U'¤', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
      U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
      U'¡', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
      U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'Ä', U'Ö', U'Ñ', U'Ü', U'§',
      U'¿', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
      U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'ä', U'ö', U'ñ', U'ü', U'à',
  };
  for (int code = 0; code < 128; ++code) {
    if (code == 0x1B) continue;  // the escape
    SCOPED_TRACE(code);
    EXPECT_EQ(nuvtools::gsm::default_code(kDefault[code]), code);
    EXPECT_EQ(nuvtools::gsm::septets(kDefault[code]), 1);
  }
  const std::pair<int, char32_t> kExtension[] = {{0x0A, U'\f'}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'},
                                                 {0x2F, U'\\'}, {0x3C, U'['}, {0x3D, U'~'}, {0x3E, U']'},
                                                 {0x40, U'|'}, {0x65, U'€'}};
  for (const auto& [code, c] : kExtension) {
    EXPECT_EQ(nuvtools::gsm::extension_code(c), code);
    EXPECT_EQ(nuvtools::gsm::septets(c), 2);
  }
  // Not in the alphabet: the grave accent, the tab, other Latin letters, CJK.
  for (char32_t c : {U'`', U'\t', U'\x7f', U'ë', U'ç', U'中', U'\x1b'}) EXPECT_EQ(nuvtools::gsm::septets(c), 0) << static_cast<uint32_t>(c);
}

std::vector<uint16_t> units(const std::u16string& s) { return {s.begin(), s.end()}; }

TEST(GsmAlphabet, SizeAndParts) {
  using nuvtools::gsm::measure;
  struct Case {
    std::u16string text;
    bool seven_bit;
    size_t size, parts;
  } cases[] = {
      {u"", true, 0, 1},
      {std::u16string(160, u'a'), true, 160, 1},
      {std::u16string(161, u'a'), true, 161, 2},
      {u"ü" + std::u16string(99, u'a'), true, 100, 1},      // ü and € are in the alphabet
      {u"€" + std::u16string(158, u'a'), true, 160, 1},
      {u"€" + std::u16string(159, u'a'), true, 161, 2},
      {std::u16string(383, u'{'), true, 766, 6},             // each takes two septets
      {std::u16string(152, u'a') + u"{" + std::u16string(10, u'a'), true, 164, 2},
      {std::u16string(70, u'ë'), false, 70, 1},
      {std::u16string(71, u'ë'), false, 71, 2},
      {u"`" + std::u16string(69, u'a'), false, 70, 1},      // "`" makes it UCS-2
      {std::u16string(66, u'ë') + u"\U0001F600" + std::u16string(3, u'ë'), false, 71, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    nuvtools::gsm::Size s = measure(units(c.text));
    EXPECT_EQ(s.seven_bit, c.seven_bit);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.parts, c.parts);
  }
  // The cuts: an escape pair (two septets) or a surrogate pair that would end a part
  // over its room opens the next one.
  auto parts = nuvtools::gsm::cut(units(std::u16string(152, u'a') + u"{" + std::u16string(10, u'a')), true);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], std::make_pair(size_t{0}, size_t{152}));
  EXPECT_EQ(parts[1], std::make_pair(size_t{152}, size_t{163}));
  parts = nuvtools::gsm::cut(units(std::u16string(66, u'ë') + u"\U0001F600" + std::u16string(3, u'ë')), false);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], std::make_pair(size_t{0}, size_t{66}));
  EXPECT_EQ(parts[1], std::make_pair(size_t{66}, size_t{71}));
}

}  // namespace
