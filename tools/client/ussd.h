// The USSD outcome as the client layer reads it (the one row of ussd.db), for nuvctl ussd
// and nuv-web's USSD dialogue: the row, its result and failure as stable codes, its JSON.
#ifndef NUV_TOOLS_CLIENT_USSD_H
#define NUV_TOOLS_CLIENT_USSD_H

#include <cstdint>
#include <nlohmann/json.hpp>

#include "nuv_ussd.h"

namespace ctl {

struct UssdRow {
  int32_t id = 0;
  UssdRecord record{};
};

// The stored row; throws an "unreadable" Failure when ussd.db cannot be read.
UssdRow read_ussd_row();
// The result as a stable code: pending (no answer yet), ended, waiting_for_answer,
// cancelled, failed; unknown for a code of the service's own.
const char* result_code(int32_t result);
// Why a dialogue failed: unknown_code, no_dialogue, bad_request; none; unknown.
const char* failure_code(int32_t error);
// {"row", "result", "state", "text", "waits_for_answer", and "failure", "failure_code"}.
nlohmann::json ussd_json(const UssdRow& row);

}  // namespace ctl

#endif
