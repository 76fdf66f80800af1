// The service program's settings (its command-line options) and the place of its own
// files under the root.
#ifndef NUV_TOOLS_SIMD_PLUMBING_SETTINGS_H
#define NUV_TOOLS_SIMD_PLUMBING_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace simd {

// The simulator's settings (its command-line options).
struct Settings {
  std::string own_number = "+15550100";          // the device's own number (MSISDN)
  std::vector<std::string> fail_prefixes{"000"};  // receivers that refuse every message
  int latency_ms = 200;                           // time from a command to its outcome
  std::string sca = "+15550000";                  // service centre, until one is set
  int sim_sms_capacity = 50;                      // messages on the SIM card
  int nv_sms_capacity = 1000;                     // messages in the device's store
  int pbm_sim_capacity = 250;                     // entries of the SIM phonebook
  int sim_name_max = 14;                          // longest name on the SIM
  int sim_number_max = 20;                        // longest number on the SIM
  bool ready_at_start = true;                     // false: ready after the start command
  uint32_t seed = 1;                              // varies the order of arriving parts
  std::string root;                               // the device root folder
  int reserve_kib = 256;                          // space kept back for deletes on a full disk
};

// The simulator's own files under the root: what the network still has to deliver
// (network.db) and the space reserve.
inline constexpr const char kStateDir[] = "/var/lib/nuv-simd";

}  // namespace simd

#endif
