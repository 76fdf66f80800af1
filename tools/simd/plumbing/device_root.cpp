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
#include "tools/simd/plumbing/settings.h"

namespace simd {

// The folders of the device (databases, sockets, log) give other users no access: the
// device's group decides which programs reach the services and their files. A folder
// that exists keeps its mode; the umask may take more away.
constexpr mode_t kFolderMode = 0770;

bool make_dirs(const std::string& dir) { return nuv::base::make_dirs(dir.c_str(), kFolderMode); }

namespace {

// The first folder below `root` on the way to `device_path` (a folder of the device) that
// is a symbolic link, or "" when there is none.
std::string linked_folder(const std::string& root, const char* device_path) {
  std::string path = root;
  std::string_view rest(device_path);
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find('/');
    path += "/";
    path += rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return path;
  }
  return {};
}

// Whether the service's crash-safe files can be kept in `dir`: each there is a plain
// file it may read and write (no link), or missing from a folder it may write.
bool state_files_usable(const std::string& dir, std::string& error) {
  if (!make_dirs(dir)) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  for (const char* name : {"network.db", "modem.db"}) {
    const std::string path = dir + "/" + name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT && ::access(dir.c_str(), W_OK | X_OK) == 0) continue;
      error = "cannot keep " + path + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = "cannot keep " + path + ": " +
              (S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is no plain file");
      return false;
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
      error = "cannot keep " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Whether each state file there opens as a database (one that is not, or is damaged,
// would leave the service without its crash-safe record).
bool state_files_open(const std::string& dir, std::string& error) {
  for (const char* name : {"network.db", "modem.db"}) {
    struct stat st{};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0) continue;  // made when needed
    sqlite3* db = nullptr;
    if (!open_state_db(dir, name, "SELECT count(*) FROM sqlite_master", db, error)) return false;
    sqlite3_close(db);
  }
  return true;
}

}  // namespace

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
  // A database folder that is a link would put the device's databases somewhere else.
  for (const char* folder : nuv::base::kDeviceFolders) {
    const std::string linked = linked_folder(dir_, folder);
    if (!linked.empty()) {
      error = linked + " is a symbolic link; the device's folders must be folders of their own";
      return false;
    }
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
  lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0660);
  if (lock_fd_ < 0) {
    error = "cannot open " + lock + ": " + std::strerror(errno);
    return false;
  }
  (void)::fchmod(lock_fd_, 0660);
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    error = "another simulator is running under " + dir_;
    return false;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd_, 0) == 0) (void)!::write(lock_fd_, pid.data(), pid.size());
  // Without its crash-safe files the service would keep acknowledged deliveries in
  // memory only, to be lost with a crash: it does not start so.
  const std::string linked = linked_folder(dir_, kStateDir);
  if (!linked.empty()) {
    error = linked + " is a symbolic link; the service's state folder must be a folder of its own";
    return false;
  }
  if (!state_files_usable(path(kStateDir), error) || !state_files_open(path(kStateDir), error)) {
    error += "; the service does not start without its crash-safe files";
    return false;
  }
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
