// The length of a phonebook name in the SIM's coding.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/sim_text.h"

namespace {

// Braces cost one byte here, not two septets as in a message. One character outside the 7-bit set
// puts the whole name at two bytes a unit: "A" and an emoji are three units, so 6 bytes.
TEST(SimNameBytes, OneBytePerCharacterOf7BitNamesElseTwoPerUtf16Unit) {
  struct Case {
    const char* name;
    std::string text;
    size_t bytes;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "Bob", 3},
      {"ascii with the extension table's braces", "{Bob}", 5},
      {"fourteen ascii", std::string(14, 'a'), 14},
      {"latin makes the whole name two-byte", "Gr\xC3\xBC\xC3\x9F" "e", 10},
      {"cjk", "\xE4\xB8\xAD\xE6\x96\x87", 4},
      {"a character above U+FFFF is a pair", "\xF0\x9F\x98\x80", 4},
      {"ascii and a pair", "A\xF0\x9F\x98\x80", 6},
      {"a stray byte counts as a two-byte character", "a\xFF", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(nuv::tools::sim_name_bytes(c.text), c.bytes) << c.name;
}

}  // namespace
