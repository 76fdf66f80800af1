// The simulated WMS service in-process: a send whose sent copies do not fit, and a long
// WAP push that is stored in slices while commands are still answered.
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

// 5120 one-byte segments take far longer than one slice: a command that arrives after
// the push is carried out before the push is complete.
TEST_F(WmsServiceTest, LongWapPushIsStoredInSlicesBetweenCommands) {
  bool done = false;
  wms_.deliver_wap("+4917099999", 7, std::vector<uint8_t>(5120, 0xAB), 1,
                   [](size_t, size_t) {}, [&](size_t) { done = true; });
  EXPECT_FALSE(done);
  EXPECT_FALSE(scheduler_.empty());
  long long first_slice = nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM wappush");
  EXPECT_GT(first_slice, 0);
  EXPECT_LT(first_slice, 5120);

  settings_.nv_sms_capacity = 1000;
  wms_.on_datagram(send_command("Hello", "+4917011111"));
  scheduler_.run_due();
  EXPECT_EQ(int_param("sms_send_flag"), 2);
  EXPECT_FALSE(done);
}

}  // namespace
