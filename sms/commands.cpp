// Message management and settings commands: settings, tag change, deletes.
#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "nuv_sms.h"
#include "sms/cmd_buffer.h"
#include "sms/readiness.h"

using nuv::log_err;

namespace {

constexpr const char* kDeleteFlag = nuv::names::kSmsDeleteFlag;
constexpr const char* kSetParamFlag = nuv::names::kSmsSetParamFlag;

// Sends a filled buffer, releases it and logs `done`; the transport's result is not
// looked at (the service reports through the command's flag).
int32_t hand_over(nuv::sms::CmdBuf& buf, const char* done) noexcept {
  (void)nuv::sms::send_to_wms(*buf.get());
  buf.release();
  log_err("%s", done);
  return 0;
}

}  // namespace

extern "C" {

int32_t NUV_SMS_SetCfgPara(const char* pSca, int32_t nValid, int32_t nSwitch) noexcept {
  if (nuv::sms::wait_until_ready() != 0) return 2;
  nuv::sms::set_flag(kSetParamFlag, NUV_SMS_OP_IN_PROGRESS);
  if (pSca == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_SetCfgPara param is null  \n");
    nuv::sms::set_flag(kSetParamFlag, NUV_SMS_OP_FAILED);
    return 4;
  }
  SmsCfgParaBlock block;
  std::memcpy(block.sca, pSca, sizeof block.sca);
  block.valid = static_cast<uint8_t>(nValid);
  block.report_switch = static_cast<uint8_t>(nSwitch);
  nuv::sms::CmdBuf buf;
  if (!buf) {
    log_err("I:nuv_sms:get cmd buf failure \n");
    nuv::sms::set_flag(kSetParamFlag, NUV_SMS_OP_FAILED);
    return 1;
  }
  buf->cmd = NUV_SMS_CMD_SET_CFG_PARA;
  std::memcpy(&buf->u.cfg, &block, sizeof block);
  return hand_over(buf, "I:nuv_sms:put set cfg param cmd to task \n");
}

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
  rc = NUV_SMS_SetCfgPara(pSca, valid, report_switch);
  log_err(rc == 0 ? "I:NUV_SMS_SetCfgPara successful \n" : "I:NUV_SMS_SetCfgPara failed \n");
  return rc;
}

int32_t NUV_SMS_ModifyMsgTag(uint32_t nId) noexcept {
  nuv::sms::CmdBuf buf;
  if (!buf) {
    log_err("I:nuv_sms:get sms cmd buf fail \n");
    return 1;
  }
  buf->cmd = NUV_SMS_CMD_MODIFY_TAG;
  buf->u.id = nId;
  return hand_over(buf, "I:nuv_sms:put modify cmd to sms task \n");
}

int32_t NUV_SMS_DeleteSms(uint32_t nArg1, int32_t nArg2, const void* pList) noexcept {
  nuv::sms::set_flag(kDeleteFlag, NUV_SMS_OP_IN_PROGRESS);
  if (pList == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_DeleteSms param is null \n");
    nuv::sms::set_flag(kDeleteFlag, NUV_SMS_OP_FAILED);
    return 1;
  }
  nuv::sms::CmdBuf buf;
  if (!buf) {
    log_err("I:nuv_sms:get sms cmd buf fail \n");
    nuv::sms::set_flag(kDeleteFlag, NUV_SMS_OP_FAILED);
    return 1;
  }
  buf->u.del.delete_arg1 = nArg1;
  buf->u.del.delete_arg2 = static_cast<uint16_t>(nArg2);
  std::memcpy(buf->u.del.delete_list, pList, sizeof buf->u.del.delete_list);
  buf->cmd = NUV_SMS_CMD_DELETE;
  return hand_over(buf, "I:nuv_sms:put delete cmd to task \n");
}

int32_t NUV_SMS_DeleteSms_For_Vorn(int32_t nFirst, uint32_t nSecond) noexcept {
  nuv::sms::set_flag(kDeleteFlag, NUV_SMS_OP_IN_PROGRESS);
  nuv::sms::CmdBuf buf;
  if (!buf) {
    log_err("I:nuv_sms:get sms cmd buf fail \n");
    nuv::sms::set_flag(kDeleteFlag, NUV_SMS_OP_FAILED);
    return 1;
  }
  buf->u.del.delete_arg2 = static_cast<uint16_t>(nFirst);
  std::memcpy(buf->u.del.delete_list, &nSecond, sizeof nSecond);  // device byte order
  buf->cmd = NUV_SMS_CMD_DELETE_FOR_VORN;
  return hand_over(buf, "I:nuv_sms:put delete cmd to task \n");
}

}  // extern "C"
