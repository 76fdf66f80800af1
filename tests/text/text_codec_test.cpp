// The text conversions: UTF-8 and UCS-2, hexadecimal text, the parser and the splitter.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/alloc.h"
#include "nuv_sms.h"
#include "text/text_codec.h"
#include "tests/support/capture.h"

namespace {

using nuvtest::Capture;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<uint16_t>;

// Output buffers are filled with these values before a call. Neither occurs in an expected result,
// so a write behind the reported count shows up.
constexpr uint16_t kUnitSentinel = 0xBEEF;
constexpr char kByteSentinel = '\x5A';

// UTF-8 input given as bytes; decoded through the exported or the internal function.
Units decode(const Bytes& in, int32_t cap, bool pairs, int32_t* rc) {
  // Four units more than the capacity, so an overrun lands on sentinels inside the vector. A
  // capacity of zero or less still gets a buffer.
  Units out(static_cast<size_t>(cap > 0 ? cap : 1) + 4, kUnitSentinel);
  // A heap copy of exactly the input, so a read past its end is caught by the sanitizers.
  std::unique_ptr<char[]> src(new char[in.size() + 1]);
  std::memcpy(src.get(), in.data(), in.size());
  *rc = pairs ? nuv::text::utf8_to_ucs2(src.get(), static_cast<int32_t>(in.size()), out.data(),
                                        cap, true)
              : UTF8ToUCS2(src.get(), static_cast<int32_t>(in.size()), out.data(), cap);
  // A refusal (-1) counts as no units, so then the whole buffer must still hold the sentinel.
  size_t n = *rc > 0 ? static_cast<size_t>(*rc) : 0;
  for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], kUnitSentinel) << "unit " << i;
  out.resize(n);
  return out;
}

// The capacity counts 16-bit units, and the size of want is also the expected return value.
struct DecodeCase {
  const char* name;
  Bytes in;
  int32_t cap;
  Units want;
};

