// The WMS service on a radio (a scripted stand-in for a modem): received parts as the
// network numbers them, bad headers, a restart between a store and the modem's delete,
// sends and their status reports, readiness and the SIM's memory status.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/indications.h"
#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/services/wms_service.h"

namespace {

class FakeRadio final : public simd::Radio {
 public:
  struct Sent {
    std::string to;
    uint8_t validity = 0;
    bool report = false;
  };
  bool start(simd::RadioEvents&, std::string&) override { return true; }
  void stop() override {}
  bool ready() const override { return up; }
  int poll_interval_ms() const override { return 100; }
  void poll(bool) override {}
  bool send(const std::string& to, const std::vector<uint16_t>&, uint8_t validity, bool report,
            std::vector<int>& refs, std::string& why) override {
    sent.push_back({to, validity, report});
    if (to.rfind(refuse_prefix, 0) == 0) {
      why = "refused";
      return false;
    }
    refs.push_back(next_ref++);
    return true;
  }
  bool get_sca(std::string& out) override {
    out = sca;
    return true;
  }
  bool set_sca(const std::string& s, std::string&) override {
    sca = s;
    return true;
  }
  bool sim_sms_status(int& u, int& s) override {
    u = sim_used;
    s = sim_size;
    return sim_size > 0;
  }
  bool read_contacts(std::vector<simd::RadioContact>&, std::string&) override { return true; }
  bool contacts_capacity(int&) override { return false; }
  bool write_contact(const simd::RadioContact&, std::string&) override { return true; }
  bool delete_contact(int, std::string&) override { return true; }
  bool own_number(std::string&) override { return false; }
  simd::RadioUssd ussd_dial(const std::string&) override { return {}; }
  simd::RadioUssd ussd_answer(const std::string&) override { return {}; }
  simd::RadioUssd ussd_cancel() override { return {}; }

  bool up = true;
  std::string refuse_prefix = "+000";
  std::string sca = "+4917000000";
  int sim_used = 0, sim_size = 0;
  int next_ref = 40;
  std::vector<Sent> sent;
};

// A part as the modem gives it; the key as the radio makes it, from all that tells it.
simd::RadioPart part(const std::string& from, uint16_t ref, int total, int seq, const std::string& text) {
  simd::RadioPart p;
  p.sender = from;
  p.units = simd::utf8_to_units(text);
  p.ref = ref;
  p.total = total;
  p.seq = seq;
  p.time = simd::TimeStamp{"2026", "12", "24", "10", "00", "00", "+04"};
  p.key = from + "|" + std::to_string(ref) + "|" + std::to_string(seq) + "/" + std::to_string(total) + "|" + text;
  return p;
}

class ModemServiceTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    settings_.latency_ms = 0;
    settings_.root = root_.dir();
    wms_ = make();
  }
  std::unique_ptr<simd::WmsService> make(bool started = true) {
    // As the program runs it: not ready at the start, ready with the radio.
    settings_.ready_at_start = false;
    auto wms = std::make_unique<simd::WmsService>(settings_, scheduler_, indications_);
    wms->attach(&port_, started);
    EXPECT_TRUE(wms->start());
    wms->radio_ready(radio_.up);
    return wms;
  }

  // The joined texts of the received messages of `from`, in row order.
  std::vector<std::string> texts_of(const std::string& from) {
    std::vector<std::string> out;
    for (const auto& row : nuvtest::sql_rows(root_.sms_db(), "SELECT Content FROM sms WHERE Tag = 1 AND Number = '" + from + "' ORDER BY Id")) {
      std::string hex = row.at(0).value_or("");
      std::vector<uint16_t> units;
      for (size_t i = 0; i + 3 < hex.size(); i += 4) units.push_back(static_cast<uint16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
      std::string text;
      for (uint16_t u : units) text.push_back(static_cast<char>(u));
      out.push_back(text);
    }
    return out;
  }
  long long rows() { return nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sms"); }
  std::string text_param(const char* name) {
    char value[NUV_PARAM_TEXT_SIZE] = {};
    nuv_wms_db_get_cfg_param_string(name, value);
    return value;
  }
  int32_t int_param(const char* name) {
    int32_t v = -1;
    nuv_wms_db_get_cfg_param_integer(name, &v);
    return v;
  }
  simd::Datagram command(uint32_t code, const char* text = nullptr, const char* receivers = nullptr) {
    SmsCmdBuf buf{};
    buf.cmd = code;
    if (text != nullptr) {
      EXPECT_EQ(NUV_SMS_FillMsgStruct(text, receivers, 7, 0, &buf.u.msg), 0);
    }
    simd::Datagram d;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&buf);
    d.bytes.assign(bytes, bytes + sizeof buf);
    d.sent_length = sizeof buf;
    return d;
  }

  simd::Settings settings_;
  simd::Scheduler scheduler_;
  simd::Indications indications_;
  FakeRadio radio_;
  simd::SameThreadRadio port_{radio_, scheduler_};
  std::unique_ptr<simd::WmsService> wms_;
};

