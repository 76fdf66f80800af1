// End to end on a phone, for what the network sends besides plain text: nuv-simd
// --gammurc on libgammu's dummy phone, its inbox filled with parts as a network hands them
// (8-bit data, user data headers with ports and references, empty and flash texts). A WAP
// push reaches the OMA DM hand-off (nuvctl wap show) joined from its segments; data,
// empty and flash messages read back through nuvctl as they came; what cannot be stored
// stays on the phone with one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/gammu_phone.h"
#include "tests/support/sql.h"

namespace {

using e2e::DummyPhone;
using e2e::DummyPhoneTest;
using nlohmann::json;

// The WAP push port (0x0B84) from the WAP connectionless session port (0x23F0).
const std::string kPorts16 = "05040B8423F0";

std::string udh(const std::string& elements) {
  char length[3];
  std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(elements.size() / 2));
  return length + elements;
}

DummyPhone::RawPart data(const std::string& udh_hex, const std::string& bytes_hex, int msg_class = -1) {
  DummyPhone::RawPart p;
  p.udh_hex = udh_hex;
  p.text_hex = bytes_hex;
  p.length = static_cast<int>(bytes_hex.size() / 2);
  p.msg_class = msg_class;
  return p;
}

json only_message_of(const json& messages, const std::string& number) {
  json found;
  int n = 0;
  for (const json& m : messages) {
    if (m.value("number", "") == number) {
      found = m;
      ++n;
    }
  }
  return n == 1 ? found : json();
}

class ModemKinds : public DummyPhoneTest {
 protected:
  // The push's bytes at the OMA DM hand-off once they are all there (hex, lower case).
  bool pushed(int ref, const std::string& hex) {
    return e2e::eventually([&] {
      e2e::Result r = ctl({"--json", "wap", "show", "--ref", std::to_string(ref)});
      json j = json::parse(r.out, nullptr, false);
      return r.status == 0 && !j.is_discarded() && j.value("hex", "") == hex;
    });
  }
  std::string content_of(int id) {
    auto rows = nuvtest::sql_rows(root_.sms_db(), "SELECT Content FROM sms WHERE Id = " + std::to_string(id));
    return rows.size() == 1 ? rows[0].at(0).value_or("(null)") : "(no row)";
  }
};

// A push of one segment and a push of three, arriving out of order with one repeated,
// under 8- and 16-bit references: each reaches the OMA DM hand-off whole, and neither
// becomes a message.
TEST_F(ModemKinds, WapPushFromTheNetworkReachesTheOmaDmHandOff) {
  start_service();
  const std::string sender = "+4917000099";
  const std::string single = "01060403AE81EA00C30A";  // a push PDU's first bytes, a zero among them
  phone_->receive_raw(sender, data(udh(kPorts16), single));
  ASSERT_TRUE(pushed(0, "01060403ae81ea00c30a")) << service_->output();
  EXPECT_TRUE(service_->logged("WAP push from +4917000099: 10 byte(s) in 1 segment(s), reference 0"));

  // 16-bit reference 0x1234, segments 3 and 1 (twice) first, then 2.
  auto seg16 = [&](int seq, const std::string& hex) {
    char concat[16];
    std::snprintf(concat, sizeof concat, "08041234%02X%02X", 3, seq);
    return data(udh(kPorts16 + concat), hex);
  };
  phone_->receive_raw(sender, seg16(3, "CCCC"));
  phone_->receive_raw(sender, seg16(1, "AAAA"));
  phone_->receive_raw(sender, seg16(1, "AAAA"));
  ASSERT_TRUE(e2e::eventually([&] { return phone_->inbox_parts() == 0; })) << service_->output();
  EXPECT_FALSE(service_->output().find("in 3 segment(s)") != std::string::npos) << service_->output();
  phone_->receive_raw(sender, seg16(2, "BBBBBB"));
  ASSERT_TRUE(pushed(0x1234, "aaaabbbbbbcccc")) << service_->output();
  EXPECT_TRUE(service_->logged("WAP push from +4917000099: 7 byte(s) in 3 segment(s), reference 4660"));

  // 8-bit reference 0x42, concatenation before the ports in the header, second segment first.
  phone_->receive_raw(sender, data(udh("0003420202" + kPorts16), "2222"));
  phone_->receive_raw(sender, data(udh("0003420201" + kPorts16), "1111"));
  ASSERT_TRUE(pushed(0x42, "11112222")) << service_->output();

  EXPECT_TRUE(messages().empty()) << messages().dump();
  EXPECT_EQ(phone_->inbox_parts(), 0);
}

