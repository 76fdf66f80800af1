#include "tools/simd/plumbing/device_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <sqlite3.h>

#include "base/device_root.h"
#include "tools/common/root.h"
#include "tools/common/sim_model.h"

namespace simd {

// The folders of the device (databases, sockets, log) give other users no access: the
// device's group decides which programs reach the services and their files. A folder
// that exists keeps its mode; the umask may take more away.
constexpr mode_t kFolderMode = 0770;

bool make_dirs(const std::string& dir) { return nuv::base::make_dirs(dir.c_str(), kFolderMode); }

DeviceRoot::~DeviceRoot() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool DeviceRoot::prepare(const std::string& dir, std::string& error) {
  error = nuvsim::root_problem(dir);
  if (!error.empty()) return false;
  dir_ = dir;
  if (const char* failed = nuv::base::make_device_folders(dir_.c_str(), kFolderMode)) {
    error = "cannot create " + dir_ + failed + ": " + std::strerror(errno);
    return false;
  }
  // What a client of the service's group makes in the sockets' folder (the reply socket
  // of `nuv-simd inject`) belongs to the folder's group, whatever the client's own.
  struct stat sockets {};
  const std::string socket_dir = path(nuvsim::kSocketDir);
  if (::stat(socket_dir.c_str(), &sockets) == 0 && sockets.st_uid == ::geteuid() &&
      (sockets.st_mode & S_ISGID) == 0) {
    (void)::chmod(socket_dir.c_str(), (sockets.st_mode & 07777) | S_ISGID);
  }
  std::string lock = path(nuvsim::kLockFile);
  lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock_fd_ < 0) {
    error = "cannot open " + lock + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    error = "another simulator is running under " + dir_;
    return false;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd_, 0) == 0) (void)!::write(lock_fd_, pid.data(), pid.size());
  nuv::base::set_device_root(dir_.c_str());
  return true;
}

bool open_state_db(const std::string& dir, const char* name, const char* create, sqlite3*& db,
                   std::string& error) {
  db = nullptr;
  if (!make_dirs(dir)) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string path = dir + "/" + name;
  // Created here, so that it gets its mode whatever the umask; SQLite gives its journal
  // the same mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  (void)::fchmod(fd, 0660);
  ::close(fd);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    error = "cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db, 2000);
  int rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA", nullptr, nullptr,
                        nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, create, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    error = path + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    db = nullptr;
    return false;
  }
  return true;
}

}  // namespace simd
