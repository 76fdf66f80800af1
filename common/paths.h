// Device paths of the library, and the host root that may stand in front of them.
#ifndef NUVWMS_COMMON_PATHS_H
#define NUVWMS_COMMON_PATHS_H

#include <climits>

namespace nuv::paths {

// Database files.
inline constexpr const char kSmsDb[] = "/nuv/nuvconf/sms/sms_db/sms.db";
inline constexpr const char kPbmDb[] = "/nuv/nuvconf/sms/pbm_db/pbm.db";
inline constexpr const char kUssdDb[] = "/nuv/nuvconf/sms/ussddb/ussd.db";

// Service sockets.
inline constexpr const char kWmsSocket[] = "/media/nuv/nuv_socket/nuv_wms_sms";
inline constexpr const char kPbmSocket[] = "/media/nuv/nuv_socket/nuv_pbm";
inline constexpr const char kUssdSocket[] = "/media/nuv/nuv_socket/nuv_ussd";

// The IPC server's socket (the indication bus).
inline constexpr const char kIpcSocket[] = "/media/nuv/nuv_socket/nuv_ipc_server";

// A device path with the host root in front of it. The root comes from the environment
// variable NUVWMS_ROOT, read with secure_getenv (so privileged programs ignore it); unset,
// the path is the device's own. A root too long for the path leaves it empty, which no
// open or connect accepts.
class DevicePath {
 public:
  explicit DevicePath(const char* fixed) noexcept;
  const char* c_str() const noexcept { return text_; }

 private:
  char text_[PATH_MAX];
};

}  // namespace nuv::paths

#endif
