// The simulated WMS service in-process: a send whose sent copies do not fit, and a long
// WAP push from the simulated network that is handed up in slices while commands are
// still answered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"
#include "tools/simd/plumbing/indications.h"
#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/radios/sim/sim_radio.h"
#include "tools/simd/services/radio_link.h"
#include "tools/simd/services/wms_service.h"

namespace {

class WmsServiceTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    settings_.latency_ms = 0;
    settings_.nv_sms_capacity = 1;
    settings_.root = root_.dir();
    settings_.reserve_kib = 0;
    wms_.attach(&port_, true);
    ASSERT_TRUE(wms_.start());
    std::string error;
    ASSERT_TRUE(port_.start(link_, error));
  }

  // Command 100 as the library builds it.
  simd::Datagram send_command(const char* text, const char* receivers) {
    SmsCmdBuf buf{};
    buf.cmd = NUV_SMS_CMD_SEND;
    EXPECT_EQ(NUV_SMS_FillMsgStruct(text, receivers, 7, 0, &buf.u.msg), 0);
    simd::Datagram d;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&buf);
    d.bytes.assign(bytes, bytes + sizeof buf);
    d.sent_length = sizeof buf;
    return d;
  }
  int32_t int_param(const char* name) {
    int32_t v = -1;
    nuv_wms_db_get_cfg_param_integer(name, &v);
    return v;
  }
  std::string text_param(const char* name) {
    char value[NUV_PARAM_TEXT_SIZE] = {};
    nuv_wms_db_get_cfg_param_string(name, value);
    return value;
  }

  simd::Settings settings_;
  simd::Scheduler scheduler_;
  simd::Indications indications_;
  simd::SimRadio network_{settings_};
  simd::SameThreadRadio port_{network_, scheduler_};
  simd::WmsService wms_{settings_, scheduler_, indications_};
  simd::RadioLink link_{wms_, nullptr, nullptr, settings_, port_};
};

// The send's outcome is the network's: both receivers are reached, while only one sent
// copy fits; the full flag tells that the store took no more.
TEST_F(WmsServiceTest, SendWhoseSentCopiesDoNotFitIsStillSent) {
  wms_.on_datagram(send_command("Hello", "+4917011111;+4917022222"));
  scheduler_.run_due();
  EXPECT_EQ(int_param("sms_send_flag"), 2);
  EXPECT_EQ(int_param("success_num_flag"), 2);
  EXPECT_EQ(int_param("failure_num_flag"), 0);
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sms"), 1);
  EXPECT_EQ(text_param("nv_full_flag"), "TRUE");
}

// A WAP push of 255 one-byte segments travels as the network's parts, a slice at a time:
// a command that arrives after the push is carried out before the push is complete; once
// complete, its bytes reach the OMA DM hand-off joined, under the network's reference.
TEST_F(WmsServiceTest, LongWapPushIsHandedUpInSlicesBetweenCommands) {
  std::vector<uint8_t> bytes(255);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  simd::SimRadio::Injected in;
  port_.run([&](simd::Radio&) { in = network_.inject_wap("+4917099999", 7, bytes, 1); });
  EXPECT_TRUE(in.kept);
  EXPECT_FALSE(in.stored);
  EXPECT_EQ(in.parts, 255u);
  EXPECT_GT(in.taken, 0u);
  EXPECT_LT(in.taken, 255u);
  auto stored = [&] { return nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM wappush"); };
  EXPECT_EQ(stored(), static_cast<long long>(in.taken));

  settings_.nv_sms_capacity = 1000;
  wms_.on_datagram(send_command("Hello", "+4917011111"));
  scheduler_.run_due();
  EXPECT_EQ(int_param("sms_send_flag"), 2);
  EXPECT_LT(stored(), 255);
  for (int turn = 0; turn < 1000 && network_.deliveries_kept() > 0; ++turn) scheduler_.run_due();
  EXPECT_EQ(network_.deliveries_kept(), 0u);
  EXPECT_EQ(stored(), 255);
  std::vector<uint8_t> out(5120, 0);
  uint16_t length = 0;
  ASSERT_EQ(nuv_wms_db_get_wappush_content_send_to_omadm(7, &length, out.data()), 1);
  out.resize(length);
  EXPECT_EQ(out, bytes);
  uint16_t ref = 0;
  EXPECT_TRUE(wms_.wap_stored_under("+4917099999", 7, 255, ref));
  EXPECT_EQ(ref, 7);
  // A push the concatenation header cannot count is not taken.
  port_.run([&](simd::Radio&) { in = network_.inject_wap("+4917099999", 8, std::vector<uint8_t>(256, 1), 1); });
  EXPECT_FALSE(in.kept);
  EXPECT_NE(in.why.find("at most 255 segments"), std::string::npos) << in.why;
}

}  // namespace
