#include "tools/client/service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "base/device_root.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "nuv_wms_db.h"
#include "tools/common/root.h"
#include "tools/common/sim_model.h"
#include "tools/client/io.h"

namespace ctl {

namespace {

bool is_dir(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// Throws unless `root` holds a device: one of the database folders or the socket folder
// (nuv-simd makes them all; a device has them under /).
// A folder or file of the device that this user may not reach is no missing device:
// throws "permission denied" naming it.
[[noreturn]] void permission_denied(const std::string& path, int e) {
  throw Failure(std::string("permission denied: ") + path + " (" + std::strerror(e) +
                    "): the device's files are not open to this user; run nuvctl as a member of the "
                    "service's group (or as its user)",
                code::kPermissionDenied);
}

void require_device(const std::string& root) {
  bool found = false;
  for (const char* dir : {nuvsim::kSmsDbDir, nuvsim::kPbmDbDir, nuvsim::kUssdDbDir, nuvsim::kSocketDir}) {
    const std::string path = root + dir;
    if (is_dir(path)) {
      found = true;
      continue;
    }
    if (errno == EACCES || errno == EPERM) {
      // The first folder on the way that cannot be searched.
      std::string reached = path;
      for (size_t at = root.size(); (at = path.find('/', at + 1)) != std::string::npos;) {
        struct stat st{};
        if (::stat(path.substr(0, at).c_str(), &st) != 0) {
          reached = path.substr(0, at);
          break;
        }
      }
      struct stat st{};
      if (::stat(root.c_str(), &st) == 0 && ::access(root.c_str(), X_OK) != 0) reached = root;
      permission_denied(reached, EACCES);
    }
  }
  if (found) {
    // Each database there must be readable: the library reads one it cannot open as empty.
    for (const char* db : {nuvsim::kSmsDb, nuvsim::kPbmDb, nuvsim::kUssdDb}) {
      const std::string path = root + db;
      if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK) != 0 && errno == EACCES) {
        permission_denied(path, EACCES);
      }
    }
    return;
  }
  // The root as the user named it.
  const char* env = std::getenv(nuv::base::kRootVariable);
  std::string named = !options().root.empty()       ? options().root
                      : env != nullptr && *env != 0 ? std::string(env) + " ($NUVWMS_ROOT)"
                                                    : root;
  throw Failure("no device root at " + named + ": start nuv-simd there or name another with --root",
                code::kNoDeviceRoot);
}

}  // namespace

const std::string& device_root() {
  static const std::string root = [] {
    std::string r = nuvsim::resolve_root(options().root, options().root_given);
    // The rule of nuv-simd: an absolute root that fits the socket paths.
    std::string problem = nuvsim::root_problem(r);
    if (!problem.empty()) throw bad_argument("--root: " + problem);
    require_device(r);
    nuv::base::set_device_root(r.c_str());
    return r;
  }();
  return root;
}

std::string socket_path(Service s) {
  const char* p = s == Service::kWms   ? nuvsim::kWmsSocket
                  : s == Service::kPbm ? nuvsim::kPbmSocket
                                       : nuvsim::kUssdSocket;
  return device_root() + p;
}

const char* service_name(Service s) {
  return s == Service::kWms ? "SMS (WMS)" : s == Service::kPbm ? "phonebook (PBM)" : "USSD";
}

std::string database_path(Service s) {
  const char* p = s == Service::kWms   ? nuvsim::kSmsDb
                  : s == Service::kPbm ? nuvsim::kPbmDb
                                       : nuvsim::kUssdDb;
  return device_root() + p;
}

std::string database_dir(Service s) {
  const char* p = s == Service::kWms   ? nuvsim::kSmsDbDir
                  : s == Service::kPbm ? nuvsim::kPbmDbDir
                                       : nuvsim::kUssdDbDir;
  return device_root() + p;
}

// ---- The probe ------------------------------------------------------------------------

Probe probe(Service s) {
  const std::string path = socket_path(s);
  Probe result;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    result = {Reach::kUnusable, ENAMETOOLONG};
    return result;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {Reach::kUnusable, errno};
  // The whole command buffer of the service, code 0: it carries no work.
  size_t size = s == Service::kWms   ? sizeof(SmsCmdBuf)
                : s == Service::kPbm ? sizeof(PbmCmdBuf)
                                     : sizeof(UssdCmdBuf);
  int sndbuf = 64 * 1024;
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    bool absent = e == ENOENT || e == ECONNREFUSED || e == ENOTDIR;
    return {absent ? Reach::kNotRunning : Reach::kUnusable, e};
  }
  std::vector<uint8_t> buffer(size, 0);
  static_assert(nuvsim::kProbeCode == 0, "the probe is a buffer of zeros");
  ssize_t sent;
  do {
    sent = ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  int e = errno;
  ::close(fd);
  if (sent == static_cast<ssize_t>(buffer.size())) return {Reach::kListening, 0};
  if (sent < 0 && (e == EAGAIN || e == EWOULDBLOCK)) return {Reach::kBusy, e};
  if (sent < 0 && (e == ECONNREFUSED || e == ENOTCONN)) return {Reach::kNotRunning, e};
  return {Reach::kUnusable, sent < 0 ? e : EMSGSIZE};
}

