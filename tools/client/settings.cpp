/*
 * Gathers three library reads into one JSON object, so that a caller gets either the complete
 * settings or a Failure.
 */
#include "tools/client/settings.h"

#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tools/client/io.h"
#include "tools/client/names.h"
#include "tools/client/text.h"

namespace ctl {

using nlohmann::json;

json current_settings() {
  char sca[NUV_PARAM_TEXT_SIZE] = {};
  uint8_t valid = 0, report = 0;
  // Read first, because its result 2 is what gets the not-ready Failure; other nonzero results,
  // here or from the two later readers, count as unreadable.
  int rc = NUV_SMS_GetCfgPara_Sca(sca);
  if (rc == 2) throw Failure("the SMS service is not ready", code::kNotReady);
  if (rc != 0 || NUV_SMS_GetCfgPara_Valid(&valid) != 0 ||
      NUV_SMS_GetCfgPara_StatusReport(&report) != 0) {
    throw unreadable("the settings cannot be read");
  }
  return json{{"sca", field(sca)},
              {"validity", valid},
              {"validity_minutes", validity_minutes(valid)},
              {"status_reports", report == 1}};
}

}  // namespace ctl
