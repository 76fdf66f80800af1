// Device paths of the library, and the host root that may stand in front of them.
#ifndef NUVWMS_COMMON_PATHS_H
#define NUVWMS_COMMON_PATHS_H

#include <climits>
#include <string_view>

#include "base/device_root.h"
#include "nuv_ipc_client.h"

namespace nuv::paths {

// Database files.
inline constexpr const char kSmsDb[] = "/nuv/nuvconf/sms/sms_db/sms.db";
inline constexpr const char kPbmDb[] = "/nuv/nuvconf/sms/pbm_db/pbm.db";
inline constexpr const char kUssdDb[] = "/nuv/nuvconf/sms/ussddb/ussd.db";

// Service sockets.
inline constexpr const char kWmsSocket[] = "/media/nuv/nuv_socket/nuv_wms_sms";
inline constexpr const char kPbmSocket[] = "/media/nuv/nuv_socket/nuv_pbm";
inline constexpr const char kUssdSocket[] = "/media/nuv/nuv_socket/nuv_ussd";

// The IPC server's socket (the indication bus), the IPC client library's own path.
inline constexpr const char kIpcSocket[] = NUV_IPC_SERVER_PATH;

// Each file lies in one of the device's folders.
static_assert(std::string_view(kSmsDb).starts_with(nuv::base::kSmsDbDir));
static_assert(std::string_view(kPbmDb).starts_with(nuv::base::kPbmDbDir));
static_assert(std::string_view(kUssdDb).starts_with(nuv::base::kUssdDbDir));
static_assert(std::string_view(kWmsSocket).starts_with(nuv::base::kSocketDir));
static_assert(std::string_view(kPbmSocket).starts_with(nuv::base::kSocketDir));
static_assert(std::string_view(kUssdSocket).starts_with(nuv::base::kSocketDir));
static_assert(std::string_view(kIpcSocket).starts_with(nuv::base::kSocketDir));

// A device path with the host root in front of it (base/device_root.h: $NUVWMS_ROOT,
// ignored by privileged programs; unset, the path is the device's own). A root too long
// for the path leaves it empty, which no open or connect accepts.
class DevicePath {
 public:
  explicit DevicePath(const char* fixed) noexcept;
  const char* c_str() const noexcept { return text_; }

 private:
  char text_[PATH_MAX];
};

}  // namespace nuv::paths

#endif
