// The tools' one UTF-8 decoder: what it takes as a character and how far it steps over
// a byte that begins none.
#include "tools/common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kBad = nuvtools::kNotUtf8;

std::vector<uint32_t> decode(std::string_view s) {
  std::vector<uint32_t> chars;
  for (size_t i = 0; i < s.size();) {
    const size_t before = i;
    chars.push_back(nuvtools::next_char(s, i));
    EXPECT_GT(i, before);
    EXPECT_LE(i, s.size());
  }
  return chars;
}

TEST(Utf8, CharactersAndTheBytesThatBeginNone) {
  struct Case {
    std::string bytes;
    std::vector<uint32_t> chars;
  } cases[] = {
      {"", {}},
      {std::string("a\0b", 3), {'a', 0, 'b'}},
      {"\x7F\xC2\x80\xDF\xBF", {0x7F, 0x80, 0x7FF}},                     // the two-byte bounds
      {"\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},                     // three bytes
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},         // four bytes
      {"\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},                    // around the surrogates
      {"\x80" "a", {kBad, 'a'}},                                         // a stray continuation
      {"\xC3", {kBad}},                                                  // cut at the end
      {"\xE2\x82", {kBad, kBad}},                                        // cut: each byte on its own
      {"\xC3" "A", {kBad, 'A'}},                                         // no continuation
      {"\xC0\x80", {kBad, kBad}},                                        // overlong zero
      {"\xE0\x9F\xBF", {kBad, kBad, kBad}},                              // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", {kBad, kBad, kBad, kBad}},                    // overlong U+FFFF
      {"\xED\xA0\x80", {kBad, kBad, kBad}},                              // an encoded surrogate
      {"\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},                    // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", {kBad, kBad, kBad, kBad, kBad}},          // a five-byte form
      {"\xFF\xFE", {kBad, kBad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode(c.bytes), c.chars);
  }
}

}  // namespace