// 8-bit data (8-bit ports, or none; one part or two), an empty text and flash texts are
// stored as messages: nuvctl reads their coding scheme and text, and the bytes of data
// come back exactly, each as one 16-bit unit.
TEST_F(ModemKinds, DataEmptyAndFlashMessagesReadBackThroughNuvctl) {
  start_service();
  phone_->receive_raw("+491", data(udh("04021020"), "000102FE0AFF"));
  phone_->receive_raw("+492", data(udh("0003090202"), "CDEF"));
  phone_->receive_raw("+492", data(udh("0003090201"), "00AB"));
  DummyPhone::RawPart empty;
  empty.coding = "Default_No_Compression";
  phone_->receive_raw("+493", empty);
  phone_->receive("+494", "Flash news", {"-flash"});
  phone_->receive("+495", "Вспышка", {"-flash", "-unicode"});

  struct Case {
    const char* number;
    int dcs;
    const char* content;
    const char* data_hex;  // for data
    const char* text;      // for texts
    int parts;
  };
  const std::vector<Case> cases = {
      {"+491", 4, "00000001000200FE000A00FF", "000102fe0aff", nullptr, 1},
      {"+492", 4, "000000AB00CD00EF", "00abcdef", nullptr, 2},
      {"+493", 0, "", nullptr, "", 1},
      {"+494", 0x10, nullptr, nullptr, "Flash news", 1},
      {"+495", 0x18, "04120441043F044B0448043A0430", nullptr, "Вспышка", 1},
  };
  ASSERT_TRUE(e2e::eventually([&] {
    json all = messages();
    for (const Case& c : cases) {
      json m = only_message_of(all, c.number);
      if (m.is_null() || m.value("parts_received", 0) != c.parts) return false;
    }
    return phone_->inbox_parts() == 0;
  })) << messages().dump() << "\n" << service_->output();

  json all = messages();
  for (const Case& c : cases) {
    json listed = only_message_of(all, c.number);
    json read = ctl_json({"sms", "read", std::to_string(listed.value("id", 0))});
    EXPECT_EQ(read.value("dcs", -1), c.dcs) << c.number << read.dump();
    if (c.text != nullptr) {
      EXPECT_EQ(read.value("text", "?"), c.text) << c.number;
    }
    if (c.content != nullptr) {
      EXPECT_EQ(content_of(listed.value("id", 0)), c.content) << c.number;
    }
    // nuvctl shows data as hex where it tells the bytes apart.
    if (c.data_hex != nullptr && read.contains("data_hex")) {
      EXPECT_EQ(read["data_hex"], c.data_hex) << c.number;
    }
  }
}

// A text the phone cannot convert stays on it, told once however often the inbox is read;
// the messages after it are stored all the same.
TEST_F(ModemKinds, WhatCannotBeStoredStaysOnThePhoneWithOneLine) {
  start_service();
  DummyPhone::RawPart compressed = data("", "0102030405");
  compressed.coding = "Default_Compression";
  phone_->receive_raw("+496", compressed);
  ASSERT_TRUE(service_->logged("message from +496")) << service_->output();
  for (const char* later : {"first after", "second after"}) {
    phone_->receive("+497", later);
    ASSERT_TRUE(e2e::eventually([&] { return phone_->inbox_parts() == 1; })) << service_->output();
  }
  std::string out = service_->output();
  size_t lines = 0;
  for (size_t at = out.find("message from +496"); at != std::string::npos; at = out.find("message from +496", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << out;
  EXPECT_TRUE(only_message_of(messages(), "+496").is_null());
}

}  // namespace
