// Hexadecimal text to bytes: the strtol pair rules, the count, the zero and the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/alloc.h"
#include "nuv_wms_db.h"

namespace {

struct Case {
  const char* text;
  uint16_t count;
  std::vector<uint8_t> bytes;
};

TEST(WappushHexTest, PairsReadAsStrtolDoes) {
  const Case cases[] = {
      {"3f20", 4, {0x3F, 0x20}},
      {"4A", 2, {0x4A}},
      {"a3", 2, {0xA3}},
      {"7G", 2, {0x07}},        // reading stops at the first non-digit
      {"G7", 2, {0x00}},        // no digit at all
      {"-1", 2, {0xFF}},        // a sign, low 8 bits
      {"+F", 2, {0x0F}},
      {" 5", 2, {0x05}},        // a leading blank
      {"0x", 2, {0x00}},
      {"ABC", 3, {0xAB, 0x0C}}, // a final single character before the zero, read alone
      {"ABCD", 3, {0xAB, 0xCD}},// an odd count reads the character after it as well
      {"ABCDEF", 4, {0xAB, 0xCD}},
      {"AB", 8, {0xAB}},        // never past the terminating zero
      {"", 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(16, 0xEE);
    uint32_t n = 777;
    ASSERT_EQ(nuv_sms_change_wchar_to_char(c.text, c.count, out.data(), &n), 1) << c.text;
    EXPECT_EQ(n, c.bytes.size()) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.bytes.size())), c.bytes)
        << c.text;
    EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.text;
  }
}

TEST(WappushHexTest, StopsWhenTheWorkingBufferIsFull) {
  std::string text(4000, '1');
  std::vector<uint8_t> out(1200, 0xEE);
  uint32_t n = 0;
  ASSERT_EQ(nuv_sms_change_wchar_to_char(text.c_str(), 4000, out.data(), &n), 1);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(out[999], 0x11);
  EXPECT_EQ(out[1000], 0xEE);
}

TEST(WappushHexTest, InvalidArgumentsAndNoMemoryWriteNothing) {
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t n = 777;
  EXPECT_EQ(nuv_sms_change_wchar_to_char("AB", 0, out, &n), 0);
  EXPECT_EQ(nuv_sms_change_wchar_to_char(nullptr, 2, out, &n), 0);
  EXPECT_EQ(nuv_sms_change_wchar_to_char("AB", 2, nullptr, &n), 0);
  EXPECT_EQ(nuv_sms_change_wchar_to_char("AB", 2, out, nullptr), 0);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_sms_change_wchar_to_char("AB", 2, out, &n), 0);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(n, 777u);
}

}  // namespace
