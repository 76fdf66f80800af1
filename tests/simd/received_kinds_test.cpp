// The WMS service on a radio, for what the network sends besides plain text: WAP pushes
// (single or in segments, in any order, repeated, 8- and 16-bit references and ports)
// into the push store and on to the OMA DM hand-off; other 8-bit data, empty and flash
// messages stored as messages whose bytes read back exactly; what cannot be stored left
// on the modem with one line; the new-message indication for stored messages only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nuv_wms_db.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/indications.h"
#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/services/received_kinds.h"
#include "tools/simd/services/wms_service.h"

namespace {

using Coding = simd::RadioPart::Coding;

// A modem that answers everything and holds nothing: the tests hand the parts in.
class ScriptedRadio final : public simd::Radio {
 public:
  bool start(simd::RadioEvents&, std::string&) override { return true; }
  void stop() override {}
  bool ready() const override { return true; }
  int poll_interval_ms() const override { return 100; }
  void poll(bool) override {}
  bool send(const std::string&, const std::vector<uint16_t>&, uint8_t, bool, std::vector<int>& refs,
            std::string&) override {
    refs.push_back(1);
    return true;
  }
  bool get_sca(std::string& out) override {
    out = "+4917000000";
    return true;
  }
  bool set_sca(const std::string&, std::string&) override { return true; }
  bool sim_sms_status(int&, int&) override { return false; }
  bool read_contacts(std::vector<simd::RadioContact>&, std::string&) override { return true; }
  bool contacts_capacity(int&) override { return false; }
  bool write_contact(const simd::RadioContact&, std::string&) override { return true; }
  bool delete_contact(int, std::string&) override { return true; }
  bool own_number(std::string&) override { return false; }
  simd::RadioUssd ussd_dial(const std::string&) override { return {}; }
  simd::RadioUssd ussd_answer(const std::string&) override { return {}; }
  simd::RadioUssd ussd_cancel() override { return {}; }
};

std::vector<uint8_t> bytes_of(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// 8-bit data as the modem gives it; the key made of all that tells the part.
simd::RadioPart data_part(const std::string& from, const std::string& hex, int dst_port = -1, uint16_t ref = 0,
                          int total = 1, int seq = 1) {
  simd::RadioPart p;
  p.sender = from;
  p.coding = Coding::kData8;
  p.seven_bit = false;
  p.data = bytes_of(hex);
  p.dst_port = dst_port;
  p.src_port = dst_port >= 0 ? 9200 : -1;
  p.port16 = true;
  p.ref = ref;
  p.total = total;
  p.seq = seq;
  p.time = simd::TimeStamp{"2026", "12", "24", "10", "00", "00", "+04"};
  p.key = from + "|" + std::to_string(ref) + "|" + std::to_string(seq) + "/" + std::to_string(total) + "|" + hex;
  return p;
}

simd::RadioPart wap_part(const std::string& from, const std::string& hex, uint16_t ref = 0, int total = 1,
                         int seq = 1) {
  return data_part(from, hex, simd::kWapPushPort, ref, total, seq);
}

simd::RadioPart text_part(const std::string& from, const std::string& text, int msg_class = -1) {
  simd::RadioPart p;
  p.sender = from;
  p.units = simd::utf8_to_units(text);
  p.seven_bit = simd::all_seven_bit(p.units);
  p.coding = p.seven_bit ? Coding::kGsm7 : Coding::kUcs2;
  p.msg_class = msg_class;
  p.time = simd::TimeStamp{"2026", "12", "24", "10", "00", "00", "+04"};
  p.key = from + "|text|" + std::to_string(msg_class) + "|" + text;
  return p;
}

class ReceivedKindsTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    settings_.latency_ms = 0;
    settings_.root = root_.dir();
    settings_.ready_at_start = false;
    wms_ = std::make_unique<simd::WmsService>(settings_, scheduler_, indications_);
    wms_->attach(&port_, true);
    ASSERT_TRUE(wms_->start());
    wms_->radio_ready(true);
  }

