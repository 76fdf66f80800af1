// The simulated network as the other side of the radio seam: its USSD menu as a dialogue
// over several requests, and what it delivers back after a send, handed up through the
// same road as a modem's reads.
#include <gtest/gtest.h>

#include <cstring>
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
#include "tools/simd/radios/sim/network_model.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/radios/sim/sim_radio.h"
#include "tools/simd/services/radio_link.h"
#include "tools/simd/services/wms_service.h"

namespace {

// One request of a dialogue and the network's answer to it.
struct Step {
  char call;  // 'd' dial, 'a' answer, 'c' cancel
  const char* text;
  int32_t result;
  int32_t error;
  const char* answer;  // the start of the answer's text
};

simd::RadioUssd ask(simd::SimRadio& radio, const Step& s) {
  if (s.call == 'd') return radio.ussd_dial(s.text);
  if (s.call == 'a') return radio.ussd_answer(s.text);
  return radio.ussd_cancel();
}

// The menu keeps its place between requests; a new dial, an end or a cancel leaves it.
TEST(SimRadio, UssdMenuIsADialogueOverSeveralRequests) {
  using namespace nuvsim;
  const std::vector<Step> steps = {
      {'a', "1", kUssdFailed, kUssdErrNoDialogue, "No dialogue to answer"},
      {'c', "", kUssdFailed, kUssdErrNoDialogue, "No dialogue to cancel"},
      {'d', "*100#", kUssdEnded, 0, "Your balance"},
      {'a', "1", kUssdFailed, kUssdErrNoDialogue, "No dialogue"},
      {'d', "*123#", kUssdWaiting, 0, "Main menu:"},
      {'a', "9", kUssdWaiting, 0, "Invalid choice.\nMain menu:"},
      {'a', "2", kUssdWaiting, 0, "Data bundles:"},
      {'a', "3", kUssdWaiting, 0, "Invalid choice.\nData bundles:"},
      {'a', "2", kUssdEnded, 0, "5 GB bundle activated."},
      {'a', "2", kUssdFailed, kUssdErrNoDialogue, "No dialogue"},
      {'d', "*123#", kUssdWaiting, 0, "Main menu:"},
      {'d', "*#100#", kUssdEnded, 0, "Your number is +15550177"},
      {'a', "3", kUssdFailed, kUssdErrNoDialogue, "No dialogue"},
      {'d', "*123#", kUssdWaiting, 0, "Main menu:"},
      {'c', "", kUssdCancelled, 0, "Dialogue cancelled"},
      {'c', "", kUssdFailed, kUssdErrNoDialogue, "No dialogue to cancel"},
      {'d', "*999#", kUssdFailed, kUssdErrUnknownCode, "Unknown service code *999#"},
  };
  simd::Settings settings;
  settings.own_number = "+15550177";
  simd::SimRadio radio(settings);
  for (size_t i = 0; i < steps.size(); ++i) {
    simd::RadioUssd got = ask(radio, steps[i]);
    EXPECT_EQ(got.result, steps[i].result) << "step " << i;
    EXPECT_EQ(got.error, steps[i].error) << "step " << i;
    EXPECT_EQ(got.text.rfind(steps[i].answer, 0), 0u) << "step " << i << ": " << got.text;
  }
}

// A modem that takes every message and tells nothing else.
class Modem final : public simd::Radio {
 public:
  bool start(simd::RadioEvents&, std::string&) override { return true; }
  void stop() override {}
  bool ready() const override { return true; }
  int poll_interval_ms() const override { return 100; }
  void poll(bool) override {}
  bool send(const std::string& to, const std::vector<uint16_t>&, uint8_t, bool report,
            std::vector<int>& refs, std::string&) override {
    sent.push_back(to);
    reports = report;
    refs.push_back(7);
    return true;
  }
  bool get_sca(std::string&) override { return false; }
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

  std::vector<std::string> sent;
  bool reports = false;
};

// The services and the simulated network on a test clock, with the network's usual
// latency: what is due later comes once the clock is moved, without waiting.
class SendToOwnNumber : public nuvtest::RootTest {
 protected:
  SendToOwnNumber() { settings_.root = root_.dir(); }
  // Moves the clock by `ms` in steps of 50 ms, running what falls due.
  void pass(int ms) {
    for (int t = 0; t <= ms; t += 50) {
      scheduler_.run_due();
      clock_.advance(50);
    }
    scheduler_.run_due();
  }
  // Turns status reports on, sends "Hi" to the own number and lets every delivery due
  // come in.
  void send(simd::WmsService& wms) {
    wms.on_datagram(command(NUV_SMS_CMD_SET_CFG_PARA, [](SmsCmdBuf& b) {
      std::memcpy(b.u.cfg.sca, "+15550000", 10);
      b.u.cfg.valid = 167;
      b.u.cfg.report_switch = 1;
    }));
    wms.on_datagram(command(NUV_SMS_CMD_SEND, [this](SmsCmdBuf& b) {
      EXPECT_EQ(NUV_SMS_FillMsgStruct("Hi", settings_.own_number.c_str(), 7, 0, &b.u.msg), 0);
    }));
    pass(3 * settings_.latency_ms);
  }
  template <typename Fill>
  simd::Datagram command(uint32_t code, Fill fill) {
    SmsCmdBuf buf{};
    buf.cmd = code;
    fill(buf);
    simd::Datagram d;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&buf);
    d.bytes.assign(bytes, bytes + sizeof buf);
    d.sent_length = sizeof buf;
    return d;
  }
  long long count(const std::string& sql) { return nuvtest::sql_int(root_.sms_db(), sql); }

