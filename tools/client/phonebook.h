// The phonebook entries as nuvctl reads them, shared by pbm list and pbm export.
#ifndef NUV_TOOLS_CLIENT_PHONEBOOK_H
#define NUV_TOOLS_CLIENT_PHONEBOOK_H

#include <nlohmann/json.hpp>

namespace ctl {

// The entries of the device's phonebook (`device`) and of the SIM's (`sim`), the device's
// first, each as pbm list --json shows it: store, store_code, index, name, number, type,
// and for a device entry email, second_name, groups and additional_numbers. Throws a
// Failure when a phonebook cannot be read.
nlohmann::json phonebook_entries(bool device, bool sim);

}  // namespace ctl

#endif
