// The state of the services as nuvctl status and nuv-web's GET /api/status show it:
// readiness, the stores with their counts and capacities, the settings, the phonebooks
// and the own number, the USSD service, and the modem (modem.json). One builder, so that
// the two can never disagree.
#ifndef NUV_TOOLS_CLIENT_STATUS_H
#define NUV_TOOLS_CLIENT_STATUS_H

#include <nlohmann/json.hpp>
#include <string>

namespace ctl {

// {"root", "sms", "phonebook", "ussd", "modem", "indications": `indications`}; `modem_why`
// says why "modem" is null.
nlohmann::json status_json(const nlohmann::json& indications, std::string& modem_why);

}  // namespace ctl

#endif
