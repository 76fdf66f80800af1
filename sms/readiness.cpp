// Readiness of the WMS service: the readiness test and its wait.
#include "sms/readiness.h"

#include <cstring>

#include "common/clock.h"
#include "common/log.h"
#include "common/names.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"

using nuv::log_err;

namespace nuv::sms {

namespace {

constexpr int kReadinessAttempts = 5;

}  // namespace

int32_t wait_until_ready() noexcept {
  for (int i = 0; i < kReadinessAttempts; ++i) {
    if (nuv_sms_isSmsPrepared() == 1) return 0;
    nuv::clock().sleep_for(std::chrono::seconds(1));
  }
  return NUV_SMS_NOT_READY;
}

}  // namespace nuv::sms

extern "C" {

int32_t nuv_sms_isSmsPrepared(void) noexcept {
  char value[NUV_PARAM_TEXT_SIZE] = {};
  (void)nuv_wms_db_get_cfg_param_string(nuv::names::kSmsReadyFlag, value);  // a failed read stays empty
  log_err("I:nuv_wms_sms:sms prepared value=%s \n", value);
  return std::strcmp(value, nuv::names::kTrue) == 0 ? 1 : 0;
}

}  // extern "C"
