// Operation-state flags of the SMS commands, in the param table of sms.db.
#ifndef NUVWMS_SMS_FLAGS_H
#define NUVWMS_SMS_FLAGS_H

#include <cstdint>

namespace nuv::sms {

// Writes an operation-state flag; the result is not examined by any caller.
void set_flag(const char* name, int32_t value) noexcept;

}  // namespace nuv::sms

#endif