std::string reach_text(const Probe& p) {
  switch (p.reach) {
    case Reach::kListening: return "listening";
    case Reach::kBusy: return "busy (its command queue is full)";
    case Reach::kNotRunning: return "not running";
    case Reach::kUnusable: return std::string("unusable (") + std::strerror(p.error) + ")";
  }
  return "unknown";
}

bool listening(Service s) {
  Reach r = probe(s).reach;
  return r == Reach::kListening || r == Reach::kBusy;
}

void require_listening(Service s) {
  Probe p = probe(s);
  if (p.reach == Reach::kBusy) {
    // A full queue empties as the service reads: wait for room, as long as for an outcome.
    bool room = wait_for(std::string("room in the ") + service_name(s) + " service's queue", [&] {
      p = probe(s);
      return p.reach != Reach::kBusy;
    });
    if (!room) {
      throw Failure(std::string("the ") + service_name(s) +
                        " service is busy: its command queue stayed full for " + timeout_text(),
                    code::kBusy);
    }
  }
  if (p.reach == Reach::kNotRunning) {
    throw Failure(std::string("no ") + service_name(s) + " service is listening on " +
                      socket_path(s) + " (is nuv-simd running with this root?)",
                  code::kNotRunning);
  }
  if (p.reach == Reach::kUnusable) {
    throw Failure(std::string("the ") + service_name(s) + " service's socket " + socket_path(s) +
                      " cannot be used: " + std::strerror(p.error),
                  code::kUnusable);
  }
}

static bool ready_now(Service s) {
  return s == Service::kWms   ? nuv_sms_isSmsPrepared() == 1
         : s == Service::kPbm ? nuv_pbm_isPbmPrepared() == 1
                              : true;
}

void require_ready(Service s) {
  require_listening(s);
  // The readiness flag is read without waiting, so a read that meets the service's write
  // lock answers "not ready". Ask again for up to five seconds, as the library's own
  // settings readers do, before calling the service not ready: at once, then after
  // pauses of 1, 2, 4 ... up to 100 ms, so that a lock held for a moment (the service
  // storing the outcome of the command before) costs about as long as it is held.
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  for (int pause = 1; !ready_now(s); pause = std::min(pause * 2, 100)) {
    if (Clock::now() >= give_up) {
      throw Failure(std::string("the ") + service_name(s) + " service is not ready", code::kNotReady);
    }
    pause_ms(pause, std::string("waiting for the ") + service_name(s) + " service to become ready");
  }
}

// ---- The command lock -----------------------------------------------------------------

namespace {

int open_lock_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd >= 0) {
    // Every client of the device's group may take it, whatever the umask.
    (void)::fchmod(fd, 0660);
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

}  // namespace

CommandLock::CommandLock(Service s) {
  const std::string path = database_dir(s) + "/.nuvctl.lock";
  fd_ = open_lock_file(path);
  if (fd_ < 0) {
    // Without a lock file (a folder nuvctl may not write) nuvctl goes on as before; a
    // database that cannot be written is reported by require_writable().
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  // The lock is taken as soon as it is free: the commands in line follow one another.
  bool locked = wait_for("another nuvctl command to finish", [&] {
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }, Wake::kPolling, 20);
  if (!locked) {
    ::close(fd_);
    fd_ = -1;
    throw Failure("another nuvctl command kept the " + std::string(service_name(s)) +
                      " service busy for more than " + timeout_text() + " (" + path + ")",
                  code::kBusy);
  }
}

CommandLock::~CommandLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Why `path` cannot be written (its cause), or an empty text when it can or nuvctl
// cannot tell.
std::string read_only_cause(const std::string& path, const std::string& dir) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == EACCES || e == EPERM || e == EROFS) return std::strerror(e);
    return {};
  }
  ::close(fd);
  // SQLite writes its journal next to the file.
  if (::access(dir.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) {
    return std::string("its folder: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace

nlohmann::json modem_state(std::string& why) {
  const std::string path = device_root() + "/var/lib/nuv-simd/modem.json";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    why = errno == ENOENT ? "unknown (the service wrote no modem.json)"
                          : "unknown (" + path + ": " + std::strerror(errno) + ")";
    return nullptr;
  }
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) {
    why = "unknown (" + path + " is no JSON object)";
    return nullptr;
  }
  return j;
}

std::string write_problem(Service s) { return read_only_cause(database_path(s), database_dir(s)); }

void require_writable(Service s, const char* flag) {
  int rc = 0;
  if (s == Service::kWms) {
    rc = nuv_wms_db_set_cfg_param_integer(flag, NUV_SMS_OP_IN_PROGRESS);
  } else if (s == Service::kPbm) {
    rc = nuv_wms_pbm_db_set_cfg_param_integer(flag, 1);
  } else {
    rc = 1;  // no flag to write: look at the file only
  }
  if (rc == 0) return;
  std::string cause = read_only_cause(database_path(s), database_dir(s));
  if (!cause.empty()) {
    throw Failure("the device's database " + database_path(s) + " is read-only (" + cause +
                      "): the " + service_name(s) + " service could not store an outcome; nothing was sent",
                  code::kReadOnly);
  }
}

}  // namespace ctl
