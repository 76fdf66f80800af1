// Readiness of the WMS service: the wait of the settings functions.
#ifndef NUVWMS_SMS_READINESS_H
#define NUVWMS_SMS_READINESS_H

#include <cstdint>

namespace nuv::sms {

// Waits for the service: at most five readiness tests, each failed one followed by a
// one-second sleep (on the library's clock, common/clock.h). Returns 0 when the service
// answered ready, 2 when it never did.
int32_t wait_until_ready() noexcept;

}  // namespace nuv::sms

#endif
