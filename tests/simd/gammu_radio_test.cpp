// The modem side of the seam on gammu's dummy phone (a folder that libgammu's dummy
// driver keeps as a phone): received parts with their headers, the delete of what was
// taken only, the encoder's coding and parts, the phonebook, USSD, and a modem that
// appears only after the start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tools/common/sim_model.h"
#include "tools/simd/radios/gammu/gammu_radio.h"

#ifdef NUV_SIMD_HAVE_GAMMU
#include <gammu.h>

namespace {

struct Recorder final : simd::RadioEvents {
  bool on_part(const simd::RadioPart& p) override {
    parts.push_back(p);
    return p.sender != keep_on_modem;
  }
  bool on_report(const simd::RadioReport& r) override {
    reports.push_back(r);
    return true;
  }
  void on_parts_done(size_t stored) override { rounds.push_back(stored); }
  void on_ussd(const simd::RadioUssd& a) override { ussd.push_back(a); }
  void on_ready(bool r) override { ready.push_back(r); }

  std::string keep_on_modem;
  std::vector<simd::RadioPart> parts;
  std::vector<simd::RadioReport> reports;
  std::vector<size_t> rounds;
  std::vector<simd::RadioUssd> ussd;
  std::vector<bool> ready;
};

class GammuRadioTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    phone_ = root_.dir() + "/phone";
    rc_ = root_.dir() + "/gammurc";
    std::ofstream(rc_) << "[gammu]\nmodel = dummy\nconnection = none\ndevice = " << phone_ << "\n";
  }
  void TearDown() override {
    if (radio_) radio_->stop();
    if (sm_ != nullptr) {
      GSM_TerminateConnection(sm_);
      GSM_FreeStateMachine(sm_);
    }
  }
  // A second connection to the dummy phone, as the network that fills its inbox.
  GSM_StateMachine* phone() {
    if (sm_ != nullptr) return sm_;
    ::mkdir(phone_.c_str(), 0770);
    INI_Section* cfg = nullptr;
    EXPECT_EQ(GSM_FindGammuRC(&cfg, rc_.c_str()), ERR_NONE);
    sm_ = GSM_AllocStateMachine();
    EXPECT_EQ(GSM_ReadConfig(cfg, GSM_GetConfig(sm_, 0), 0), ERR_NONE);
    INI_Free(cfg);
    GSM_SetConfigNum(sm_, 1);
    EXPECT_EQ(GSM_InitConnection(sm_, 1), ERR_NONE);
    return sm_;
  }
  // Puts `text` from `from` into the inbox, encoded as `id` makes it.
  void receive(const std::string& from, const std::string& text, EncodeMultiPartSMSID id,
               bool unicode = false) {
    std::vector<unsigned char> buffer((text.size() + 1) * 2 + 2, 0);
    DecodeUTF8(buffer.data(), text.c_str(), text.size());
    GSM_MultiPartSMSInfo info;
    GSM_ClearMultiPartSMSInfo(&info);
    info.EntriesNum = 1;
    info.UnicodeCoding = unicode ? TRUE : FALSE;
    info.Entries[0].ID = id;
    info.Entries[0].Buffer = buffer.data();
    auto sms = std::make_unique<GSM_MultiSMSMessage>();
    ASSERT_EQ(GSM_EncodeMultiPartSMS(nullptr, &info, sms.get()), ERR_NONE);
    for (int i = 0; i < sms->Number; ++i) {
      GSM_SMSMessage& m = sms->SMS[i];
      m.PDU = SMS_Deliver;
      m.Folder = 1;
      m.State = SMS_UnRead;
      EncodeUnicode(m.Number, from.c_str(), from.size());
      ASSERT_EQ(GSM_AddSMS(phone(), &m), ERR_NONE);
    }
  }
  int held() {
    auto sms = std::make_unique<GSM_MultiSMSMessage>();
    int n = 0;
    for (bool first = true;; first = false) {
      sms->Number = 0;
      if (GSM_GetNextSMS(phone(), sms.get(), first ? TRUE : FALSE) != ERR_NONE) break;
      n += sms->Number;
    }
    return n;
  }
  void start() {
    radio_ = simd::make_gammu_radio(simd::ModemOptions{rc_, 0, 10});
    std::string error;
    ASSERT_TRUE(radio_->start(events_, error)) << error;
  }

  std::string phone_, rc_;
  GSM_StateMachine* sm_ = nullptr;
  Recorder events_;
  std::unique_ptr<simd::Radio> radio_;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every part comes up with the sender, reference, total and sequence of its header (8-
// and 16-bit references); what was taken is deleted, what was not stays on the modem.
TEST_F(GammuRadioTest, PartsComeUpWithTheirHeadersAndOnlyWhatWasTakenIsDeleted) {
  receive("+4917011", "short one", SMS_Text);
  receive("+4917022", repeat("a", 200), SMS_ConcatenatedTextLong);
  receive("+4917033", repeat("b", 200), SMS_ConcatenatedTextLong16bit);
  receive("+4917044", repeat("\xC4\x85", 80), SMS_ConcatenatedTextLong, true);
  receive("+4917055", "keep me", SMS_Text);
  events_.keep_on_modem = "+4917055";
  start();
  ASSERT_TRUE(radio_->ready());
  radio_->poll(true);
  ASSERT_EQ(events_.parts.size(), 8u);
  std::vector<simd::RadioPart> by_sender[6];
  for (const auto& p : events_.parts) by_sender[p.sender[7] - '0'].push_back(p);
  EXPECT_EQ(by_sender[1].at(0).total, 1);
  EXPECT_EQ(simd::units_to_utf8(by_sender[1].at(0).units), "short one");
  EXPECT_EQ(by_sender[1].at(0).coding, simd::RadioPart::Coding::kGsm7);
  for (int s : {2, 3, 4}) {
    ASSERT_EQ(by_sender[s].size(), 2u) << s;
    EXPECT_EQ(by_sender[s][0].total, 2);
    EXPECT_EQ(by_sender[s][0].ref, by_sender[s][1].ref);
    EXPECT_EQ(by_sender[s][0].seq + by_sender[s][1].seq, 3);
    EXPECT_NE(by_sender[s][0].key, by_sender[s][1].key);
  }
  EXPECT_FALSE(by_sender[2][0].ref16);
  EXPECT_TRUE(by_sender[3][0].ref16);
  EXPECT_EQ(by_sender[4][0].coding, simd::RadioPart::Coding::kUcs2);
  std::string joined;
  for (int k = 1; k <= 2; ++k) {
    for (const auto& p : by_sender[4]) {
      if (p.seq == k) joined += simd::units_to_utf8(p.units);
    }
  }
  EXPECT_EQ(joined, repeat("\xC4\x85", 80));
  EXPECT_EQ(held(), 1);
  // The part left on the modem comes up again, with the same key.
  std::string key = by_sender[5].at(0).key;
  events_.parts.clear();
  radio_->poll(true);
  ASSERT_EQ(events_.parts.size(), 1u);
  EXPECT_EQ(events_.parts[0].key, key);
}

// A message the driver cannot read is passed over (and left on the modem): the messages
// after it still come up.
TEST_F(GammuRadioTest, MessageThatCannotBeReadDoesNotStopTheOthers) {
  receive("+4917011", "before", SMS_Text);
  std::ofstream(phone_ + "/sms/1/2") << "garbage\n[SMSBackup000]\nPDU = Nonsense\n";
  receive("+4917022", "after", SMS_Text);
  start();
  radio_->poll(true);
  ASSERT_EQ(events_.parts.size(), 2u);
  EXPECT_EQ(simd::units_to_utf8(events_.parts[1].units), "after");
  EXPECT_TRUE(radio_->ready());
}

// The encoder chooses the coding: the extension table's characters stay 7-bit (two
// septets each), a character outside the alphabet makes the text UCS-2.
TEST_F(GammuRadioTest, SendCodesTheTextInTheFewestPartsItsAlphabetAllows) {
  phone();
  start();
  struct Case {
    const char* what;
    std::string text;
    size_t parts;
  };
  const Case cases[] = {
      {"7-bit, one part", repeat("x", 160), 1},
      {"7-bit, two parts", repeat("x", 161), 2},
      {"extension characters in 7-bit", repeat("\xE2\x82\xAC", 75), 1},
      {"UCS-2", repeat("\xC4\x85", 71), 2},
  };
  for (const Case& c : cases) {
    std::vector<int> refs;
    std::string why;
    EXPECT_TRUE(radio_->send("+4917099", simd::utf8_to_units(c.text), 167, false, refs, why)) << c.what << why;
    EXPECT_EQ(refs.size(), c.parts) << c.what;
  }
}

TEST_F(GammuRadioTest, PhonebookAndUssdGoThroughTheModem) {
  phone();
  start();
  std::string why;
  ASSERT_TRUE(radio_->write_contact(simd::RadioContact{3, "Bob", "+4917012345"}, why)) << why;
  std::vector<simd::RadioContact> contacts;
  ASSERT_TRUE(radio_->read_contacts(contacts, why)) << why;
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].index, 3);
  EXPECT_EQ(contacts[0].name, "Bob");
  EXPECT_EQ(contacts[0].number, "+4917012345");
  ASSERT_TRUE(radio_->delete_contact(3, why)) << why;
  ASSERT_TRUE(radio_->read_contacts(contacts, why));
  EXPECT_TRUE(contacts.empty());

  simd::RadioUssd a = radio_->ussd_dial("*100#");
  if (a.result == nuvsim::kUssdPending) {
    radio_->poll(false);
    ASSERT_EQ(events_.ussd.size(), 1u);
    a = events_.ussd[0];
  }
  EXPECT_EQ(a.result, nuvsim::kUssdEnded);
  EXPECT_NE(a.text.find("*100#"), std::string::npos) << a.text;
  EXPECT_EQ(radio_->ussd_answer("1").result, nuvsim::kUssdFailed);  // the dialogue ended
}

// No phone at the start: not ready, and ready once it is there, without a restart.
TEST_F(GammuRadioTest, ModemThatComesLaterMakesItReady) {
  start();
  EXPECT_FALSE(radio_->ready());
  phone();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!radio_->ready() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(radio_->poll_interval_ms()));
    radio_->poll(false);
  }
  EXPECT_TRUE(radio_->ready());
  EXPECT_EQ(events_.ready, std::vector<bool>{true});
}

TEST_F(GammuRadioTest, ConfigurationThatCannotBeReadIsRefused) {
  auto radio = simd::make_gammu_radio(simd::ModemOptions{root_.dir() + "/none", 0, 10});
  std::string error;
  EXPECT_FALSE(radio->start(events_, error));
  EXPECT_NE(error.find("none"), std::string::npos) << error;
  radio = simd::make_gammu_radio(simd::ModemOptions{rc_, 4, 10});
  EXPECT_FALSE(radio->start(events_, error));
  EXPECT_NE(error.find("[gammu4]"), std::string::npos) << error;
}

}  // namespace

#else

TEST(GammuRadioTest, BuiltWithoutModemSupport) {
  EXPECT_EQ(simd::make_gammu_radio(simd::ModemOptions{}), nullptr);
}

#endif
