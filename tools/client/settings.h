// The SMS settings as the client layer reads them, for nuvctl sms settings and nuv-web's
// settings: the service centre, the validity (code and minutes), the status reports.
#ifndef NUV_TOOLS_CLIENT_SETTINGS_H
#define NUV_TOOLS_CLIENT_SETTINGS_H

#include <nlohmann/json.hpp>

namespace ctl {

// {"sca", "validity", "validity_minutes", "status_reports"}; a "not_ready" Failure when
// the service is not ready (the readers wait for it up to five seconds), "unreadable"
// when they fail.
nlohmann::json current_settings();

}  // namespace ctl

#endif