// Input that cannot be decoded ends the conversion but is no error: the units before it are kept
// and counted, and a bad first byte gives 0. For a good sequence the payload bits are joined: E4
// B8 AD is 0x4000 + 0xE00 + 0x2D = 0x4E2D. Overlong forms of two and three bytes are accepted, so
// E0 81 81 gives 0x41, and so is a lone surrogate value.
TEST(Utf8ToUcs2, DecodesByTheBitRulesAndStopsAtWhatItCannotDecode) {
  const DecodeCase cases[] = {
      {"one, two and three bytes", {0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}, 10, {0x41, 0xE9, 0x4E2D}},
      {"invalid byte", {0x41, 0xFF, 0x42}, 10, {0x41}},
      {"truncated sequence", {0x41, 0xE4, 0xB8}, 10, {0x41}},
      {"four-byte sequence", {0x41, 0xF0, 0x9F, 0x98, 0x80}, 10, {0x41}},
      {"overlong two bytes", {0xC0, 0x80}, 10, {0x0000}},
      {"overlong three bytes", {0xE0, 0x81, 0x81, 0x42}, 10, {0x0041, 0x42}},
      {"surrogate value", {0xED, 0xA0, 0x80}, 10, {0xD800}},
      {"capacity reached", {0x41, 0x42, 0x43}, 2, {0x41, 0x42}},
      {"capacity ends before a wide character", {0x41, 0xC3, 0xA9}, 1, {0x41}},
      {"stray continuation byte", {0x80, 0x41}, 10, {}},
      {"bad continuation byte", {0xC3, 0x41}, 10, {}},
      {"zero byte inside the length", {0x41, 0x00, 0x42}, 10, {0x41, 0x00, 0x42}},
      {"largest three-byte value", {0xEF, 0xBF, 0xBF}, 10, {0xFFFF}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t rc = 0;
    Units got = decode(c.in, c.cap, false, &rc);
    EXPECT_EQ(rc, static_cast<int32_t>(c.want.size()));
    EXPECT_EQ(got, c.want);
  }
}

// Invalid arguments give -1, which callers can tell from the 0 of input whose first character
// cannot be decoded. A capacity of zero is invalid too, not a full buffer.
TEST(Utf8ToUcs2, RefusesInvalidArguments) {
  uint16_t out[4] = {kUnitSentinel, kUnitSentinel, kUnitSentinel, kUnitSentinel};
  EXPECT_EQ(UTF8ToUCS2("A", 0, out, 4), -1);
  EXPECT_EQ(UTF8ToUCS2("A", -1, out, 4), -1);
  EXPECT_EQ(UTF8ToUCS2(nullptr, 1, out, 4), -1);
  EXPECT_EQ(UTF8ToUCS2("A", 1, nullptr, 4), -1);
  EXPECT_EQ(UTF8ToUCS2("A", 1, out, 0), -1);
  EXPECT_EQ(UTF8ToUCS2("A", 1, out, -3), -1);
  EXPECT_EQ(out[0], kUnitSentinel);
}

// With pairs on, F0 9F 98 80 decodes to 0x1F600. Less 0x10000 that is 0xF600, whose upper ten bits
// (0x3D) give 0xD83D and lower ten (0x200) give 0xDE00. Four-byte forms are checked more strictly
// than the shorter ones: F0 8F BF BF would be 0xFFFF and is refused as overlong, F4 90 80 80 would
// be 0x110000. A pair needs two free units, so with capacity 2 and one unit used nothing of it is
// written.
TEST(Utf8ToUcs2, SurrogatePairsForCharactersAboveTheBasicPlane) {
  const DecodeCase cases[] = {
      {"emoji between letters", {0x41, 0xF0, 0x9F, 0x98, 0x80, 0x42}, 10,
       {0x41, 0xD83D, 0xDE00, 0x42}},
      {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, 10, {0xDBFF, 0xDFFF}},
      {"pair does not fit", {0x41, 0xF0, 0x9F, 0x98, 0x80}, 2, {0x41}},
      {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, 10, {}},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 10, {}},
      {"five-byte lead", {0xF8, 0x88, 0x80, 0x80, 0x80}, 10, {}},
      {"truncated four bytes", {0x41, 0xF0, 0x9F, 0x98}, 10, {0x41}},
      {"up to U+FFFF as without pairs", {0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}, 10,
       {0x41, 0xE9, 0x4E2D}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t rc = 0;
    Units got = decode(c.in, c.cap, true, &rc);
    EXPECT_EQ(rc, static_cast<int32_t>(c.want.size()));
    EXPECT_EQ(got, c.want);
  }
}

// Here the capacity counts bytes, while the input length passed to the function counts units.
struct EncodeCase {
  const char* name;
  Units in;
  int32_t cap;
  Bytes want;
};

// A unit is written whole or the conversion ends there. At capacity 4, 0x41 and 0xE9 take three
// bytes, and the one byte left cannot hold the three of 0x4E2D. The boundary row has the last
// value of each length and the first of the next: 0x7F and 0x80, 0x7FF and 0x800.
TEST(Ucs2ToUtf8, EncodesByTheBitRulesAndStopsWhenAUnitDoesNotFit) {
  const EncodeCase cases[] = {
      {"room for all", {0x41, 0xE9, 0x4E2D}, 10, {0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}},
      {"three-byte unit does not fit", {0x41, 0xE9, 0x4E2D}, 4, {0x41, 0xC3, 0xA9}},
      {"two-byte unit does not fit", {0x41, 0xE9, 0x4E2D}, 2, {0x41}},
      {"surrogate value", {0xD800}, 10, {0xED, 0xA0, 0x80}},
      {"zero unit", {0x0000, 0x41}, 10, {0x00, 0x41}},
      {"boundaries", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, 20,
       {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(static_cast<size_t>(c.cap) + 4, kByteSentinel);
    int32_t n = UCS2ToUTF8(c.in.data(), static_cast<int32_t>(c.in.size()), out.data(), c.cap);
    // An ASSERT, because n is used as an iterator offset below and a -1 would point before the
    // buffer.
    ASSERT_EQ(n, static_cast<int32_t>(c.want.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.want);
    for (size_t i = static_cast<size_t>(n); i < out.size(); ++i) EXPECT_EQ(out[i], kByteSentinel);
  }
}

// A high surrogate followed by a low one is one character, written as its one four-byte
// UTF-8 form (two three-byte forms are no UTF-8); any other surrogate keeps its
// three-byte form. A pair is written whole or not at all.
TEST(Ucs2ToUtf8, SurrogatePairsBecomeOneCharacter) {
  // At capacity 4 the row "pair does not fit" has three bytes left after 0x41, enough for the high
  // unit's own three-byte form, yet nothing more may be written. In the last row 0xD800 is
  // followed by another high surrogate and so stands alone, while 0xD83D still pairs with 0xDE00.
  const EncodeCase cases[] = {
      {"pair", {0x41, 0xD83D, 0xDE00, 0x42}, 10, {0x41, 0xF0, 0x9F, 0x98, 0x80, 0x42}},
      {"lowest and highest pair", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, 8,
       {0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}},
      {"pair exactly fills", {0xD83D, 0xDE00}, 4, {0xF0, 0x9F, 0x98, 0x80}},
      {"pair does not fit, its high unit alone would", {0x41, 0xD83D, 0xDE00}, 4, {0x41}},
      {"lone high surrogate", {0xD83D, 0x41}, 10, {0xED, 0xA0, 0xBD, 0x41}},
      {"lone low surrogate", {0xDE00}, 10, {0xED, 0xB8, 0x80}},
      {"reversed pair", {0xDE00, 0xD83D}, 10, {0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD}},
      {"high surrogate at the end", {0x41, 0xDBFF}, 10, {0x41, 0xED, 0xAF, 0xBF}},
      {"two high surrogates, then a low one", {0xD800, 0xD83D, 0xDE00}, 10,
       {0xED, 0xA0, 0x80, 0xF0, 0x9F, 0x98, 0x80}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(static_cast<size_t>(c.cap) + 4, kByteSentinel);
    int32_t n = UCS2ToUTF8(c.in.data(), static_cast<int32_t>(c.in.size()), out.data(), c.cap);
    ASSERT_EQ(n, static_cast<int32_t>(c.want.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.want);
    // Three bytes per unit are enough for any input: a pair takes four bytes for its two units,
    // less than the six allowed.
    EXPECT_LE(n, 3 * static_cast<int32_t>(c.in.size()));
    for (size_t i = static_cast<size_t>(n); i < out.size(); ++i) EXPECT_EQ(out[i], kByteSentinel);
  }
}

// An empty input is refused with -1, not answered with 0 bytes written.
TEST(Ucs2ToUtf8, RefusesInvalidArguments) {
  uint16_t in[1] = {0x41};
  char out[4];
  EXPECT_EQ(UCS2ToUTF8(nullptr, 1, out, 4), -1);
  EXPECT_EQ(UCS2ToUTF8(in, 0, out, 4), -1);
  EXPECT_EQ(UCS2ToUTF8(in, -1, out, 4), -1);
  EXPECT_EQ(UCS2ToUTF8(in, 1, nullptr, 4), -1);
  EXPECT_EQ(UCS2ToUTF8(in, 1, out, 0), -1);
}

// Each group of four characters is read as strtol reads base 16: a blank, a sign or "0x" may lead,
// and reading stops at the first non-digit. So " 1g2" gives 1, "-001" gives the low 16 bits of -1,
// and "zz" gives 0 without an error. A short last group still makes a unit: "00410" splits into
// "0041" and "0".
TEST(ChangeStringToUcs2, GroupsOfFourDigits) {
  struct Case {
    std::string text;
    Units want;
  } cases[] = {
      {"004100E9", {0x0041, 0x00E9}},
      {"00410", {0x0041, 0x0000}},
      {"4E2Dzz", {0x4E2D, 0x0000}},
      {" 1g2", {0x0001}},
      {"-001", {0xFFFF}},
      {"0x41", {0x0041}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Units out(8, kUnitSentinel);
    uint32_t count = 99;
    Capture err;
    EXPECT_EQ(nuv_sms_change_string_to_ucs2(c.text.c_str(), static_cast<uint32_t>(c.text.size()),
                                            out.data(), &count),
              1);
    EXPECT_EQ(err.text(), "");
    // Must stop the test on a mismatch, since count is then used as an offset into the eight units
    // of out.
    ASSERT_EQ(count, c.want.size());
    EXPECT_EQ(Units(out.begin(), out.begin() + count), c.want);
    EXPECT_EQ(out[count], kUnitSentinel);
  }
}

TEST(ChangeStringToUcs2, RefusalsAndTheThousandUnitLimit) {
  // One unit more than the limit, so the last one shows whether the function stops at 1000.
  Units out(1001, kUnitSentinel);
  uint32_t count = 99;
  const char* bad = "nuv_sms_change_string_to_ucs2 the inpue parameter is error\n";
  // Its lines go to standard error, as every line does: standard output stays the
  // caller's.
  for (int which = 0; which < 4; ++which) {
    // Each round spoils one argument: the text, its length, the output or the count, in that
    // order.
    Capture cout(Capture::kStdout);
    Capture err;
    EXPECT_EQ(nuv_sms_change_string_to_ucs2(which == 0 ? nullptr : "0041", which == 1 ? 0u : 4u,
                                            which == 2 ? nullptr : out.data(),
                                            which == 3 ? nullptr : &count),
              0);
    EXPECT_EQ(err.text(), bad);
    EXPECT_EQ(cout.text(), "");
  }
  // None of the four refusals may touch the caller's count.
  EXPECT_EQ(count, 99u);

  // 1001 groups: only the first 1000 are converted and written.
  std::string text;
  for (int i = 0; i < 1001; ++i) text += "0041";
  EXPECT_EQ(nuv_sms_change_string_to_ucs2(text.c_str(), static_cast<uint32_t>(text.size()),
                                          out.data(), &count),
            1);
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(out[999], 0x0041);
  EXPECT_EQ(out[1000], kUnitSentinel);

  // Makes the function's next allocation fail. The arguments are valid here, so the different
  // message shows that this path was taken and not the argument check.
  nuv::testing::fail_allocation(1);
  Capture err;
  EXPECT_EQ(nuv_sms_change_string_to_ucs2("0041", 4, out.data(), &count), 0);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(err.text(), "nuv_sms_change_string_to_ucs2 malloc failed\n");
}

// The value is stored as the digits are read, so a failure leaves what came before the offending
// character: "12G4" leaves 0x12 = 18, and "4294967296" leaves 429496729, as adding the final 6
// would pass 32 bits. If the first character is already bad, the output is untouched. An empty
// text succeeds without writing, but a text of blanks alone writes 0.
TEST(AscUtilAtoi, DigitsSpacesAndOverflowBounds) {
  // Not zero, so that an output never written can be told from a stored 0.
  constexpr uint32_t kUntouched = 0xA5A5A5A5u;
  struct Case {
    const char* text;
    uint32_t base;
    int32_t rc;
    uint32_t value;
  } cases[] = {
      {"1A", 16, 0, 26},
      {"ff", 16, 0, 255},
      {" 1 2 ", 16, 0, 18},
      {"FFFFFFFF", 16, 0, 4294967295u},
      {"100000000", 16, -1, 268435456},
      {"12G4", 16, -1, 18},
      {"G", 16, -1, kUntouched},
      {"", 16, 0, kUntouched},
      {"   ", 16, 0, 0},
      {"4294967295", 10, 0, 4294967295u},
      {"4294967296", 10, -1, 429496729},
      {"42949672950", 10, -1, 4294967295u},
      {"z", 36, 0, 35},
      {"[", 36, -1, kUntouched},
      {"-1", 10, -1, kUntouched},
      {"\xC3\xA9", 16, -1, kUntouched},
      {"101", 2, 0, 5},
      {"2", 2, -1, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    uint32_t v = kUntouched;
    EXPECT_EQ(nuv_sms_asc_util_atoi(&v, c.text, c.base), c.rc);
    EXPECT_EQ(v, c.value);
  }
}

// Ten digits and 26 letters make 36 the highest base with a character for every digit; below 2
// there is no positional notation.
TEST(AscUtilAtoi, RefusesNullArgumentsAndBasesWithoutMeaning) {
  uint32_t v = 7;
  EXPECT_EQ(nuv_sms_asc_util_atoi(nullptr, "1", 16), -1);
  EXPECT_EQ(nuv_sms_asc_util_atoi(&v, nullptr, 16), -1);
  EXPECT_EQ(nuv_sms_asc_util_atoi(&v, "1", 0), -1);
  EXPECT_EQ(nuv_sms_asc_util_atoi(&v, "1", 1), -1);
  EXPECT_EQ(nuv_sms_asc_util_atoi(&v, "1", 37), -1);
  EXPECT_EQ(v, 7u);
}

// The count is the number of bytes to produce, not of characters to read. A bad pair makes the
// result -1, but later pairs are still converted. A pair without a leading digit repeats the byte
// before it, or gives 0 if it is the first: "12G4" gives 12 12, "G122" gives 00 22. A text that
// runs out goes on repeating its last byte up to the count.
TEST(AscToHex, PairsOfDigits) {
  struct Case {
    const char* text;
    int32_t count;
    int32_t rc;
    Bytes want;
  } cases[] = {
      {"3f20", 2, 0, {0x3F, 0x20}},
      {"ABC", 2, 0, {0xAB, 0x0C}},
      {"1G22", 2, -1, {0x01, 0x22}},
      {"G122", 2, -1, {0x00, 0x22}},
      {"12G4", 2, -1, {0x12, 0x12}},
      {"AB", 4, -1, {0xAB, 0xAB, 0xAB, 0xAB}},  // the text ran out
      {"", 1, -1, {0x00}},
      {"0102", 1, 0, {0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Exactly the text on the heap, so a read past its terminator is caught.
    size_t len = std::strlen(c.text);
    std::unique_ptr<char[]> text(new char[len + 1]);
    std::memcpy(text.get(), c.text, len + 1);
    Bytes out(static_cast<size_t>(c.count) + 2, 0x5A);
    Capture err;
    EXPECT_EQ(nuv_sms_util_asc_to_hex(text.get(), out.data(), c.count), c.rc);
    // This line is expected for every case, whether the conversion succeeds or not.
    EXPECT_EQ(err.text(), "I:nuv_sms:nuv_sms_util_asc_to_hex \n");
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.count), c.want);
    EXPECT_EQ(out[static_cast<size_t>(c.count)], 0x5A);
  }
}

// A count of zero or less is a success with nothing written, while a null pointer is an error.
TEST(AscToHex, NothingToProduce) {
  uint8_t out = 0x5A;
  EXPECT_EQ(nuv_sms_util_asc_to_hex("41", &out, 0), 0);
  EXPECT_EQ(nuv_sms_util_asc_to_hex("41", &out, -2), 0);
  EXPECT_EQ(nuv_sms_util_asc_to_hex(nullptr, &out, 1), -1);
  EXPECT_EQ(nuv_sms_util_asc_to_hex("41", nullptr, 1), -1);
  EXPECT_EQ(out, 0x5A);
}

// The width includes the terminating zero: width 4 keeps "123" of "123456", drops the rest and
// goes on after the separator, and width 1 leaves room for an empty string only. A separator at
// the start or next to another gives an empty row, but one at the very end opens no further row.
// Fields beyond max are dropped.
TEST(SplitBySeparator, RowsOfFixedWidth) {
  struct Case {
    const char* text;
    int32_t width;
    uint8_t max;
    int32_t rc;
    std::vector<std::string> rows;
  } cases[] = {
      {"111;222;333", 41, 5, 3, {"111", "222", "333"}},
      {"111;222;", 41, 5, 2, {"111", "222"}},
      {";111", 41, 5, 2, {"", "111"}},
      {"1;;2", 41, 5, 3, {"1", "", "2"}},
      {"1;2;3;4;5;6", 41, 5, 5, {"1", "2", "3", "4", "5"}},
      {"1;2;3;4;5;", 41, 5, 5, {"1", "2", "3", "4", "5"}},
      {"123456;7", 4, 5, 2, {"123", "7"}},
      {"12", 1, 5, 1, {""}},
      {"a;b;c", 41, 1, 1, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t w = static_cast<size_t>(c.width);
    // One row more than max, so a row written too many falls on sentinels and not outside the
    // buffer.
    std::vector<char> dst(w * (c.max + 1u), kByteSentinel);
    Capture err;
    EXPECT_EQ(NUV_SMS_split_str_by_separator(c.text, dst.data(), c.width, ';', c.max), c.rc);
    EXPECT_EQ(err.text(), "");
    for (size_t r = 0; r < c.rows.size(); ++r) {
      // Reads up to the first zero byte, so a row without its terminator would run on into the
      // sentinels and fail to match.
      EXPECT_EQ(std::string(&dst[r * w]), c.rows[r]) << "row " << r;
    }
    // Rows behind the last one are left as they were.
    for (size_t i = w * c.rows.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], kByteSentinel);
  }
}

// The refusal value is 0, the number of rows, and not -1 as in the conversions above. Each case
// has one unusable argument; an empty text is among them, although an empty field inside a text
// does give a row.
TEST(SplitBySeparator, RefusesWhatGivesNoRow) {
  char dst[41] = {kByteSentinel};
  const char* line = "I:nuv_sms:NUV_SMS_split_str_by_separator param is null! \n";
  struct Case {
    const char* text;
    char* dst;
    int32_t width;
    uint8_t max;
  } cases[] = {{"", dst, 41, 5},     {nullptr, dst, 41, 5}, {"1", nullptr, 41, 5},
               {"1", dst, 0, 5},     {"1", dst, -41, 5},    {"1", dst, 41, 0}};
  for (const Case& c : cases) {
    Capture err;
    EXPECT_EQ(NUV_SMS_split_str_by_separator(c.text, c.dst, c.width, ';', c.max), 0);
    EXPECT_EQ(err.text(), line);
  }
  // Only the first element was set to the sentinel (the initializer zeroes the others), so this
  // checks that no first row was begun.
  EXPECT_EQ(dst[0], kByteSentinel);
}

}  // namespace
