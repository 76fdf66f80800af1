// What nuvctl asks before it hands a command to a service: whether the service listens
// on its socket at all and takes commands (a probe, command code 0, which carries no
// work), and whether it reports itself ready. And the lock with which nuvctl keeps its
// own commands and their outcomes apart.
#ifndef NUV_TOOLS_CLIENT_SERVICE_H
#define NUV_TOOLS_CLIENT_SERVICE_H

#include <nlohmann/json.hpp>
#include <string>

namespace ctl {

enum class Service { kWms, kPbm, kUssd };

// Points the library at the device root (--root, $NUVWMS_ROOT or the simulator's
// default) and returns it.
const std::string& device_root();

// The service's socket path under the root, and its name for messages.
std::string socket_path(Service s);
const char* service_name(Service s);
// The service's database file and its folder under the root.
std::string database_path(Service s);
std::string database_dir(Service s);

// What the probe found: a service that took the probe; one whose command queue is full
// (it is there but does not read now); no service (no socket, or nobody bound to it);
// a socket nuvctl cannot use (`error` says why).
enum class Reach { kListening, kBusy, kNotRunning, kUnusable };
struct Probe {
  Reach reach = Reach::kNotRunning;
  int error = 0;  // errno of the failed step
};
// Probes the service's socket with nuvctl's own datagram socket: connect(), then one
// non-blocking send of a whole command buffer with command code 0.
Probe probe(Service s);
// "listening", "busy (its command queue is full)", "not running", "unusable (...)".
std::string reach_text(const Probe& p);

// Whether the service listens (it may be busy); `require_listening` throws a Failure
// when it does not, and waits (up to --timeout) while its queue is full.
bool listening(Service s);
void require_listening(Service s);

// Throws a Failure unless the service listens and reports ready (sms_ready_flag,
// pbm_ready_flag). USSD has no readiness of its own.
void require_ready(Service s);

// The outcome flags live in the device's databases and are shared by every client of a
// service. While a CommandLock is held, no other nuvctl of the same root hands a command
// to the service `s` and reads an outcome: an advisory lock (flock) on
// "<database folder>/.nuvctl.lock", created 0660. Waits up to --timeout for another
// nuvctl; throws a Failure then. Programs other than nuvctl do not take it.
class CommandLock {
 public:
  explicit CommandLock(Service s);
  ~CommandLock();
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;

 private:
  int fd_ = -1;
};

// Before a command whose outcome comes back in `flag`: writes the flag as the command
// function does (1, in progress) and, when that fails because the database cannot be
// written, throws a Failure that says so (nothing is sent). For USSD, which has no
// flag, only looks whether ussd.db can be opened for writing. Call it holding the
// CommandLock.
void require_writable(Service s, const char* flag);

// What the service tells about the modem (<root>/var/lib/nuv-simd/modem.json, written
// by nuv-simd): the object as it is, or null when there is none (an older or stopped
// service) or it cannot be read; then `why` says which ("unknown (...)").
nlohmann::json modem_state(std::string& why);

// Why the service's database cannot be written ("Read-only file system", "its folder:
// Permission denied"), or an empty text when it can or nuvctl cannot tell.
std::string write_problem(Service s);

}  // namespace ctl

#endif