// Parts of two senders under the same reference, and of one sender under two references,
// arrive out of order and one twice: each message is joined from its own parts only.
TEST_F(ModemServiceTest, PartsJoinByTheirSenderAndReferenceWhateverTheOrder) {
  std::vector<simd::RadioPart> arriving = {
      part("+491", 7, 3, 3, "CC"), part("+492", 7, 2, 2, "yy"), part("+491", 7, 3, 1, "AA"),
      part("+491", 8, 2, 2, "ee"), part("+491", 7, 3, 1, "AA"), part("+492", 7, 2, 1, "xx"),
      part("+491", 8, 2, 1, "dd"), part("+491", 7, 3, 2, "BB"),
  };
  for (const auto& p : arriving) EXPECT_TRUE(wms_->receive_part(p));
  wms_->parts_done(arriving.size());
  EXPECT_EQ(texts_of("+491"), (std::vector<std::string>{"AABBCC", "ddee"}));
  EXPECT_EQ(texts_of("+492"), (std::vector<std::string>{"xxyy"}));
  EXPECT_EQ(text_param("new_msg_flag"), "TRUE");
  EXPECT_EQ(int_param("nv_unread_num_flag"), 3);
}

// 16-bit references are kept whole: 0x1234 and 0x0034 are two messages.
TEST_F(ModemServiceTest, SixteenBitReferencesAreKeptWhole) {
  auto a = part("+491", 0x1234, 2, 1, "a1");
  a.ref16 = true;
  auto b = part("+491", 0x0034, 2, 1, "b1");
  auto a2 = part("+491", 0x1234, 2, 2, "a2");
  a2.ref16 = true;
  for (const auto& p : {a, b, a2}) EXPECT_TRUE(wms_->receive_part(p));
  EXPECT_EQ(texts_of("+491"), (std::vector<std::string>{"a1a2", "b1"}));
}

// A reference used again once the earlier message is complete starts a new message.
TEST_F(ModemServiceTest, ReferenceUsedAgainStartsANewMessage) {
  for (const auto& p : {part("+491", 9, 2, 1, "o1"), part("+491", 9, 2, 2, "o2"),
                        part("+491", 9, 2, 2, "n2"), part("+491", 9, 2, 1, "n1")}) {
    EXPECT_TRUE(wms_->receive_part(p));
  }
  EXPECT_EQ(texts_of("+491"), (std::vector<std::string>{"o1o2", "n1n2"}));
}

// The same sender reuses a reference and the part of the second message that arrives
// first repeats a part of the first one word for word (a footer): it is another part
// (another time stamp), never taken as stored already, and both messages are whole.
TEST_F(ModemServiceTest, RepeatedFooterUnderAReusedReferenceIsAPartOfItsOwn) {
  auto at = [](simd::RadioPart p, const char* minute) {
    p.time.minute = minute;
    p.key += std::string("|") + minute;
    return p;
  };
  for (const auto& p : {at(part("+491", 4, 2, 1, "hi"), "00"), at(part("+491", 4, 2, 2, "--ft"), "00"),
                        at(part("+491", 4, 2, 2, "--ft"), "05"), at(part("+491", 4, 2, 1, "yo"), "05")}) {
    EXPECT_TRUE(wms_->receive_part(p));
  }
  EXPECT_EQ(texts_of("+491"), (std::vector<std::string>{"hi--ft", "yo--ft"}));
}

// Headers that make no sense leave a sound text, kept as a message of its own; a message
// without text is a message; a text that does not convert stays on the modem; none of
// them stops the next message.
TEST_F(ModemServiceTest, BadHeadersAreKeptAsMessagesOfTheirOwnOrLeftOnTheModem) {
  struct Case {
    const char* what;
    simd::RadioPart p;
    int stored;  // rows it adds
    bool taken = true;
  };
  simd::RadioPart no_text = part("+495", 0, 1, 1, "");
  simd::RadioPart not_converted = part("+496", 0, 1, 1, "zz");
  not_converted.text_ok = false;
  std::vector<Case> cases = {
      {"part numbered 0", part("+491", 3, 2, 0, "s0"), 1},
      {"part beyond its total", part("+492", 3, 2, 3, "s3"), 1},
      {"total above five", part("+493", 3, 7, 6, "s6"), 1},
      {"no sender", part("", 3, 2, 1, "ns"), 1},
      {"no text", no_text, 1},
      {"text that does not convert", not_converted, 0, false},
  };
  for (const Case& c : cases) {
    long long before = rows();
    EXPECT_EQ(wms_->receive_part(c.p), c.taken) << c.what;
    EXPECT_EQ(rows() - before, c.stored) << c.what;
  }
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sms WHERE Cc_Total = 1"), 5);
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sms WHERE Number = '+495' AND Content = ''"), 1);
  EXPECT_TRUE(wms_->receive_part(part("+497", 0, 1, 1, "fine")));
  EXPECT_EQ(texts_of("+497"), (std::vector<std::string>{"fine"}));
}

