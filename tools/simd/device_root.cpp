#include "tools/simd/device_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/root.h"
#include "tools/common/sim_model.h"

namespace simd {

// The folders of the device (databases, sockets, log) give other users no access: the
// device's group decides which programs reach the services and their files. A folder
// that exists keeps its mode; the umask may take more away.
constexpr mode_t kFolderMode = 0770;

bool make_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DeviceRoot::~DeviceRoot() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool DeviceRoot::prepare(const std::string& dir, std::string& error) {
  error = nuvsim::root_problem(dir);
  if (!error.empty()) return false;
  dir_ = dir;
  for (const char* sub : {nuvsim::kSmsDbDir, nuvsim::kPbmDbDir, nuvsim::kUssdDbDir,
                          nuvsim::kSocketDir, nuvsim::kLogDir}) {
    if (!make_dirs(dir_ + sub)) {
      error = "cannot create " + dir_ + sub + ": " + std::strerror(errno);
      return false;
    }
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
  ::setenv("NUVWMS_ROOT", dir_.c_str(), 1);
  return true;
}

}  // namespace simd
