// The phonebook client: commands to the PBM service, their operation-state flags, and
// the service's reports read from pbm_param.
#include <cstring>

#include "common/alloc.h"
#include "common/log.h"
#include "common/names.h"
#include "db/param_store.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "pbm/pbm_db.h"

namespace db = nuv::db;
using nuv::log_err;
using nuv::pbm::kPbmParams;

namespace {

using nuv::names::kMsisdnAvailable;
using nuv::names::kOpFailed;
using nuv::names::kOpInProgress;
using nuv::names::kOpSucceeded;

// One command that carries a payload and an operation-state flag.
struct Command {
  const char* flag;
  uint32_t code;
  const char* sent_line;
};

constexpr Command kWrite = {nuv::names::kPbmWriteFlag, NUV_PBM_CMD_WRITE,
                            "I:nuv_pbm:put write msg cmd to task \n"};
constexpr Command kDelete = {nuv::names::kPbmDeleteFlag, NUV_PBM_CMD_DELETE,
                             "I:nuv_pbm:put delete msg cmd to task \n"};

void set_flag(const char* flag, int32_t value) noexcept {
  (void)db::param_set_int(kPbmParams, flag, value);
}

int send_command(const Command& c, const void* payload, size_t size) noexcept {
  set_flag(c.flag, kOpInProgress);
  if (payload == nullptr) {
    set_flag(c.flag, kOpFailed);
    return 4;
  }
  PbmCmdBuf* buf = NUV_PBM_GetCmdBuf();
  if (buf == nullptr) {
    log_err("I:nuv_pbm:get cmd buf failure \n");
    set_flag(c.flag, kOpFailed);
    return 1;
  }
  buf->cmd = c.code;
  std::memcpy(buf->payload, payload, size);
  // A failed hand-over is logged by the transport; the flag stays 1 until the service
  // (or nothing) writes it.
  (void)nuv_libwms_send_message_to_pbm(buf, static_cast<int32_t>(sizeof *buf));
  NUV_PBM_FreeCmdBuf(&buf);
  log_err("%s", c.sent_line);
  return 0;
}

bool is_final(int32_t value) noexcept { return value == kOpSucceeded || value == kOpFailed; }

// A flag that cannot be read counts as still in progress; 2 and 3 are cleared once read,
// in the transaction of the read.
int read_state(const char* flag, const char* fn) noexcept {
  db::FlagSession session(kPbmParams);
  int32_t value = 0;
  if (session.take_int(flag, &value, is_final) != 0) return kOpInProgress;
  log_err("I:nuv_pbm:%s=%d \n", fn, value);
  if (is_final(value)) session.clear_int(flag, 0);
  return value;
}

}  // namespace

extern "C" {

PbmCmdBuf* NUV_PBM_GetCmdBuf(void) noexcept {
  void* p = nuv::alloc_zeroed(sizeof(PbmCmdBuf));
  if (p == nullptr) return nullptr;
  log_err("I:libnuv_pbm:malloc \n");
  return static_cast<PbmCmdBuf*>(p);
}

void NUV_PBM_FreeCmdBuf(PbmCmdBuf** ppBuf) noexcept {
  if (ppBuf == nullptr || *ppBuf == nullptr) return;
  log_err("I:libnuv_pbm:free \n");
  nuv::release(*ppBuf);
  *ppBuf = nullptr;
}

uint32_t NUV_PBM_CmdInit(void) noexcept {
  PbmCmdBuf buf;
  std::memset(&buf, 0, sizeof buf);
  buf.cmd = NUV_PBM_CMD_INIT;
  return nuv_libwms_send_message_to_pbm(&buf, static_cast<int32_t>(sizeof buf));
}

int NUV_PBM_WriteRecord(const PbmRecord* pRecord) noexcept {
  return send_command(kWrite, pRecord, sizeof(PbmRecord));
}

int NUV_PBM_DeleteRecord(const PbmDeleteRequest* pRequest) noexcept {
  return send_command(kDelete, pRequest, sizeof(PbmDeleteRequest));
}

int NUV_PBM_GetWriteRecordState(void) noexcept {
  return read_state(kWrite.flag, __func__);
}

int NUV_PBM_GetDeleteRecordState(void) noexcept {
  return read_state(kDelete.flag, __func__);
}

int NUV_PBM_GetSimParam(PbmSimParam* pParam) noexcept {
  if (pParam == nullptr) return kOpFailed;
  int32_t value = 0;
  if (db::param_get_int(kPbmParams, nuv::names::kPbmSimCap, &value) != 0) return kOpFailed;
  pParam->max_records = static_cast<uint16_t>(value);
  value = 0;
  if (db::param_get_int(kPbmParams, nuv::names::kSimNumMaxLen, &value) != 0) return kOpFailed;
  pParam->max_number_len = static_cast<uint8_t>(value);
  value = 0;
  if (db::param_get_int(kPbmParams, nuv::names::kSimNameMaxLen, &value) != 0) return kOpFailed;
  pParam->max_name_len = static_cast<uint8_t>(value);
  log_err("I:nuv_pbm:sim param maxRecords=%d, maxNamelen=%d, maxNumlen=%d \n",
          pParam->max_records, pParam->max_name_len, pParam->max_number_len);
  return kOpSucceeded;
}

int NUV_PBM_GetNvParam(uint16_t* pMaxRecords) noexcept {
  if (pMaxRecords != nullptr) *pMaxRecords = NUV_PBM_NV_CAPACITY;
  log_err("I:nuv_pbm:nv param maxRecords=%d \n", NUV_PBM_NV_CAPACITY);
  return kOpSucceeded;
}

int nuv_pbm_isPbmPrepared(void) noexcept {
  char value[NUV_PARAM_TEXT_SIZE] = {};
  (void)db::param_get_text(kPbmParams, nuv::names::kPbmReadyFlag, value, sizeof value);
  log_err("I:libnuv_pbm:pbm prepared value=%s \n", value);
  return std::strcmp(value, nuv::names::kTrue) == 0 ? 1 : 0;
}

int NUV_PBM_GetMSISDN(char* zNumber) noexcept {
  if (zNumber == nullptr) {
    log_err("I:libnuv_pbm:input param invalid \n");
    return 0;
  }
  int32_t flag = 0;
  if (db::param_get_int(kPbmParams, nuv::names::kGetMsisdnFlag, &flag) != 0) flag = 0;
  log_err("I:libnuv_pbm:get phone num flag=%d \n", flag);
  if (flag != kMsisdnAvailable) return 0;
  // A number that could not be read is no number: the caller's buffer stays untouched.
  char number[NUV_PARAM_TEXT_SIZE] = {};
  if (db::param_get_text(kPbmParams, nuv::names::kMsisdnNum, number, sizeof number) != 0) return 0;
  log_err("I:libnuv_pbm:phone num=%s \n", number);
  std::memcpy(zNumber, number, std::strlen(number) + 1);
  return 1;
}

uint16_t NUV_PBM_GetNvRecordList(PbmRecord* aRecord) noexcept {
  return nuv_wms_pbm_db_get_nv_pbm_data(aRecord);
}

uint16_t NUV_PBM_GetSimRecordList(PbmSimRecord* aRecord) noexcept {
  return nuv_wms_pbm_db_get_sim_pbm_data(aRecord);
}

}  // extern "C"
