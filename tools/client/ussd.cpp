#include "tools/client/ussd.h"

#include "tools/client/io.h"
#include "tools/client/text.h"
#include "tools/common/sim_model.h"

namespace ctl {

using nlohmann::json;

UssdRow read_ussd_row() {
  UssdRow row;
  if (NUV_USSD_GetUssdContent_For_Vorn(&row.id, &row.record) != 1) {
    throw unreadable("the USSD outcome cannot be read (ussd.db)");
  }
  return row;
}

// The result as a stable code: pending (no answer yet), ended, waiting_for_answer,
// cancelled, failed; unknown for a code of the service's own.
const char* result_code(int32_t result) {
  switch (result) {
    case nuvsim::kUssdPending: return "pending";
    case nuvsim::kUssdEnded: return "ended";
    case nuvsim::kUssdWaiting: return "waiting_for_answer";
    case nuvsim::kUssdCancelled: return "cancelled";
    case nuvsim::kUssdFailed: return "failed";
    default: return "unknown";
  }
}

// Why a dialogue failed: unknown_code, no_dialogue, bad_request; none; unknown.
const char* failure_code(int32_t error) {
  switch (error) {
    case nuvsim::kUssdErrNone: return "none";
    case nuvsim::kUssdErrUnknownCode: return "unknown_code";
    case nuvsim::kUssdErrNoDialogue: return "no_dialogue";
    case nuvsim::kUssdErrBadRequest: return "bad_request";
    default: return "unknown";
  }
}

json ussd_json(const UssdRow& row) {
  json j{{"row", row.id},
         {"result", row.record.result},
         {"state", row.id == 0 ? "none" : result_code(row.record.result)},
         {"text", field(row.record.data)},
         {"waits_for_answer", row.record.result == nuvsim::kUssdWaiting}};
  if (row.record.result == nuvsim::kUssdFailed) {
    j["failure"] = failure_code(row.record.error);
    j["failure_code"] = row.record.error;
  }
  return j;
}

}  // namespace ctl