// The modem gives the same messages again after a restart (the service stopped between
// the store and the delete): nothing is stored twice, even when the note that it was
// stored did not make it (only the note that its store began), or the stored message
// was deleted meanwhile.
TEST_F(ModemServiceTest, MessagesReadAgainAfterARestartAreNotStoredTwice) {
  auto single = part("+491", 0, 1, 1, "once");
  auto first = part("+492", 5, 2, 1, "p1");
  auto second = part("+492", 5, 2, 2, "p2");
  for (const auto& p : {single, first, second}) EXPECT_TRUE(wms_->receive_part(p));
  ASSERT_EQ(rows(), 2);
  wms_.reset();
  // Cut short after the store, before it was noted; meanwhile the user read one.
  nuvtest::sql_exec(root_.dir() + simd::kStateDir + "/modem.db", "UPDATE part SET state = 1");
  nuvtest::sql_exec(root_.sms_db(), "UPDATE sms SET Tag = 3 WHERE Number = '+492'");
  wms_ = make();
  for (const auto& p : {single, first, second}) EXPECT_TRUE(wms_->receive_part(p));
  EXPECT_EQ(texts_of("+491"), (std::vector<std::string>{"once"}));
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sms WHERE Number = '+492' AND Tag = 3 AND Content = '0070003100700032'"), 1);
  EXPECT_EQ(rows(), 2);
  // Read by the user and deleted: the modem's copy still does not come back.
  nuvtest::sql_exec(root_.sms_db(), "DELETE FROM sms");
  for (const auto& p : {first, second}) EXPECT_TRUE(wms_->receive_part(p));
  EXPECT_EQ(rows(), 0);
}

// A full device store takes nothing: the part stays on the modem (false) for a later try.
TEST_F(ModemServiceTest, PartThatDoesNotFitStaysOnTheModem) {
  settings_.nv_sms_capacity = 1;
  EXPECT_TRUE(wms_->receive_part(part("+491", 0, 1, 1, "one")));
  EXPECT_FALSE(wms_->receive_part(part("+491", 0, 1, 1, "two")));
  settings_.nv_sms_capacity = 2;
  EXPECT_TRUE(wms_->receive_part(part("+491", 0, 1, 1, "two")));
  EXPECT_EQ(texts_of("+491"), (std::vector<std::string>{"one", "two"}));
}

