// The USSD client: commands to the USSD service, and the Vorn read of the ussd row.
#include <cstring>

#include "common/log.h"
#include "db/engine.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "sms/command.h"
#include "ussd/ussd_db.h"

namespace db = nuv::db;
using nuv::log_err;

namespace {

// A command without a flag: a failed hand-over is logged by the transport and not
// reported here.
int send_request(uint32_t code, const UssdRequest* request, const char* sent_line) noexcept {
  auto fill = [&](UssdCmdBuf& buf) -> int32_t {
    buf.cmd = code;
    if (request != nullptr) std::memcpy(buf.payload, request, sizeof *request);
    return NUV_USSD_OK;
  };
  return nuv::sms::send_command<UssdCmdBuf>("I:libnuv_voice_ussd:get cmd buf failure \n",
                                            sent_line, fill);
}

}  // namespace

extern "C" {

UssdCmdBuf* NUV_USSD_GetCmdBuf(void) noexcept {
  return nuv::sms::take_cmd_buf<UssdCmdBuf>("libnuv_voice_ussd");
}

void NUV_USSD_FreeCmdBuf(UssdCmdBuf** ppBuf) noexcept {
  nuv::sms::free_cmd_buf(ppBuf, "libnuv_voice_ussd");
}

int NUV_USSD_Orig_Ussd(const UssdRequest* pRequest) noexcept {
  if (pRequest == nullptr) return NUV_USSD_INVALID_ARG;
  return send_request(NUV_USSD_CMD_ORIG, pRequest,
                      "I:libnuv_voice_ussd:put orig msg cmd to task \n");
}

int NUV_USSD_Ans_Ussd(const UssdRequest* pRequest) noexcept {
  if (pRequest == nullptr) return NUV_USSD_INVALID_ARG;
  return send_request(NUV_USSD_CMD_ANSWER, pRequest,
                      "I:libnuv_voice_ussd:put answer msg cmd to task \n");
}

int NUV_USSD_Cancel_Ussd(void) noexcept {
  return send_request(NUV_USSD_CMD_CANCEL, nullptr,
                      "I:libnuv_voice_ussd:put cancel msg cmd to task \n");
}

int NUV_USSD_GetUssdContent_For_Vorn(int32_t* pId, UssdRecord* pRecord) noexcept {
  if (pId == nullptr || pRecord == nullptr) {
    log_err("I:NUV_USSD_GetUssdContent:input param invalid \n");
    return NUV_USSD_NOT_DONE;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db") ||
      !sql.compose("SELECT Id, Result, Error, Action, Data FROM ussd ORDER BY Id DESC")) {
    return 0;
  }
  // Only the newest row counts; Action is not read. A file that the USSD service holds
  // locked (a reset, an update) is waited for: it is not a table without rows.
  bool found = false;
  int32_t id = 0;
  UssdRecord content = *pRecord;
  if (db::query(nuv::ussd::kUssdVornView, sql.c_str(), {}, [&](const db::Row& row) {
        found = true;
        row.get_int(0, id);
        row.get_int(1, content.result);
        row.get_int(2, content.error);
        row.get_text(4, content.data);
        return false;
      }, db::lookup_options()) != db::ReadStatus::kOk) {
    return NUV_USSD_NOT_DONE;
  }
  *pId = id;
  if (found) *pRecord = content;
  log_err("I:NUV_USSD_GetUssdContent:end\n");
  return NUV_USSD_DONE;
}

}  // extern "C"
