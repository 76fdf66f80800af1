// The phonebook client: commands to the PBM service, their operation-state flags, and
// the service's reports read from pbm_param.
#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "db/param_store.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "pbm/pbm_db.h"
#include "sms/command.h"

namespace db = nuv::db;
using nuv::log_err;
using nuv::pbm::kPbmParams;

namespace {

constexpr int32_t kMsisdnAvailable = 3;  // get_msisdn_flag once msisdn_num holds the number

// The shared state reader and command shape write and read the SMS names of the values.
static_assert(NUV_PBM_OP_NONE == NUV_SMS_OP_NONE);
static_assert(NUV_PBM_OP_IN_PROGRESS == NUV_SMS_OP_IN_PROGRESS);
static_assert(NUV_PBM_OP_SUCCEEDED == NUV_SMS_OP_SUCCEEDED);
static_assert(NUV_PBM_OP_FAILED == NUV_SMS_OP_FAILED);

// A flag that cannot be read counts as still in progress.
const nuv::sms::OpFlags kPbmFlags{kPbmParams, "nuv_pbm", NUV_PBM_OP_IN_PROGRESS};

// One command that carries a payload and an operation-state flag.
struct Command {
  nuv::sms::OpFlag flag;
  uint32_t code;
  const char* sent_line;
};

// NUV_PBM_WriteRecord and NUV_PBM_GetWriteRecordState both take their flag from this object, so
// the flag polled is the one the command was sent with.
const Command kWrite = {{kPbmFlags, nuv::names::kPbmWriteFlag}, NUV_PBM_CMD_WRITE,
                        "I:nuv_pbm:put write msg cmd to task \n"};
const Command kDelete = {{kPbmFlags, nuv::names::kPbmDeleteFlag}, NUV_PBM_CMD_DELETE,
                         "I:nuv_pbm:put delete msg cmd to task \n"};

// The copy into buf.payload is unchecked: size must match the object behind payload and fit in
// that field. Both callers pass the sizeof of the struct their own parameter points to.
int send_payload(const Command& c, const void* payload, size_t size) noexcept {
  // Built before the null test, so that a refused argument also ends through this object and not
  // by a bare return.
  nuv::sms::FlaggedCommand command(c.flag);
  if (payload == nullptr) return command.fail(NUV_PBM_INVALID_ARG);
  auto fill = [&](PbmCmdBuf& buf) -> int32_t {
    buf.cmd = c.code;
    std::memcpy(buf.payload, payload, size);
    return NUV_PBM_OK;
  };
  return command.send<PbmCmdBuf>("I:nuv_pbm:get cmd buf failure \n", c.sent_line, fill);
}

}  // namespace

extern "C" {

PbmCmdBuf* NUV_PBM_GetCmdBuf(void) noexcept {
  return nuv::sms::take_cmd_buf<PbmCmdBuf>("libnuv_pbm");
}

void NUV_PBM_FreeCmdBuf(PbmCmdBuf** ppBuf) noexcept {
  nuv::sms::free_cmd_buf(ppBuf, "libnuv_pbm");
}

// Has no operation-state flag, so the result of the send is all the caller gets; there is nothing
// to poll afterwards.
uint32_t NUV_PBM_CmdInit(void) noexcept {
  nuv::sms::ZeroedCmdBuf<PbmCmdBuf> b;
  b.buf.cmd = NUV_PBM_CMD_INIT;
  return nuv::sms::send(b.buf);
}

int NUV_PBM_WriteRecord(const PbmRecord* pRecord) noexcept {
  return send_payload(kWrite, pRecord, sizeof(PbmRecord));
}

int NUV_PBM_DeleteRecord(const PbmDeleteRequest* pRequest) noexcept {
  return send_payload(kDelete, pRequest, sizeof(PbmDeleteRequest));
}

int NUV_PBM_GetWriteRecordState(void) noexcept {
  return nuv::sms::read_state(kWrite.flag, __func__);
}

int NUV_PBM_GetDeleteRecordState(void) noexcept {
  return nuv::sms::read_state(kDelete.flag, __func__);
}

// When the second or third read fails, the fields before it are already overwritten, so the struct
// is complete only after NUV_PBM_OP_SUCCEEDED.
int NUV_PBM_GetSimParam(PbmSimParam* pParam) noexcept {
  if (pParam == nullptr) return NUV_PBM_OP_FAILED;
  int32_t value = 0;
  if (db::param_get_int(kPbmParams, nuv::names::kPbmSimCap, &value) != 0) return NUV_PBM_OP_FAILED;
  // Keeps the low 16 bits, so a stored 65786 becomes 250. The SIM list cuts its limit the same
  // way, so both agree on the array size.
  pParam->max_records = static_cast<uint16_t>(value);
  value = 0;
  if (db::param_get_int(kPbmParams, nuv::names::kSimNumMaxLen, &value) != 0) return NUV_PBM_OP_FAILED;
  // Keeps the low 8 bits: a stored 300 becomes 44.
  pParam->max_number_len = static_cast<uint8_t>(value);
  value = 0;
  if (db::param_get_int(kPbmParams, nuv::names::kSimNameMaxLen, &value) != 0) return NUV_PBM_OP_FAILED;
  pParam->max_name_len = static_cast<uint8_t>(value);
  log_err("I:nuv_pbm:sim param maxRecords=%d, maxNamelen=%d, maxNumlen=%d \n",
          pParam->max_records, pParam->max_name_len, pParam->max_number_len);
  return NUV_PBM_OP_SUCCEEDED;
}

int NUV_PBM_GetNvParam(uint16_t* pMaxRecords) noexcept {
  // Null is allowed: the store is skipped and the call still succeeds. The NV list stops at this
  // same capacity.
  if (pMaxRecords != nullptr) *pMaxRecords = NUV_PBM_NV_CAPACITY;
  log_err("I:nuv_pbm:nv param maxRecords=%d \n", NUV_PBM_NV_CAPACITY);
  return NUV_PBM_OP_SUCCEEDED;
}

int nuv_pbm_isPbmPrepared(void) noexcept {
  // Zeroed because the result of the read is ignored: if nothing is written, the log and strcmp
  // still get a terminated string.
  char value[NUV_PARAM_TEXT_SIZE] = {};
  (void)db::param_get_text(kPbmParams, nuv::names::kPbmReadyFlag, value, sizeof value);
  log_err("I:libnuv_pbm:pbm prepared value=%s \n", value);
  return std::strcmp(value, nuv::names::kTrue) == 0 ? 1 : 0;
}

// Returns 1 or 0, not an operation state. zNumber needs up to NUV_PARAM_TEXT_SIZE bytes; "12345"
// writes 6, terminator included.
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

// A result of 0 can mean a null array, a failed read or an empty phonebook.
uint16_t NUV_PBM_GetNvRecordList(PbmRecord* aRecord) noexcept {
  return nuv_wms_pbm_db_get_nv_pbm_data(aRecord);
}

uint16_t NUV_PBM_GetSimRecordList(PbmSimRecord* aRecord) noexcept {
  return nuv_wms_pbm_db_get_sim_pbm_data(aRecord);
}

}  // extern "C"