  simd::Settings settings_;
  simd::TestClock clock_;
  simd::Scheduler scheduler_{clock_};
  simd::Indications indications_;
};

// The simulated network brings the message back and reports its delivery, and keeps
// neither once the service stored them.
TEST_F(SendToOwnNumber, SimulatedNetworkDeliversTheMessageBackAndItsReport) {
  simd::SimRadio network(settings_, clock_);
  simd::SameThreadRadio port(network, scheduler_);
  simd::WmsService wms(settings_, scheduler_, indications_);
  wms.attach(&port, true);
  ASSERT_TRUE(wms.start());
  simd::RadioLink link(wms, nullptr, nullptr, settings_, port);
  std::string error;
  ASSERT_TRUE(port.start(link, error));
  send(wms);
  EXPECT_EQ(network.deliveries_kept(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Tag = 2"), 1);  // the sent copy
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Tag = 1 AND Content = '00480069'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM status_report"), 1);
}

// On a modem the service stores only the sent copy: what comes back comes from the
// modem's own reads, never from the service's copy of the send.
TEST_F(SendToOwnNumber, ModemDeliversWhatComesBackItself) {
  Modem modem;
  simd::SameThreadRadio port(modem, scheduler_);
  simd::WmsService wms(settings_, scheduler_, indications_);
  wms.attach(&port, true);
  ASSERT_TRUE(wms.start());
  wms.radio_ready(true);
  send(wms);
  EXPECT_EQ(modem.sent, std::vector<std::string>{settings_.own_number});
  EXPECT_TRUE(modem.reports);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Tag = 2"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Tag = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM status_report"), 0);
}

// What a send promises (the message back, the report) is kept before the send is
// acknowledged: when network.db does not take it, the send fails with 3 and nothing
// comes back later.
TEST_F(SendToOwnNumber, SendWhoseDeliveriesCannotBeKeptFails) {
  simd::SimRadio network(settings_, clock_);
  simd::SameThreadRadio port(network, scheduler_);
  simd::WmsService wms(settings_, scheduler_, indications_);
  wms.attach(&port, true);
  ASSERT_TRUE(wms.start());
  simd::RadioLink link(wms, nullptr, nullptr, settings_, port);
  std::string error;
  ASSERT_TRUE(port.start(link, error));
  nuvtest::sql_exec(root_.dir() + simd::kStateDir + "/network.db", "DROP TABLE pending");
  send(wms);
  pass(10000);
  int32_t flag = -1;
  nuv_wms_db_get_cfg_param_integer("sms_send_flag", &flag);
  EXPECT_EQ(flag, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Tag = 4"), 1);  // kept as not sent
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Tag = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM status_report"), 0);
  EXPECT_EQ(network.deliveries_kept(), 0u);
}

// A delivery the device did not take (its store full) stays with the network and is
// handed up again after its pause, once there is room.
TEST_F(SendToOwnNumber, DeliveryNotTakenIsHandedUpAgainAfterItsPause) {
  settings_.nv_sms_capacity = 0;
  simd::SimRadio network(settings_, clock_);
  simd::SameThreadRadio port(network, scheduler_);
  simd::WmsService wms(settings_, scheduler_, indications_);
  wms.attach(&port, true);
  ASSERT_TRUE(wms.start());
  simd::RadioLink link(wms, nullptr, nullptr, settings_, port);
  std::string error;
  ASSERT_TRUE(port.start(link, error));
  simd::SimRadio::Injected in;
  port.run([&](simd::Radio&) { in = network.inject_message("+4917012345", simd::utf8_to_units("later"), true, false); });
  EXPECT_TRUE(in.kept);
  EXPECT_FALSE(in.stored);
  EXPECT_EQ(network.deliveries_kept(), 1u);
  settings_.nv_sms_capacity = 10;
  pass(100);  // the first pause is 250 ms
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Tag = 1"), 0);
  pass(200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sms WHERE Tag = 1 AND Content = '006C0061007400650072'"), 1);
  EXPECT_EQ(network.deliveries_kept(), 0u);
}

}  // namespace
