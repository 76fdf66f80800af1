// Readiness of the WMS service: the wait of the settings functions.
#ifndef NUVWMS_SMS_READINESS_H
#define NUVWMS_SMS_READINESS_H

#include <cstdint>

namespace nuv::sms {

// Waits for the service: at most five readiness tests, each failed one followed by a
// one-second sleep. Returns 0 when the service answered ready, 2 when it never did.
int32_t wait_until_ready() noexcept;

namespace testing {
// Test hook, not exported: replaces the one-second sleep of the readiness wait (null
// restores the real sleep).
using SleepFn = void (*)(unsigned seconds);
void set_sleep(SleepFn fn) noexcept;
}  // namespace testing

}  // namespace nuv::sms

#endif
