// Operation states, event flags and store counters, read from the parameter store; the
// flag writes of the commands.
#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "db/param_store.h"
#include "db/sms_db.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "sms/flags.h"

using nuv::log_err;

namespace {

using nuv::db::FlagSession;
using nuv::db::kSmsParams;

bool is_true(const char* text) noexcept { return std::strcmp(text, nuv::names::kTrue) == 0; }

// The send and save state readers: the flag, and on 2 the two counts, read in the
// transaction of the flag's read and clear (the service stores the counts before it
// stores 2). `what` names the command in the result line.
int32_t read_result_state(const nuv::sms::OpFlag& flag, const char* fn, const char* what,
                          uint8_t* success, uint8_t* failure) noexcept {
  if (success == nullptr || failure == nullptr) return NUV_SMS_OP_FAILED;
  return nuv::sms::read_state(flag, fn, [&](FlagSession& session) -> int32_t {
    int32_t ok = 0;
    if (session.get_int(nuv::names::kSuccessNumFlag, &ok) != 0) return NUV_SMS_OP_FAILED;
    *success = static_cast<uint8_t>(ok);
    int32_t failed = 0;
    if (session.get_int(nuv::names::kFailureNumFlag, &failed) != 0) return NUV_SMS_OP_FAILED;
    *failure = static_cast<uint8_t>(failed);
    log_err("I:nuv_sms:%s result success=%d failure=%d \n", what, *success, *failure);
    return NUV_SMS_OP_SUCCEEDED;
  });
}

// An event flag: "TRUE" is reported once and cleared to "FALSE". -1: not readable.
int32_t take_event(const char* name) noexcept {
  FlagSession session(kSmsParams);
  char value[NUV_PARAM_TEXT_SIZE] = {};
  if (session.take_text(name, value, sizeof value, is_true) != 0) return -1;
  if (!is_true(value)) return 0;
  session.clear_text(name, nuv::names::kFalse);
  return 1;
}

// The name of a store's parameter: store 2 the SIM card, store 3 the device's memory.
const char* store_name(int32_t store, const char* sim, const char* nv) noexcept {
  return store == 2 ? sim : store == 3 ? nv : nullptr;
}

uint16_t read_count(const char* name) noexcept {
  if (name == nullptr) return 0;
  int32_t value = 0;
  if (nuv_wms_db_get_cfg_param_integer(name, &value) != 0) return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace

const nuv::sms::OpFlags nuv::sms::kSmsFlags{kSmsParams, "nuv_sms", NUV_SMS_OP_FAILED};

void nuv::sms::set_flag(const OpFlag& flag, int32_t value) noexcept {
  (void)nuv::db::param_set_int(flag.family.params, flag.name, value);
}

extern "C" {

int32_t NUV_SMS_GetSendSmsState(uint8_t* pSuccess, uint8_t* pFailure) noexcept {
  return read_result_state(nuv::sms::kSendFlag, __func__, "send", pSuccess, pFailure);
}

int32_t NUV_SMS_GetSaveSmsState(uint8_t* pSuccess, uint8_t* pFailure) noexcept {
  return read_result_state(nuv::sms::kSaveFlag, __func__, "save", pSuccess, pFailure);
}

int32_t NUV_SMS_GetDeleteSmsState(void) noexcept {
  return nuv::sms::read_state(nuv::sms::kDeleteFlag, __func__);
}

int32_t NUV_SMS_GetCfgParaState(void) noexcept {
  return nuv::sms::read_state(nuv::sms::kSetParamFlag, __func__);
}

int32_t NUV_SMS_GetNewMsgFlag(void) noexcept {
  int32_t event = take_event(nuv::names::kNewMsgFlag);
  if (event < 0) return 0;
  log_err(event == 1 ? "I:nuv_sms:NUV_SMS_GetNewMsgFlag=true \n"
                     : "I:nuv_sms:NUV_SMS_GetNewMsgFlag=false \n");
  return event;
}

int32_t NUV_SMS_GetStatusReportFlag(void) noexcept {
  return take_event(nuv::names::kStatusReportFlag) == 1 ? 1 : 0;
}

int32_t NUV_SMS_GetMemStoreFullInfo(int32_t nMemStore) noexcept {
  const char* name = store_name(nMemStore, nuv::names::kSimFullFlag, nuv::names::kNvFullFlag);
  if (name == nullptr) return 0;
  char value[NUV_PARAM_TEXT_SIZE] = {};
  if (nuv_wms_db_get_cfg_param_string(name, value) != 0) return 0;
  return std::strcmp(value, nuv::names::kTrue) == 0 ? 1 : 0;
}

uint16_t NUV_SMS_GetSmsMemStoreUnreadNum(int32_t nMemStore) noexcept {
  return read_count(store_name(nMemStore, nuv::names::kSimUnreadNumFlag, nuv::names::kNvUnreadNumFlag));
}

uint16_t NUV_SMS_GetSmsMemStoreCapacity(int32_t nMemStore) noexcept {
  return read_count(store_name(nMemStore, nuv::names::kSimCapNumFlag, nuv::names::kNvCapNumFlag));
}

}  // extern "C"
