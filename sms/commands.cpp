// Message management commands: tag change, deletes.
#include <cstring>

#include "common/log.h"
#include "nuv_sms.h"
#include "sms/cmd_buffer.h"
#include "sms/flags.h"

using nuv::log_err;

namespace {

constexpr const char kDeleteFlag[] = "sms_delete_flag";

}  // namespace

extern "C" {

int32_t NUV_SMS_ModifyMsgTag(uint32_t nId) noexcept {
  nuv::sms::CmdBuf buf;
  if (!buf) {
    log_err("I:nuv_sms:get sms cmd buf fail \n");
    return 1;
  }
  buf->cmd = NUV_SMS_CMD_MODIFY_TAG;
  buf->u.id = nId;
  return nuv::sms::hand_over(buf, "I:nuv_sms:put modify cmd to sms task \n");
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
  return nuv::sms::hand_over(buf, "I:nuv_sms:put delete cmd to task \n");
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
  return nuv::sms::hand_over(buf, "I:nuv_sms:put delete cmd to task \n");
}

}  // extern "C"
