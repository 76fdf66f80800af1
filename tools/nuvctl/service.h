// What nuvctl asks before it hands a command to a service: whether the service listens
// on its socket at all (a probe, command code 0, which carries no work) and whether it
// reports itself ready.
#ifndef NUV_TOOLS_NUVCTL_SERVICE_H
#define NUV_TOOLS_NUVCTL_SERVICE_H

#include <string>

namespace ctl {

enum class Service { kWms, kPbm, kUssd };

// Points the library at the device root (--root, $NUVWMS_ROOT or the simulator's
// default) and returns it.
const std::string& device_root();

// The service's socket path under the root, and its name for messages.
std::string socket_path(Service s);
const char* service_name(Service s);

// Whether the service listens; `require_listening` throws a Failure when it does not.
bool listening(Service s);
void require_listening(Service s);

// Throws a Failure unless the service listens and reports ready (sms_ready_flag,
// pbm_ready_flag). USSD has no readiness of its own.
void require_ready(Service s);

}  // namespace ctl

#endif