// A send goes through the radio with the settings' validity and report switch; the
// counts and copies follow what the radio accepted; the status report finds its
// receiver by the message reference of the part.
TEST_F(ModemServiceTest, SendAndItsStatusReportGoThroughTheRadio) {
  wms_->on_datagram([&] {
    simd::Datagram d = command(2);
    auto* buf = reinterpret_cast<SmsCmdBuf*>(d.bytes.data());
    std::memcpy(buf->u.cfg.sca, "+4917000001", 12);
    buf->u.cfg.valid = 11;
    buf->u.cfg.report_switch = 1;
    return d;
  }());
  scheduler_.run_due();
  EXPECT_EQ(int_param("sms_set_param_flag"), 2);
  EXPECT_EQ(radio_.sca, "+4917000001");

  wms_->on_datagram(command(NUV_SMS_CMD_SEND, "Hello", "+4917011111;+00055"));
  scheduler_.run_due();
  ASSERT_EQ(radio_.sent.size(), 2u);
  EXPECT_EQ(radio_.sent[0].validity, 11);
  EXPECT_TRUE(radio_.sent[0].report);
  EXPECT_EQ(int_param("sms_send_flag"), 2);
  EXPECT_EQ(int_param("success_num_flag"), 1);
  EXPECT_EQ(int_param("failure_num_flag"), 1);
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sms WHERE Tag = 2"), 1);
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sms WHERE Tag = 4"), 1);

  simd::RadioReport report;
  report.msg_ref = 40;
  report.number = "4917011111";  // as the network writes it, without the +
  EXPECT_TRUE(wms_->receive_report(report));
  EXPECT_EQ(text_param("status_report_flag"), "TRUE");
  auto reports = nuvtest::sql_rows(root_.sms_db(), "SELECT Number FROM status_report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at(0).value_or(""), "+4917011111");
}

// Not ready while the radio is not: what needs the network ends with 3, the stored
// messages go on; ready again without a restart.
TEST_F(ModemServiceTest, ReadinessFollowsTheRadio) {
  EXPECT_EQ(text_param("sms_ready_flag"), "TRUE");
  radio_.up = false;
  wms_->radio_ready(false);
  EXPECT_EQ(text_param("sms_ready_flag"), "FALSE");
  wms_->on_datagram(command(NUV_SMS_CMD_SEND, "Hello", "+4917011111"));
  scheduler_.run_due();
  EXPECT_EQ(int_param("sms_send_flag"), 3);
  EXPECT_TRUE(radio_.sent.empty());
  // The stored messages go on meanwhile: a draft is saved, and deleted.
  wms_->on_datagram(command(NUV_SMS_CMD_WRITE, "Draft", "+4917011111"));
  scheduler_.run_due();
  EXPECT_EQ(int_param("sms_save_flag"), 2);
  EXPECT_EQ(rows(), 1);
  wms_->on_datagram([&] {
    simd::Datagram d = command(NUV_SMS_CMD_DELETE);
    auto* buf = reinterpret_cast<SmsCmdBuf*>(d.bytes.data());
    buf->u.del.delete_arg1 = nuvsim::kDeleteByStore;
    buf->u.del.delete_arg2 = nuvsim::kStoreNv;
    return d;
  }());
  scheduler_.run_due();
  EXPECT_EQ(int_param("sms_delete_flag"), 2);
  EXPECT_EQ(rows(), 0);
  radio_.up = true;
  radio_.sca = "+4917000009";
  wms_->radio_ready(true);
  EXPECT_EQ(text_param("sms_ready_flag"), "TRUE");
  EXPECT_EQ(text_param("sca"), "+4917000009");
}

// Waiting for the start command (--wait-for-start): a start command that comes while the
// modem is away takes effect when the modem comes; none, and the modem alone is not enough.
TEST_F(ModemServiceTest, StartCommandWhileTheModemIsAwayTakesEffectWithIt) {
  radio_.up = false;
  wms_ = make(false);
  wms_->on_datagram(command(NUV_SMS_CMD_INIT));
  EXPECT_EQ(text_param("sms_ready_flag"), "FALSE");
  radio_.up = true;
  wms_->radio_ready(true);
  EXPECT_EQ(text_param("sms_ready_flag"), "TRUE");

  wms_ = make(false);
  EXPECT_EQ(text_param("sms_ready_flag"), "FALSE");
  wms_->on_datagram(command(NUV_SMS_CMD_INIT));
  EXPECT_EQ(text_param("sms_ready_flag"), "TRUE");
}

// The SIM store's capacity and fill come from the modem's memory status.
TEST_F(ModemServiceTest, SimStoreFollowsTheModemsMemoryStatus) {
  radio_.sim_used = 5;
  radio_.sim_size = 5;
  wms_->parts_done(0);
  EXPECT_EQ(int_param("sim_cap_num_flag"), 5);
  EXPECT_EQ(text_param("sim_full_flag"), "TRUE");
  radio_.sim_used = 4;
  wms_->parts_done(0);
  EXPECT_EQ(text_param("sim_full_flag"), "FALSE");
}

// A send kept from before a restart is carried out after it while its flag still tells
// the client it is under way (1), and dropped once the client was told an outcome (here
// 3: it gave up waiting).
TEST_F(ModemServiceTest, SendKeptAcrossARestartIsCarriedOutOnlyWhileItsClientWaits) {
  for (int32_t told : {1, 3}) {
    SCOPED_TRACE(told);
    radio_.sent.clear();
    wms_.reset();
    {
      // The service that took the command and stopped before carrying it out.
      simd::Scheduler before;
      simd::SameThreadRadio port(radio_, before);
      simd::WmsService stopped(settings_, before, indications_);
      stopped.attach(&port, true);
      ASSERT_TRUE(stopped.start());
      stopped.radio_ready(true);
      stopped.on_datagram(command(NUV_SMS_CMD_SEND, "Kept", "+4917011111"));
      nuv_wms_db_set_cfg_param_integer("sms_send_flag", told);
    }
    wms_ = make();
    for (int i = 0; i < 3; ++i) scheduler_.run_due();
    EXPECT_EQ(radio_.sent.size(), told == 1 ? 1u : 0u);
    EXPECT_EQ(int_param("sms_send_flag"), told == 1 ? 2 : 3);
  }
}

}  // namespace
