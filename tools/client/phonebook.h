// The phonebook entries as the client layer reads them: nuvctl pbm list and pbm export,
// nuv-web's phonebook.
#ifndef NUV_TOOLS_CLIENT_PHONEBOOK_H
#define NUV_TOOLS_CLIENT_PHONEBOOK_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace ctl {

// The entries of the device's phonebook (`device`) and of the SIM's (`sim`), the device's
// first, each as pbm list --json shows it: store, store_code, index, name, number, type,
// and for a device entry email, second_name, groups and additional_numbers. Throws a
// Failure when a phonebook cannot be read.
nlohmann::json phonebook_entries(bool device, bool sim);

// One entry's common fields: store ("device" or "sim"), store_code, index, name, number,
// type.
nlohmann::json entry_json(int32_t store, int32_t index, const std::string& name, const std::string& number,
                          int32_t type);

// While the modem's SIM phonebook is still being read (modem.json), a listing of it is a
// part: why (for "incomplete_reason"), or an empty text when it is read whole.
std::string sim_phonebook_still_read();

}  // namespace ctl

#endif
