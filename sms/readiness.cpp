// Readiness of the WMS service, its wait, and the settings the service reports.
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
  return 2;
}

void set_flag(const char* name, int32_t value) noexcept {
  (void)nuv_wms_db_set_cfg_param_integer(name, value);
}

}  // namespace nuv::sms

extern "C" {

int32_t nuv_sms_isSmsPrepared(void) noexcept {
  char value[NUV_PARAM_TEXT_SIZE] = {};
  (void)nuv_wms_db_get_cfg_param_string(nuv::names::kSmsReadyFlag, value);  // a failed read stays empty
  log_err("I:nuv_wms_sms:sms prepared value=%s \n", value);
  return std::strcmp(value, nuv::names::kTrue) == 0 ? 1 : 0;
}

int32_t NUV_SMS_GetCfgPara_StatusReport(uint8_t* pSwitch) noexcept {
  if (nuv::sms::wait_until_ready() != 0) return 2;
  if (pSwitch == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_GetCfgPara_StatusReport param is null \n");
    return 4;
  }
  int32_t value = 0;
  if (nuv_wms_db_get_cfg_param_integer(nuv::names::kReportSwitch, &value) != 0) return 1;
  *pSwitch = value > 0 ? 1 : 0;
  return 0;
}

int32_t NUV_SMS_GetCfgPara_Valid(uint8_t* pValid) noexcept {
  if (nuv::sms::wait_until_ready() != 0) return 2;
  if (pValid == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_GetCfgPara_Valid param is null \n");
    return 4;
  }
  int32_t value = 0;
  if (nuv_wms_db_get_cfg_param_integer(nuv::names::kValid, &value) != 0) return 1;
  *pValid = static_cast<uint8_t>(value);
  return 0;
}

int32_t NUV_SMS_GetCfgPara_Sca(char* zSca) noexcept {
  if (nuv::sms::wait_until_ready() != 0) return 2;
  if (zSca == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_GetCfgPara_Sca param is null \n");
    return 4;
  }
  // Straight into the caller's buffer: at most 34 characters and a zero.
  return nuv_wms_db_get_cfg_param_string(nuv::names::kSca, zSca) == 0 ? 0 : 1;
}

int32_t NUV_UI_sms_Reset(void) noexcept {
  if (nuv_wms_db_set_cfg_param_integer(nuv::names::kValid, 255) != 0) {
    log_err("I:nuv_wms:set valid to db failure \n");
    return 1;
  }
  if (nuv_wms_db_set_cfg_param_integer(nuv::names::kReportSwitch, 0) != 0) {
    log_err("I:nuv_wms:set status report to db failure \n");
    return 1;
  }
  return 0;
}

}  // extern "C"
