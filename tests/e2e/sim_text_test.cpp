// The size of a phonebook name on the SIM, the one rule nuv-simd and nuvctl share.
#include "tools/common/sim_text.h"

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
      {"a`[~]", 5, false, 0},                                         // ASCII: one byte each
      {"\xC3\x85se \xC3\x98re \xCE\x94", 9, false, 0},                // GSM letters Å Ø Δ
      {"Zo\xC3\xAB", 6, true, 0xEB},                                  // ë is no GSM letter
      {"Zo\xC3\xAB \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9", 22, true, 0xEB},
      {"\xE2\x82\xAC" "5", 4, true, 0x20AC},                          // € (an escape in GSM)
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

}  // namespace