  // The bytes the OMA DM client receives for reference `ref`, as hex (empty: none).
  std::string pushed(int ref) {
    std::vector<uint8_t> out(5120, 0);
    uint16_t length = 0;
    EXPECT_EQ(nuv_wms_db_get_wappush_content_send_to_omadm(ref, &length, out.data()), 1);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
      hex.push_back(kDigits[out[i] >> 4]);
      hex.push_back(kDigits[out[i] & 0xF]);
    }
    return hex;
  }
  long long count(const std::string& sql) { return nuvtest::sql_int(root_.sms_db(), sql); }
  std::string new_msg_flag() {
    char value[NUV_PARAM_TEXT_SIZE] = {};
    nuv_wms_db_get_cfg_param_string("new_msg_flag", value);
    return value;
  }
  // Hands the parts in as one round of the modem; what it says on standard output.
  std::string round(const std::vector<simd::RadioPart>& parts, std::vector<bool>* taken = nullptr) {
    testing::internal::CaptureStdout();
    size_t n = 0;
    for (const auto& p : parts) {
      bool t = wms_->receive_part(p);
      if (taken != nullptr) taken->push_back(t);
      n += t ? 1 : 0;
    }
    wms_->parts_done(n);
    return testing::internal::GetCapturedStdout();
  }
  static size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  simd::Settings settings_;
  simd::Scheduler scheduler_;
  simd::Indications indications_;
  ScriptedRadio radio_;
  simd::SameThreadRadio port_{radio_, scheduler_};
  std::unique_ptr<simd::WmsService> wms_;
};

// A push in one segment is stored as `inject wap` stores one and reaches the OMA DM
// hand-off; no message row, no new-message indication.
TEST_F(ReceivedKindsTest, SinglePushReachesTheOmaDmHandOff) {
  std::string out = round({wap_part("+4917000099", "0106040302AE81EA")});
  EXPECT_EQ(pushed(0), "0106040302AE81EA");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wappush WHERE Number = '+4917000099' AND Cc_Total = 1 AND Push_len = 8"), 1);
  EXPECT_NE(out.find("WAP push from +4917000099: 8 byte(s) in 1 segment(s), reference 0"), std::string::npos) << out;
  EXPECT_NE(new_msg_flag(), "TRUE");
  // Another push of one segment from the same sender is another push, under a reference of its own.
  out = round({wap_part("+4917000099", "0A0B")});
  EXPECT_EQ(pushed(1), "0A0B");
  EXPECT_EQ(pushed(0), "0106040302AE81EA");
}

