// Readiness of the WMS service: the readiness test and its wait.
#include "sms/readiness.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

#include "common/log.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"

using nuv::log_err;

namespace nuv::sms {

namespace {

constexpr int kReadinessAttempts = 5;

void real_sleep(unsigned seconds) { ::sleep(seconds); }

std::atomic<testing::SleepFn> g_sleep{real_sleep};

}  // namespace

int32_t wait_until_ready() noexcept {
  for (int i = 0; i < kReadinessAttempts; ++i) {
    if (nuv_sms_isSmsPrepared() == 1) return 0;
    g_sleep.load()(1);
  }
  return 2;
}

namespace testing {
void set_sleep(SleepFn fn) noexcept { g_sleep.store(fn != nullptr ? fn : real_sleep); }
}  // namespace testing

}  // namespace nuv::sms

extern "C" {

int32_t nuv_sms_isSmsPrepared(void) noexcept {
  char value[NUV_PARAM_TEXT_SIZE] = {};
  (void)nuv_wms_db_get_cfg_param_string("sms_ready_flag", value);  // a failed read stays empty
  log_err("I:nuv_wms_sms:sms prepared value=%s \n", value);
  return std::strcmp(value, "TRUE") == 0 ? 1 : 0;
}

}  // extern "C"
