// The device root: on a host, a folder put in front of every fixed device path (the
// databases, the sockets, the log folder), so that a simulator, a test or a developer's
// program keeps the device's files in a folder of its own. The environment variable
// NUVWMS_ROOT names it; it is read with secure_getenv, so a set-user-id or otherwise
// privileged program ignores it. Unset, every path is exactly the device's own.
//
// Header-only and on libc alone: the library, the host stand-ins of the device's platform
// libraries, the tools and the tests share this one rule without depending on each
// other. Nothing here allocates or throws, so it serves inside a logging call as well.
#ifndef NUVWMS_BASE_DEVICE_ROOT_H
#define NUVWMS_BASE_DEVICE_ROOT_H

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace nuv::base {

// The environment variable that names the root.
inline constexpr const char kRootVariable[] = "NUVWMS_ROOT";

// The device's folders (no trailing slash): the three database folders, the folder of
// the service and IPC sockets, and the log folder.
inline constexpr const char kSmsDbDir[] = "/nuv/nuvconf/sms/sms_db";
inline constexpr const char kPbmDbDir[] = "/nuv/nuvconf/sms/pbm_db";
inline constexpr const char kUssdDbDir[] = "/nuv/nuvconf/sms/ussddb";
inline constexpr const char kSocketDir[] = "/media/nuv/nuv_socket";
inline constexpr const char kLogDir[] = "/var/log/nuv";
inline constexpr const char* const kDeviceFolders[] = {kSmsDbDir, kPbmDbDir, kUssdDbDir,
                                                       kSocketDir, kLogDir};

// The root of this process: $NUVWMS_ROOT, or "" when it is unset or ignored.
inline const char* device_root() noexcept {
  const char* root = ::secure_getenv(kRootVariable);
  return root != nullptr ? root : "";
}

// Writes `root` followed by `device_path` into `out` (`size` bytes). False when it does
// not fit: `out` is then empty, which no open, bind or connect accepts.
inline bool host_path(char* out, size_t size, const char* root, const char* device_path) noexcept {
  if (size == 0) return false;
  const size_t root_len = std::strlen(root);
  const size_t path_len = std::strlen(device_path);
  if (root_len >= size || path_len >= size - root_len) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, root, root_len);
  std::memcpy(out + root_len, device_path, path_len + 1);
  return true;
}

// The same under the root of this process.
inline bool host_path(char* out, size_t size, const char* device_path) noexcept {
  return host_path(out, size, device_root(), device_path);
}

// Points this process (and the programs it starts) at the root `dir`, or back at the
// device's own paths.
inline bool set_device_root(const char* dir) noexcept {
  return ::setenv(kRootVariable, dir, 1) == 0;
}
inline void clear_device_root() noexcept { (void)::unsetenv(kRootVariable); }

// Creates the folder `dir` and every missing folder above it with `mode` (the umask may
// take more away); a folder that exists keeps its mode. True when `dir` is a folder
// afterwards; false with errno set when a folder cannot be made.
inline bool make_dirs(const char* dir, mode_t mode) noexcept {
  char part[PATH_MAX];
  const size_t len = std::strlen(dir);
  if (len == 0 || len >= sizeof part) {
    errno = len == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  std::memcpy(part, dir, len + 1);
  for (size_t i = 1; i <= len; ++i) {
    if (i != len && part[i] != '/') continue;
    part[i] = '\0';
    const bool made = ::mkdir(part, mode) == 0 || errno == EEXIST;
    part[i] = dir[i];
    if (!made) return false;
  }
  struct stat st {};
  if (::stat(dir, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// Creates the device's folders under `root` (see make_dirs). Answers nullptr when they
// all exist afterwards, else the device folder that could not be made, with errno set.
inline const char* make_device_folders(const char* root, mode_t mode) noexcept {
  for (const char* folder : kDeviceFolders) {
    char dir[PATH_MAX];
    if (!host_path(dir, sizeof dir, root, folder)) {
      errno = ENAMETOOLONG;
      return folder;
    }
    if (!make_dirs(dir, mode)) return folder;
  }
  return nullptr;
}

}  // namespace nuv::base

#endif