// Segments in any order, repeated, under 8- and 16-bit references, with 8- or 16-bit
// ports: each push is joined from its own segments, told once when complete.
TEST_F(ReceivedKindsTest, SegmentsJoinWhateverTheirOrderAndRepeats) {
  struct Case {
    const char* what;
    uint16_t ref;
    bool ref16;
    bool port16;
  };
  const std::vector<Case> cases = {{"8-bit reference, 16-bit ports", 7, false, true},
                                   {"16-bit reference, 8-bit ports", 0x1234, true, false}};
  for (const Case& c : cases) {
    auto seg = [&](int seq, const std::string& hex) {
      simd::RadioPart p = wap_part("+491", hex, c.ref, 3, seq);
      p.ref16 = c.ref16;
      p.port16 = c.port16;
      return p;
    };
    // The network sends segment 3 twice (a part of its own on the modem, its key another).
    simd::RadioPart again = seg(3, "CCCC");
    again.key += "|again";
    std::string out = round({seg(3, "CCCC"), seg(1, "AAAA"), again});
    EXPECT_EQ(occurrences(out, "WAP push from +491:"), 0u) << c.what << out;
    out = round({seg(1, "AAAA"), seg(2, "BBBBBB")});
    EXPECT_EQ(occurrences(out, "WAP push from +491: 7 byte(s) in 3 segment(s), reference " + std::to_string(c.ref)),
              1u)
        << c.what << out;
    EXPECT_EQ(pushed(c.ref), "AAAABBBBBBCCCC") << c.what;
    EXPECT_EQ(count("SELECT COUNT(*) FROM wappush WHERE Cc_Ref = " + std::to_string(c.ref)), 3) << c.what;
    // A segment repeated after the push is complete changes nothing and tells nothing.
    out = round({seg(2, "BBBBBB")});
    EXPECT_EQ(occurrences(out, "WAP push from +491:"), 0u) << c.what << out;
    EXPECT_EQ(pushed(c.ref), "AAAABBBBBBCCCC") << c.what;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms"), 0);
  EXPECT_NE(new_msg_flag(), "TRUE");
}

// A reference that another push holds in the store (another sender, or the same sender's
// earlier push) is not mixed with it: the new push takes a free reference.
TEST_F(ReceivedKindsTest, ReferenceHeldByAnotherPushIsNotMixedWithIt) {
  round({wap_part("+491", "1111", 5, 2, 1), wap_part("+491", "2222", 5, 2, 2)});
  ASSERT_EQ(pushed(5), "11112222");
  // Another sender under the same reference, and the first sender's next push under it.
  std::string out = round({wap_part("+492", "3333", 5, 2, 2), wap_part("+491", "5555", 5, 2, 1)});
  out += round({wap_part("+492", "4444", 5, 2, 1), wap_part("+491", "6666", 5, 2, 2)});
  EXPECT_EQ(pushed(5), "11112222");
  EXPECT_EQ(pushed(0), "44443333") << out;
  EXPECT_EQ(pushed(1), "55556666") << out;
  EXPECT_EQ(occurrences(out, "the network's reference is held by another push"), 4u) << out;
  // The first sender's next push under the same reference, its first segment the same
  // bytes as the complete push's: a push of its own.
  simd::RadioPart first = wap_part("+491", "1111", 5, 2, 1);
  first.key += "|later";
  out = round({first, wap_part("+491", "7777", 5, 2, 2)});
  EXPECT_EQ(pushed(2), "11117777") << out;
  EXPECT_EQ(pushed(5), "11112222");
}

// 8-bit data for another port, an empty message and flash messages are messages: their
// Dcs says what came, their bytes and text read back exactly; a multi-part data message
// joins as a text does.
TEST_F(ReceivedKindsTest, DataEmptyAndFlashMessagesAreStoredAsTheyCame) {
  struct Case {
    const char* what;
    simd::RadioPart part;
    int dcs;
    const char* content;
  };
  simd::RadioPart flash_data = data_part("+495", "00FF7F");
  flash_data.msg_class = 0;
  simd::RadioPart class1_ucs2 = text_part("+497", "\xD0\x96", 1);  // U+0416
  const std::vector<Case> cases = {
      {"8-bit data for port 5000", data_part("+491", "000102FE0AFF", 5000), 4, "00000001000200FE000A00FF"},
      {"8-bit data without ports", data_part("+492", "41"), 4, "0041"},
      {"empty text", text_part("+493", ""), 0, ""},
      {"flash 7-bit", text_part("+494", "Hi", 0), 0x10, "00480069"},
      {"flash 8-bit data", flash_data, 0x14, "000000FF007F"},
      {"flash UCS-2", text_part("+496", "\xD0\x96", 0), 0x18, "0416"},
      {"class 1 UCS-2", class1_ucs2, 0x19, "0416"},
  };
  for (const Case& c : cases) {
    std::vector<bool> taken;
    round({c.part}, &taken);
    EXPECT_TRUE(taken.at(0)) << c.what;
    auto rows = nuvtest::sql_rows(root_.sms_db(), "SELECT Dcs, Content, Tag FROM sms WHERE Number = '" + c.part.sender + "'");
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].at(0).value_or(""), std::to_string(c.dcs)) << c.what;
    EXPECT_EQ(rows[0].at(1).value_or("?"), c.content) << c.what;
    EXPECT_EQ(rows[0].at(2).value_or(""), "1") << c.what;
  }
  // Two parts of data, the second first.
  round({data_part("+498", "CDEF", 1234, 9, 2, 2), data_part("+498", "00AB", 1234, 9, 2, 1)});
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Number = '+498' AND Dcs = 4 AND Content = '000000AB00CD00EF'"), 1);
  EXPECT_EQ(new_msg_flag(), "TRUE");
}

// A part that cannot be stored stays on the modem (false) with one line, however often
// the modem gives it again; the new-message indication goes out only for what was stored.
TEST_F(ReceivedKindsTest, WhatCannotBeStoredStaysWithOneLineAndNoIndication) {
  simd::RadioPart compressed = text_part("+491", "");
  compressed.text_ok = false;
  std::string out;
  for (int poll = 0; poll < 3; ++poll) {
    std::vector<bool> taken;
    out += round({compressed}, &taken);
    EXPECT_FALSE(taken.at(0));
  }
  EXPECT_EQ(occurrences(out, "message from +491"), 1u) << out;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms"), 0);
  EXPECT_NE(new_msg_flag(), "TRUE");

  // Met before, or a WAP push: taken from the modem, yet no new message.
  round({text_part("+492", "once")});
  nuvtest::sql_exec(root_.sms_db(), "UPDATE param SET Param_String_Value = 'FALSE' WHERE Param_Name = 'new_msg_flag'");
  round({text_part("+492", "once"), wap_part("+493", "01")});
  EXPECT_EQ(new_msg_flag(), "FALSE");
  round({text_part("+492", "twice")});
  EXPECT_EQ(new_msg_flag(), "TRUE");

  // A push segment the store cannot take stays on the modem, told once.
  nuvtest::sql_exec(root_.sms_db(), "DROP TABLE wappush");
  out.clear();
  for (int poll = 0; poll < 2; ++poll) {
    std::vector<bool> taken;
    out += round({wap_part("+494", "02", 3, 2, 1)}, &taken);
    EXPECT_FALSE(taken.at(0));
  }
  EXPECT_EQ(occurrences(out, "WAP push segment 1 of 2 from +494 not stored yet"), 1u) << out;
}

}  // namespace
