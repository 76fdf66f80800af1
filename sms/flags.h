// Operation-state flags (OpState: 0 none, 1 in progress, 2 succeeded, 3 failed) of the
// SMS and phonebook commands, in the parameter tables of sms.db and pbm.db: the one
// write of a command's flag and the one state reader.
#ifndef NUVWMS_SMS_FLAGS_H
#define NUVWMS_SMS_FLAGS_H

#include <cstdint>

#include "common/log.h"
#include "common/names.h"
#include "db/param_store.h"
#include "nuv_sms.h"

namespace nuv::sms {

// The flags of one family: where they live, and how its state readers report.
struct OpFlags {
  const db::ParamTable& params;
  const char* tag;     // of the state line "I:<tag>:<reader>=<value> "
  int32_t unreadable;  // what a state reader returns for a flag it cannot read
};

extern const OpFlags kSmsFlags;  // param of sms.db; "nuv_sms"; unreadable: 3 (failed)

// One flag of a family.
struct OpFlag {
  const OpFlags& family;
  const char* name;
};

inline constexpr OpFlag kSendFlag{kSmsFlags, nuv::names::kSmsSendFlag};
inline constexpr OpFlag kSaveFlag{kSmsFlags, nuv::names::kSmsSaveFlag};
inline constexpr OpFlag kDeleteFlag{kSmsFlags, nuv::names::kSmsDeleteFlag};
inline constexpr OpFlag kSetParamFlag{kSmsFlags, nuv::names::kSmsSetParamFlag};

// Writes the flag; the result is not examined by any caller.
void set_flag(const OpFlag& flag, int32_t value) noexcept;

inline bool is_final_state(int32_t state) noexcept {
  return state == NUV_SMS_OP_SUCCEEDED || state == NUV_SMS_OP_FAILED;
}

// The state reader: reads the flag (a flag without a value reads as 0), logs
// "I:<tag>:<fn>=<value> " and returns the value; a final value (2 or 3) is cleared to 0 in
// the transaction of the read. On 2, `succeeded(session)` reads what goes with it in the
// same transaction and gives the result. A flag that cannot be read gives the family's
// `unreadable` and is left as it is.
template <class Succeeded>
int32_t read_state(const OpFlag& flag, const char* fn, Succeeded&& succeeded) noexcept {
  db::FlagSession session(flag.family.params);
  int32_t state = NUV_SMS_OP_NONE;
  if (session.take_int(flag.name, &state, is_final_state) != 0) return flag.family.unreadable;
  log_err("I:%s:%s=%d \n", flag.family.tag, fn, state);
  if (!is_final_state(state)) return state;
  session.clear_int(flag.name, NUV_SMS_OP_NONE);
  return state == NUV_SMS_OP_SUCCEEDED ? succeeded(session) : state;
}

inline int32_t read_state(const OpFlag& flag, const char* fn) noexcept {
  return read_state(flag, fn, [](db::FlagSession&) { return NUV_SMS_OP_SUCCEEDED; });
}

}  // namespace nuv::sms

#endif
