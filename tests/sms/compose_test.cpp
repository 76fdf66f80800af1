// Composing outgoing messages: the message structure, the send and save commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/alloc.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sms_client.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;
using nuvtest::Expected;
using Bytes = std::vector<uint8_t>;

// The two refusal lines differ by the "!" before the space, so neither contains the other and
// counting one of them tells which coding refused the text.
constexpr char kTooLong7[] = "I:nuv_sms:msg content is to long \n";
constexpr char kTooLongUcs2[] = "I:nuv_sms:msg content is to long! \n";
// The command code fills bytes 0 to 3, so an offset within the message structure is added to this
// one: the text, at 210 in the structure, lies at 214 in the command.
constexpr size_t kMsg = 4;  // offset of the message structure in the command buffer

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Looks at the raw bytes, so padding between members counts too; comparing member by member would
// miss it.
bool all_zero(const SmsMsgStruct& m) {
  const auto* p = reinterpret_cast<const uint8_t*>(&m);
  for (size_t i = 0; i < sizeof m; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Tests either call NUV_SMS_FillMsgStruct through fill() and inspect the structure, or call a
// sender and compare the bytes the service received. The members err_ and out_ hold the output of
// the latest fill() and are replaced by the next one, so a count taken from them covers a single
// call.
class ComposeTest : public nuvtest::SmsClientTest {
 protected:
  // Fills a structure, capturing both streams.
  int32_t fill(const char* text, const char* receivers, SmsMsgStruct& m, uint32_t id = 7) {
    // The structure starts as 0xEE, so a byte the call leaves alone shows up as nonzero. The zero
    // checks on refused messages and on unused space depend on this.
    std::memset(&m, 0xEE, sizeof m);
    Capture err;
    Capture out(Capture::kStdout);
    int32_t rc = NUV_SMS_FillMsgStruct(text, receivers, id, 0, &m);
    out_ = out.text();
    err_ = err.text();
    return rc;
  }
  // msg_len counts bytes, not characters, in UCS-2 too, so it serves directly as the end of the
  // range.
  Bytes content(const SmsMsgStruct& m) { return Bytes(m.content, m.content + m.msg_len); }
  std::string err_, out_;
};

TEST_F(ComposeTest, SevenBitTextKeepsItsBytes) {
  SmsMsgStruct m;
  ASSERT_EQ(fill("Hello", "123;456", m), 0);
  EXPECT_EQ(m.id, 7u);
  EXPECT_EQ(m.dcs, NUV_SMS_DCS_7BIT);
  EXPECT_EQ(m.msg_len, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.content), 5), "Hello");
  EXPECT_EQ(m.receiver_count, 2);
  EXPECT_STREQ(m.receivers[0], "123");
  EXPECT_STREQ(m.receivers[1], "456");
  // The whole stream is compared, so an additional line would fail the test as well.
  EXPECT_EQ(err_,
            "I:nuv_sms:NUV_SMS_FillMsgStruct,msg_len:5,dcs:1,receiver count2 \n"
            "I:nuv_sms:NUV_SMS_FillMsgStruct,ID:7 \n");
  EXPECT_EQ(out_, "");
  // Every byte behind the used ones is zero.
  SmsMsgStruct want;
  // Zeroing by memset also clears the padding, which the memcmp over the full structure below
  // includes.
  std::memset(&want, 0, sizeof want);
  want.id = 7;
  want.receiver_count = 2;
  std::strcpy(want.receivers[0], "123");
  std::strcpy(want.receivers[1], "456");
  std::memcpy(want.content, "Hello", 5);
  want.msg_len = 5;
  want.dcs = 1;
  EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0);
}

