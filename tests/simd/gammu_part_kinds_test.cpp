// What the modem side makes of parts besides plain text, on gammu's dummy phone: 8-bit
// data with its bytes, the application ports (8- and 16-bit) and the concatenation (8- and
// 16-bit references) of the user data header in either order, the message class, and
// keys that tell data parts apart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tools/simd/radios/gammu/gammu_radio.h"

#ifdef NUV_SIMD_HAVE_GAMMU

namespace {

using Coding = simd::RadioPart::Coding;

struct Recorder final : simd::RadioEvents {
  bool on_part(const simd::RadioPart& p) override {
    parts.push_back(p);
    return true;
  }
  bool on_report(const simd::RadioReport&) override { return true; }
  void on_parts_done(size_t) override {}
  void on_ussd(const simd::RadioUssd&) override {}
  void on_ready(bool) override {}
  std::vector<simd::RadioPart> parts;
};

struct Case {
  const char* sender;
  const char* coding;  // of the dummy phone's file
  const char* udh;     // with its length byte; "" none
  const char* text;    // Text00
  int length;
  int msg_class;
  // What comes up.
  Coding want_coding;
  std::vector<uint8_t> data;
  int dst_port, src_port;
  bool port16;
  int ref;
  bool ref16;
  int total, seq;
};

class GammuPartKinds : public nuvtest::RootTest {};

TEST_F(GammuPartKinds, DataPortsConcatenationAndClassComeUpAsTheHeaderSays) {
  auto& root = root_;
  const std::string phone = root.dir() + "/phone";
  const std::string rc = root.dir() + "/gammurc";
  std::ofstream(rc) << "[gammu]\nmodel = dummy\nconnection = none\ndevice = " << phone << "\n";
  ::mkdir(phone.c_str(), 0770);
  ::mkdir((phone + "/sms").c_str(), 0770);
  ::mkdir((phone + "/sms/1").c_str(), 0770);
  const std::vector<Case> cases = {
      {"+4917001", "8bit", "0605040B8423F0", "0106AE00FF", 5, -1, Coding::kData8, {0x01, 0x06, 0xAE, 0x00, 0xFF},
       2948, 9200, true, 0, false, 1, 1},
      {"+4917002", "8bit", "0B05040B8423F00003420302", "AAAA", 2, -1, Coding::kData8, {0xAA, 0xAA}, 2948, 9200,
       true, 0x42, false, 3, 2},
      {"+4917003", "8bit", "0C08041234020105040B8423F0", "BB", 1, -1, Coding::kData8, {0xBB}, 2948, 9200, true,
       0x1234, true, 2, 1},
      {"+4917004", "8bit", "0404021020", "000102", 3, 1, Coding::kData8, {0x00, 0x01, 0x02}, 0x10, 0x20, false, 0,
       false, 1, 1},
      {"+4917005", "8bit", "", "41", 1, 0, Coding::kData8, {0x41}, -1, -1, false, 0, false, 1, 1},
      {"+4917006", "Default_No_Compression", "", "00480069", 2, 0, Coding::kGsm7, {}, -1, -1, false, 0, false, 1, 1},
      {"+4917007", "Unicode_No_Compression", "", "0416", 1, -1, Coding::kUcs2, {}, -1, -1, false, 0, false, 1, 1},
  };
  int location = 1;
  for (const Case& c : cases) {
    std::ofstream f(phone + "/sms/1/" + std::to_string(location++));
    f << "[SMSBackup000]\nPDU = Deliver\nDateTime = 20261224T100000Z\nState = UnRead\nNumber = \"" << c.sender
      << "\"\n";
    if (*c.udh != '\0') f << "UDH = " << c.udh << "\n";
    f << "Text00 = " << c.text << "\nCoding = " << c.coding << "\nFolder = 1\nLength = " << c.length
      << "\nClass = " << c.msg_class << "\n";
  }
  // Two data parts that differ only in their bytes.
  for (const char* bytes : {"01", "02"}) {
    std::ofstream(phone + "/sms/1/" + std::to_string(location++))
        << "[SMSBackup000]\nPDU = Deliver\nDateTime = 20261224T100000Z\nState = UnRead\nNumber = \"+4917009\"\n"
        << "Text00 = " << bytes << "\nCoding = 8bit\nFolder = 1\nLength = 1\nClass = -1\n";
  }
  Recorder events;
  auto radio = simd::make_gammu_radio(simd::ModemOptions{rc, 0, 10});
  std::string error;
  ASSERT_TRUE(radio->start(events, error)) << error;
  radio->poll(true);
  ASSERT_EQ(events.parts.size(), cases.size() + 2);
  for (const Case& c : cases) {
    const simd::RadioPart* p = nullptr;
    for (const auto& q : events.parts) {
      if (q.sender == c.sender) p = &q;
    }
    ASSERT_NE(p, nullptr) << c.sender;
    EXPECT_EQ(p->coding, c.want_coding) << c.sender;
    EXPECT_EQ(p->data, c.data) << c.sender;
    EXPECT_EQ(p->dst_port, c.dst_port) << c.sender;
    EXPECT_EQ(p->src_port, c.src_port) << c.sender;
    EXPECT_EQ(p->port16, c.port16) << c.sender;
    EXPECT_EQ(p->ref, c.ref) << c.sender;
    EXPECT_EQ(p->ref16, c.ref16) << c.sender;
    EXPECT_EQ(p->total, c.total) << c.sender;
    EXPECT_EQ(p->seq, c.seq) << c.sender;
    EXPECT_EQ(p->msg_class, c.msg_class) << c.sender;
    EXPECT_TRUE(p->text_ok) << c.sender;
    if (c.want_coding == Coding::kData8) {
      EXPECT_TRUE(p->units.empty()) << c.sender;
    }
  }
  // Data parts that differ only in their bytes have keys of their own.
  std::vector<std::string> keys;
  for (const auto& q : events.parts) {
    if (q.sender == "+4917009") keys.push_back(q.key);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
  radio->stop();
}

}  // namespace

#endif
