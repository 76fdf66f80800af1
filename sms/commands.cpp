// Message management commands: tag change, deletes.
#include <cstring>

#include "nuv_sms.h"
#include "sms/command.h"

extern "C" {

// Carries no operation-state flag, so the result is all a caller learns: NUV_SMS_ERROR means no
// buffer was left, while NUV_SMS_OK is returned even if the hand-over failed.
int32_t NUV_SMS_ModifyMsgTag(uint32_t nId) noexcept {
  return nuv::sms::send_command<SmsCmdBuf>(
      "I:nuv_sms:get sms cmd buf fail \n", "I:nuv_sms:put modify cmd to sms task \n",
      [&](SmsCmdBuf& buf) -> int32_t {
        buf.cmd = NUV_SMS_CMD_MODIFY_TAG;
        buf.u.id = nId;
        return NUV_SMS_OK;
      });
}

int32_t NUV_SMS_DeleteSms(uint32_t nArg1, int32_t nArg2, const void* pList) noexcept {
  nuv::sms::FlaggedCommand command(nuv::sms::kDeleteFlag);
  if (pList == nullptr) {
    return command.fail(NUV_SMS_ERROR, "I:nuv_sms:NUV_SMS_DeleteSms param is null \n");
  }
  return command.send<SmsCmdBuf>(
      "I:nuv_sms:get sms cmd buf fail \n", "I:nuv_sms:put delete cmd to task \n",
      [&](SmsCmdBuf& buf) -> int32_t {
        buf.u.del.delete_arg1 = nArg1;
        // Keeps the low 16 bits only: 65537 arrives as 1.
        buf.u.del.delete_arg2 = static_cast<uint16_t>(nArg2);
        // Copies the full size of the field whatever the two arguments say, so pList must point to
        // at least that many readable bytes.
        std::memcpy(buf.u.del.delete_list, pList, sizeof buf.u.del.delete_list);
        buf.cmd = NUV_SMS_CMD_DELETE;
        return NUV_SMS_OK;
      });
}

// Shares the delete flag with NUV_SMS_DeleteSms, so NUV_SMS_GetDeleteSmsState reports on both. The
// buffer is taken zeroed, hence delete_arg1 and the list bytes after nSecond stay 0.
int32_t NUV_SMS_DeleteSms_For_Vorn(int32_t nFirst, uint32_t nSecond) noexcept {
  nuv::sms::FlaggedCommand command(nuv::sms::kDeleteFlag);
  return command.send<SmsCmdBuf>(
      "I:nuv_sms:get sms cmd buf fail \n", "I:nuv_sms:put delete cmd to task \n",
      [&](SmsCmdBuf& buf) -> int32_t {
        buf.u.del.delete_arg2 = static_cast<uint16_t>(nFirst);
        std::memcpy(buf.u.del.delete_list, &nSecond, sizeof nSecond);  // device byte order
        buf.cmd = NUV_SMS_CMD_DELETE_FOR_VORN;
        return NUV_SMS_OK;
      });
}

}  // extern "C"