// A 7-bit text may take 765 bytes and a UCS-2 text 800, which is 400 two-byte units. One wide
// character switches the whole text to UCS-2: 764 ASCII characters and one e-acute make 765 units
// or 1530 bytes and are refused, though 765 ASCII characters fit.
TEST_F(ComposeTest, CodingAndLengthLimits) {
  struct Case {
    const char* name;
    std::string text;
    int32_t rc;
    uint32_t dcs;
    // Length in bytes after coding: 7 ASCII characters and one e-acute are 8 units, so 16.
    size_t msg_len;
    const char* line;  // expected failure line
  } cases[] = {
      {"765 ASCII", std::string(765, 'a'), 0, 1, 765, nullptr},
      {"766 ASCII", std::string(766, 'a'), 4, 0, 0, kTooLong7},
      {"400 e-acute", repeat("\xC3\xA9", 400), 0, 2, 800, nullptr},
      {"401 e-acute", repeat("\xC3\xA9", 401), 4, 0, 0, kTooLongUcs2},
      {"671 e-acute", repeat("\xC3\xA9", 671), 4, 0, 0, kTooLongUcs2},
      {"764 ASCII and one e-acute", std::string(764, 'a') + "\xC3\xA9", 4, 0, 0, kTooLongUcs2},
      // A wide character found wherever it lies among eight-byte groups and the rest.
      {"7 ASCII and one e-acute", std::string(7, 'a') + "\xC3\xA9", 0, 2, 16, nullptr},
      {"8 ASCII and one e-acute", std::string(8, 'a') + "\xC3\xA9", 0, 2, 18, nullptr},
      {"16 ASCII and one e-acute", std::string(16, 'a') + "\xC3\xA9", 0, 2, 34, nullptr},
      {"invalid byte after ASCII stays 7-bit", "abc\xFF\xC3\xA9", 0, 1, 6, nullptr},
      {"overlong zero is 7-bit", "a\xC0\x80z", 0, 1, 4, nullptr},
      {"empty", "", 0, 1, 0, nullptr},
      {"ASCII above 1340 bytes is a 7-bit refusal", std::string(2000, 'a'), 4, 0, 0, kTooLong7},
      {"wide text above 1340 bytes", repeat("\xE4\xB8\xAD", 447), 4, 0, 0, kTooLongUcs2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmsMsgStruct m;
    EXPECT_EQ(fill(c.text.c_str(), "1", m), c.rc);
    // A refusal leaves the structure fully zeroed, not half filled, and the line with the ID is
    // not logged. The coding and length columns of such a case are not looked at.
    if (c.rc != 0) {
      EXPECT_TRUE(all_zero(m));
      EXPECT_EQ(count_of(err_, c.line), 1) << err_;
      EXPECT_EQ(count_of(err_, "FillMsgStruct,ID"), 0);
      continue;
    }
    EXPECT_EQ(m.dcs, c.dcs);
    EXPECT_EQ(m.msg_len, c.msg_len);
    // Under 7-bit coding the bytes of the text are stored as given, even those above 0x7F:
    // "abc\xFF\xC3\xA9" keeps its 6 bytes because the invalid byte comes before the wide
    // character.
    if (c.dcs == 1) {
      EXPECT_EQ(std::memcmp(m.content, c.text.data(), c.msg_len), 0);
    }
    // ASSERT stops at the first stray byte; EXPECT could report hundreds of them for one case.
    for (size_t i = c.msg_len; i < sizeof m.content; ++i) ASSERT_EQ(m.content[i], 0) << i;
  }
}

// The UTF-8 input is decoded and each unit is written high byte first, whatever the byte order of
// the host: C3 A9 is U+00E9 and gives 00 E9, E4 B8 AD is U+4E2D and gives 4E 2D.
TEST_F(ComposeTest, Ucs2IsPackedMostSignificantByteFirst) {
  SmsMsgStruct m;
  ASSERT_EQ(fill("\xC3\xA9", "1", m), 0);
  EXPECT_EQ(m.dcs, NUV_SMS_DCS_UCS2);
  EXPECT_EQ(content(m), (Bytes{0x00, 0xE9}));
  // The lengths of the UCS-2 form go to standard error, as every line does.
  EXPECT_EQ(out_, "");
  // The first number counts 16-bit units and the second bytes, hence 1 and 2 for a single e-acute.
  EXPECT_NE(err_.find("nuv_sms:msg content length = 1! \nthe msg content length is = 2\n"), std::string::npos) << err_;

  // Decoding ends at the invalid byte: the rest is dropped.
  ASSERT_EQ(fill("\xC3\xA9\xFF\x41", "1", m), 0);
  // The 0x41 after the invalid byte would be a valid "A", but it is lost too. The call still
  // returns 0, so the caller gets no sign of the cut.
  EXPECT_EQ(content(m), (Bytes{0x00, 0xE9}));

  ASSERT_EQ(fill("A\xE4\xB8\xAD", "1", m), 0);
  EXPECT_EQ(content(m), (Bytes{0x00, 0x41, 0x4E, 0x2D}));
}

// U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give D83D, and its
// lower ten bits, 0x200, added to 0xDC00 give DE00.
TEST_F(ComposeTest, CharactersAboveTheBasicPlaneTravelAsSurrogatePairs) {
  SmsMsgStruct m;
  // "A", U+1F600, "B": the whole text arrives, not only the part before the emoji.
  ASSERT_EQ(fill("A\xF0\x9F\x98\x80" "B", "1", m), 0);
  // Three characters become four units, so the log below reports 4 units and 8 bytes.
  EXPECT_EQ(m.dcs, NUV_SMS_DCS_UCS2);
  EXPECT_EQ(content(m), (Bytes{0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x42}));
  // The lengths of the UCS-2 form go to standard error, as every line does.
  EXPECT_EQ(out_, "");
  EXPECT_NE(err_.find("nuv_sms:msg content length = 4! \nthe msg content length is = 8\n"), std::string::npos) << err_;

  // A pair counts as two characters against the 800-byte limit.
  std::string emoji = "\xF0\x9F\x98\x80";
  // 200 pairs of 4 bytes fill the 800 bytes exactly.
  ASSERT_EQ(fill(repeat(emoji, 200).c_str(), "1", m), 0);
  EXPECT_EQ(m.msg_len, 800);
  // 199 pairs take 796 bytes and the two letters 4 more, which again makes 800. With 200 pairs and
  // one letter the form needs 802 bytes and is refused.
  EXPECT_EQ(fill((repeat(emoji, 199) + "ab").c_str(), "1", m), 0);
  EXPECT_EQ(m.msg_len, 800);
  EXPECT_EQ(fill((repeat(emoji, 200) + "a").c_str(), "1", m), 4);
  EXPECT_EQ(count_of(err_, kTooLongUcs2), 1);

  // An invalid four-byte form still ends the decoding.
  ASSERT_EQ(fill("\xC3\xA9\xF0\x8F\xBF\xBF\x41", "1", m), 0);
  // F0 8F BF BF is an overlong form of U+FFFF. It is refused as a whole, so the e-acute before it
  // stays and the "A" after it is dropped.
  EXPECT_EQ(content(m), (Bytes{0x00, 0xE9}));
}

// The table has five rows of 41 bytes, 40 characters and a closing zero. A sixth receiver is
// dropped and a 45-digit number is cut to 40 digits, both with result 0. A trailing ";" adds no
// empty receiver, and an absent list counts as an empty one.
TEST_F(ComposeTest, ReceiverSlots) {
  struct Case {
    const char* receivers;  // null: absent
    uint8_t count;
    std::vector<std::string> rows;
  } cases[] = {
      {"1;2;3;4;5;6", 5, {"1", "2", "3", "4", "5"}},
      {"123456789012345678901234567890123456789012345", 1,
       {"1234567890123456789012345678901234567890"}},
      {"111;", 1, {"111"}},
      {"", 0, {}},
      {nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receivers ? c.receivers : "(null)");
    SmsMsgStruct m;
    ASSERT_EQ(fill("x", c.receivers, m), 0);
    EXPECT_EQ(m.receiver_count, c.count);
    // Rows without a receiver stay zero here, so the comparison also proves that unused rows and
    // the space behind short numbers were cleared.
    char want[5][41] = {};
    for (size_t r = 0; r < c.rows.size(); ++r) std::strcpy(want[r], c.rows[r].c_str());
    EXPECT_EQ(std::memcmp(m.receivers, want, sizeof want), 0);
  }
}

// The call is refused when text and receivers are both null, or when the structure is null. One of
// text and receivers may be missing.
TEST_F(ComposeTest, FillRefusesNullArguments) {
  SmsMsgStruct m;
  std::memset(&m, 0xEE, sizeof m);
  Capture err;
  EXPECT_EQ(NUV_SMS_FillMsgStruct(nullptr, nullptr, 1, 0, &m), 4);
  EXPECT_EQ(NUV_SMS_FillMsgStruct("a", "1", 1, 0, nullptr), 4);
  EXPECT_EQ(err.text(), repeat("I:nuv_sms:NUV_SMS_FillMsgStruct param is null \n", 2));
  // The cast keeps the low byte of the id, which is enough to see whether the 0xEE filling
  // survived.
  EXPECT_EQ(static_cast<uint8_t>(m.id), 0xEE);  // untouched
  SmsMsgStruct ok;
  Capture quiet;
  EXPECT_EQ(NUV_SMS_FillMsgStruct(nullptr, "1", 1, 0, &ok), 0);  // no text: an empty one
  EXPECT_EQ(ok.msg_len, 0);
  EXPECT_EQ(ok.receiver_count, 1);
}

// The senders, as the service sees them.

const uint8_t kExtra[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// Builds the bytes the service should receive: the code, the structure at offset 4 and, for a
// send, the 24 extra bytes behind it. Receivers are 41 bytes apart starting at 5, so the second
// one lies at 46 in the structure. The coding is fixed at 1, so this serves 7-bit texts; a UCS-2
// command has to be put together by the test itself.
Expected message_command(uint32_t code, uint32_t id, const std::string& text, bool extra,
                         std::initializer_list<const char*> receivers) {
  Expected e;
  e.u32(0, code).u32(kMsg + 0, id).u8(kMsg + 4, static_cast<uint8_t>(receivers.size()));
  size_t slot = 0;
  for (const char* r : receivers) e.text(kMsg + 5 + 41 * slot++, r);
  e.text(kMsg + 210, text).u16(kMsg + 1010, static_cast<uint16_t>(text.size()));
  e.u32(kMsg + 1016, 1);
  if (extra) e.raw(kMsg + 1024, kExtra, sizeof kExtra);
  return e;
}

// The id is the fourth argument here, 7, and the 99 before it does not appear in the expected
// command. After the hand-over the flag is 1, whatever older result it held.
TEST_F(ComposeTest, SendHandsOverCommand100) {
  set_int("sms_send_flag", 2);  // an unread result is overwritten
  Capture err;
  EXPECT_EQ(NUV_SMS_SendSms("Hello", "123;456", 99, 7, kExtra), 0);
  std::string log = err.text();
  EXPECT_EQ(one_command(), message_command(100, 7, "Hello", true, {"123", "456"}).bytes);
  EXPECT_EQ(get_int("sms_send_flag"), 1);
  size_t id = log.find("I:nuv_sms:send msg ID=7 \n");
  size_t free_line = log.find("I:nuv_wms_sms:free \n");
  size_t put = log.find("I:nuv_sms:put send msg to sms \n");
  ASSERT_NE(id, std::string::npos);
  ASSERT_NE(put, std::string::npos);
  EXPECT_LT(id, free_line);
  // This also catches a missing free line: find then gives npos, the largest size_t, which is not
  // below put.
  EXPECT_LT(free_line, put);
  EXPECT_EQ(log.substr(put), "I:nuv_sms:put send msg to sms \n");
}

TEST_F(ComposeTest, SendOfAnEmojiArrivesWhole) {
  Capture quiet;
  Capture quiet_out(Capture::kStdout);
  EXPECT_EQ(NUV_SMS_SendSms("hi \xF0\x9F\x91\x8B!", "5", 0, 3, kExtra), 0);
  // U+1F44B becomes the pair D83D DC4B. With the four other characters that makes 6 units, so the
  // message length is 12 bytes.
  const uint8_t coded[] = {0x00, 'h', 0x00, 'i', 0x00, ' ', 0xD8, 0x3D, 0xDC, 0x4B, 0x00, '!'};
  Expected e;
  e.u32(0, 100).u32(kMsg, 3).u8(kMsg + 4, 1).text(kMsg + 5, "5");
  e.raw(kMsg + 210, coded, sizeof coded).u16(kMsg + 1010, sizeof coded).u32(kMsg + 1016, 2);
  e.raw(kMsg + 1024, kExtra, sizeof kExtra);
  EXPECT_EQ(one_command(), e.bytes);
}

// The id is the third argument here, 8, unlike in NUV_SMS_SendSms where it is the fourth. The 99
// after it does not appear in the command.
TEST_F(ComposeTest, WriteHandsOverCommand101WithoutExtra) {
  Capture err;
  EXPECT_EQ(NUV_SMS_WriteSms("Hello", "123", 8, 99), 0);
  EXPECT_NE(err.text().find("I:nuv_sms:put write msg cmd to task \n"), std::string::npos);
  EXPECT_EQ(one_command(), message_command(101, 8, "Hello", false, {"123"}).bytes);
  EXPECT_EQ(get_int("sms_save_flag"), 1);
}

// Unlike the structure filling, a send needs both text and receivers, and the extra block too. The
// refusal comes before any buffer is requested, as the missing malloc line shows, and sets the
// flag to 3.
TEST_F(ComposeTest, SendRefusesNullArguments) {
  struct Case {
    const char* text;
    const char* receivers;
    const void* extra;
  } cases[] = {{nullptr, "1", kExtra}, {"a", nullptr, kExtra}, {"a", "1", nullptr}};
  for (const Case& c : cases) {
    Capture err;
    EXPECT_EQ(NUV_SMS_SendSms(c.text, c.receivers, 0, 1, c.extra), 1);
    std::string log = err.text();
    EXPECT_EQ(count_of(log, "I:nuv_sms:pointer is null \n"), 1);
    EXPECT_EQ(count_of(log, "malloc \n"), 0);
    EXPECT_EQ(get_int("sms_send_flag"), 3);
  }
  EXPECT_TRUE(nothing_sent());
}

TEST_F(ComposeTest, SendOfATextTooLongFailsAndFreesItsBuffer) {
  Capture err;
  EXPECT_EQ(NUV_SMS_SendSms(std::string(766, 'a').c_str(), "1", 0, 5, kExtra), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, kTooLong7), 1);
  // The id logged is 0 and not the 5 passed in, because the refused structure was cleared before
  // this line was written.
  EXPECT_EQ(count_of(log, "I:nuv_sms:send msg ID=0 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_sms:free \n"), 1);
  EXPECT_EQ(get_int("sms_send_flag"), 3);
  EXPECT_TRUE(nothing_sent());
}

TEST_F(ComposeTest, WriteRefusalsAndFailures) {
  {
    Capture err;
    // With both arguments null the result is 4 and nothing is logged under nuv_sms, while a text
    // that is too long gives 1. Both leave the flag at 3.
    EXPECT_EQ(NUV_SMS_WriteSms(nullptr, nullptr, 1, 0), 4);
    EXPECT_EQ(count_of(err.text(), "I:nuv_sms:"), 0);
    EXPECT_EQ(get_int("sms_save_flag"), 3);
  }
  {
    Capture err;
    EXPECT_EQ(NUV_SMS_WriteSms(repeat("\xC3\xA9", 401).c_str(), "1", 1, 0), 1);
    EXPECT_EQ(count_of(err.text(), kTooLongUcs2), 1);
    EXPECT_EQ(get_int("sms_save_flag"), 3);
  }
  EXPECT_TRUE(nothing_sent());
  // One of the two may be absent.
  Capture quiet;
  EXPECT_EQ(NUV_SMS_WriteSms("draft", nullptr, 2, 0), 0);
  EXPECT_EQ(one_command(), message_command(101, 2, "draft", false, {}).bytes);
}

TEST_F(ComposeTest, NoCommandBufferFailsWithTheFlagAtThree) {
  // The number of allocations in one flag write is measured, not fixed, so that the next one can
  // be made to fail: the request for the command buffer.
  unsigned long per_write = allocations_of_flag_write();
  struct Case {
    const char* flag;
    // Lambdas without captures convert to plain function pointers, so two senders with different
    // parameters fit one table.
    int32_t (*call)();
    const char* line;
  } cases[] = {
      {"sms_send_flag", [] { return NUV_SMS_SendSms("a", "1", 0, 1, kExtra); },
       "I:nuv_sms:get sms cmd buf failure \n"},
      {"sms_save_flag", [] { return NUV_SMS_WriteSms("a", "1", 1, 0); },
       "I:nuv_sms:get cmd buf failure \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    nuv::testing::fail_allocation(per_write + 1);  // the flag is written, the buffer refused
    Capture err;
    EXPECT_EQ(c.call(), 1);
    nuv::testing::fail_allocation(0);
    EXPECT_EQ(count_of(err.text(), c.line), 1);
    EXPECT_EQ(get_int(c.flag), 3);
  }
  EXPECT_TRUE(nothing_sent());
}

// Result 0 and flag 1 do not prove that the service got the command. With nobody to receive it,
// the failure shows up in the log alone and the flag stays at 1.
TEST_F(ComposeTest, SendWithoutAServiceStillReportsTheHandOver) {
  nuvtest::TempRoot no_service;
  {
    Capture quiet;
    // The database is created again after the new root is set up, so the flag write of the send
    // has a table to work on.
    ASSERT_EQ(nuv_wms_db_create_all(), 0);
  }
  Capture err;
  EXPECT_EQ(NUV_SMS_SendSms("a", "1", 0, 1, kExtra), 0);
  EXPECT_EQ(count_of(err.text(), "send msg to wms failure"), 1);
  EXPECT_EQ(get_int("sms_send_flag"), 1);
}

}  // namespace
