// The simulator's root folder: the device's folder tree under it, the lock that keeps a
// second simulator out, and NUVWMS_ROOT pointing the library at it.
#ifndef NUV_TOOLS_SIMD_PLUMBING_DEVICE_ROOT_H
#define NUV_TOOLS_SIMD_PLUMBING_DEVICE_ROOT_H

#include <string>

struct sqlite3;

namespace simd {

class DeviceRoot {
 public:
  DeviceRoot() = default;
  ~DeviceRoot();
  DeviceRoot(const DeviceRoot&) = delete;
  DeviceRoot& operator=(const DeviceRoot&) = delete;

  // Creates the folder tree under `dir` (databases, sockets, log), takes the root's lock
  // and sets NUVWMS_ROOT for this process. False with the reason in `error` when the
  // folders cannot be made or another simulator holds the root.
  bool prepare(const std::string& dir, std::string& error);

  const std::string& dir() const { return dir_; }
  // The host path of a device path.
  std::string path(const char* device_path) const { return dir_ + device_path; }

 private:
  std::string dir_;
  int lock_fd_ = -1;
};

// Creates `dir` and its parents (mode 0770); false with errno set on failure.
bool make_dirs(const std::string& dir);

// Opens (or creates) one of the service program's own SQLite files, `dir`/`name` (mode
// 0660 whatever the umask; a link planted there is refused), with a rollback journal and
// the folder synced after each commit, so that a commit survives a crash or a power cut,
// and `create` run on it. False with the reason in `error` (the file then stays closed).
bool open_state_db(const std::string& dir, const char* name, const char* create, sqlite3*& db,
                   std::string& error);

}  // namespace simd

#endif
