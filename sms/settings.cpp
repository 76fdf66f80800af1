// The message settings: the settings readers, the settings command and the settings reset.
#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "sms/command.h"
#include "sms/readiness.h"

using nuv::log_err;

extern "C" {

// The wait comes before the argument check, so with the service not ready even a null pointer
// costs about five seconds and gives NUV_SMS_NOT_READY. The output is written only on success: 1
// for a stored value above zero, otherwise 0.
int32_t NUV_SMS_GetCfgPara_StatusReport(uint8_t* pSwitch) noexcept {
  if (nuv::sms::wait_until_ready() != 0) return NUV_SMS_NOT_READY;
  if (pSwitch == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_GetCfgPara_StatusReport param is null \n");
    return NUV_SMS_INVALID_ARG;
  }
  int32_t value = 0;
  if (nuv_wms_db_get_cfg_param_integer(nuv::names::kReportSwitch, &value) != 0) return NUV_SMS_ERROR;
  *pSwitch = value > 0 ? 1 : 0;
  return NUV_SMS_OK;
}

// Hands back the low eight bits of the stored integer: the 255 written by NUV_UI_sms_Reset reads
// as 255, a stored 256 would read as 0.
int32_t NUV_SMS_GetCfgPara_Valid(uint8_t* pValid) noexcept {
  if (nuv::sms::wait_until_ready() != 0) return NUV_SMS_NOT_READY;
  if (pValid == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_GetCfgPara_Valid param is null \n");
    return NUV_SMS_INVALID_ARG;
  }
  int32_t value = 0;
  if (nuv_wms_db_get_cfg_param_integer(nuv::names::kValid, &value) != 0) return NUV_SMS_ERROR;
  *pValid = static_cast<uint8_t>(value);
  return NUV_SMS_OK;
}

int32_t NUV_SMS_GetCfgPara_Sca(char* zSca) noexcept {
  if (nuv::sms::wait_until_ready() != 0) return NUV_SMS_NOT_READY;
  if (zSca == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_GetCfgPara_Sca param is null \n");
    return NUV_SMS_INVALID_ARG;
  }
  // Straight into the caller's buffer: at most 34 characters and a zero.
  return nuv_wms_db_get_cfg_param_string(nuv::names::kSca, zSca) == 0 ? 0 : 1;
}

// Writes straight to the parameter store, with no readiness wait, no command to the service and no
// operation-state flag. The two writes are separate: if the second fails, the first stays in
// place.
int32_t NUV_UI_sms_Reset(void) noexcept {
  if (nuv_wms_db_set_cfg_param_integer(nuv::names::kValid, 255) != 0) {
    log_err("I:nuv_wms:set valid to db failure \n");
    return NUV_SMS_ERROR;
  }
  if (nuv_wms_db_set_cfg_param_integer(nuv::names::kReportSwitch, 0) != 0) {
    log_err("I:nuv_wms:set status report to db failure \n");
    return NUV_SMS_ERROR;
  }
  return NUV_SMS_OK;
}

// The flag is touched only once the service is ready, so a NUV_SMS_NOT_READY result leaves the
// previous state for NUV_SMS_GetCfgParaState. A null pSca after that point does end with the flag
// at failed.
int32_t NUV_SMS_SetCfgPara(const char* pSca, int32_t nValid, int32_t nSwitch) noexcept {
  if (nuv::sms::wait_until_ready() != 0) return NUV_SMS_NOT_READY;
  nuv::sms::FlaggedCommand command(nuv::sms::kSetParamFlag);
  if (pSca == nullptr) {
    return command.fail(NUV_SMS_INVALID_ARG, "I:nuv_sms:NUV_SMS_SetCfgPara param is null  \n");
  }
  SmsCfgParaBlock block;
  std::memcpy(block.sca, pSca, sizeof block.sca);
  block.valid = static_cast<uint8_t>(nValid);
  block.report_switch = static_cast<uint8_t>(nSwitch);
  return command.send<SmsCmdBuf>(
      "I:nuv_sms:get cmd buf failure \n", "I:nuv_sms:put set cfg param cmd to task \n",
      [&](SmsCmdBuf& buf) -> int32_t {
        buf.cmd = NUV_SMS_CMD_SET_CFG_PARA;
        std::memcpy(&buf.u.cfg, &block, sizeof block);
        return NUV_SMS_OK;
      });
}

// The settings command carries all three values in one block, so the current report switch and
// validity are read first and sent back along with the new pSca. Each of the three calls does its
// own readiness wait. If a read fails, its code is returned and no command is started, so the flag
// keeps its value.
int32_t NUV_SMS_SetCfgPara_Sca(const char* pSca) noexcept {
  uint8_t report_switch = 0;
  int32_t rc = NUV_SMS_GetCfgPara_StatusReport(&report_switch);
  if (rc != 0) {
    log_err("I:NUV_SMS_GetCfgPara_StatusReport failed \n");
    return rc;
  }
  log_err("I:NUV_SMS_GetCfgPara_StatusReport successful \n");
  uint8_t valid = 0;
  rc = NUV_SMS_GetCfgPara_Valid(&valid);
  if (rc != 0) {
    log_err("I:NUV_SMS_GetCfgPara_Valid failed \n");
    return rc;
  }
  log_err("I:NUV_SMS_GetCfgPara_Valid successful \n");
  // A null pSca is refused only here, after both reads have succeeded.
  rc = NUV_SMS_SetCfgPara(pSca, valid, report_switch);
  log_err(rc == 0 ? "I:NUV_SMS_SetCfgPara successful \n" : "I:NUV_SMS_SetCfgPara failed \n");
  return rc;
}

}  // extern "C"
