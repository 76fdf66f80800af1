// Host stand-in of the device's logging library: appends lines to a named log file.
#include "nuv_log_append.h"

#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char kLogDir[] = "/var/log/nuv";

// Longest line written, line feed included; a longer line is cut, not dropped.
constexpr size_t kLineMax = 8192;
// Longest source name kept in the prefix.
constexpr int kSourceMax = 128;

// Folders and files the appender creates give other users no access; the device's group
// decides which programs share them. The umask may take more away.
constexpr mode_t kFolderMode = 0770;
constexpr mode_t kFileMode = 0660;

// Creates every missing folder of `dir` (which it changes temporarily).
void make_dirs(char* dir) {
  for (char* p = dir + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    (void)::mkdir(dir, kFolderMode);
    *p = '/';
  }
  (void)::mkdir(dir, kFolderMode);
}

// A log file is a plain name inside the log folder: no folder part, not "." or "..".
bool is_plain_name(const char* file) {
  return file[0] != '\0' && std::strchr(file, '/') == nullptr && std::strcmp(file, ".") != 0 &&
         std::strcmp(file, "..") != 0;
}

// A link planted under the log file's name is not followed (the open fails), and a FIFO
// there cannot block the caller (O_NONBLOCK; log_fd then refuses what is no plain file).
int open_log(const char* path) {
  return ::open(path,
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                kFileMode);
}

// The log file stays open between lines: opening it per line costs more than the write.
// The descriptor is used only while it still is the file that was opened (the program
// may have closed it and got the number back for another file), that file still has a
// name, the name is the same, and less than a second has passed since the name was
// looked up (so a file renamed away stops receiving lines within a second).
struct OpenLog {
  char path[4096 + 256];
  int fd = -1;
  uint32_t dev_major = 0;
  uint32_t dev_minor = 0;
  uint64_t ino = 0;
  time_t opened = 0;  // coarse monotonic seconds
};

OpenLog g_log;
pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_atfork_once = PTHREAD_ONCE_INIT;

// A child of fork() must not inherit a held lock.
void register_atfork() {
  (void)::pthread_atfork([] { ::pthread_mutex_lock(&g_log_mutex); },
                         [] { ::pthread_mutex_unlock(&g_log_mutex); },
                         [] { ::pthread_mutex_unlock(&g_log_mutex); });
}

time_t now_seconds() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return 0;
  return ts.tv_sec;
}

// The file behind a descriptor: device, inode, type and link count only. Asking for no
// time stamps keeps the file system from updating them with full precision on the next
// write.
bool identify(int fd, struct statx* st) {
  constexpr unsigned kWanted = STATX_INO | STATX_NLINK | STATX_TYPE;
  return ::statx(fd, "", AT_EMPTY_PATH, kWanted, st) == 0 && (st->stx_mask & kWanted) == kWanted;
}

// Under the lock: a descriptor of the log file at `path`, or -1.
int log_fd(const char* path, char* dir) {
  const time_t now = now_seconds();
  if (g_log.fd >= 0) {
    struct statx st;
    const bool ours = identify(g_log.fd, &st) && st.stx_dev_major == g_log.dev_major &&
                      st.stx_dev_minor == g_log.dev_minor && st.stx_ino == g_log.ino;
    if (ours && st.stx_nlink > 0 && now - g_log.opened < 1 &&
        std::strcmp(g_log.path, path) == 0) {
      return g_log.fd;
    }
    if (ours) ::close(g_log.fd);  // a number that is no longer ours is left alone
    g_log.fd = -1;
  }
  int fd = open_log(path);
  if (fd < 0 && errno == ENOENT) {
    make_dirs(dir);
    fd = open_log(path);
  }
  if (fd < 0) return -1;
  struct statx st;
  if (!identify(fd, &st) || !S_ISREG(st.stx_mode)) {
    ::close(fd);
    return -1;
  }
  std::snprintf(g_log.path, sizeof g_log.path, "%s", path);
  g_log.fd = fd;
  g_log.dev_major = st.stx_dev_major;
  g_log.dev_minor = st.stx_dev_minor;
  g_log.ino = st.stx_ino;
  g_log.opened = now;
  return fd;
}

__attribute__((format(printf, 5, 0))) void append(const char* file, const char* source,
                                                  int line, int level, const char* fmt,
                                                  va_list ap) {
  if (file == nullptr || fmt == nullptr || !is_plain_name(file)) return;
  const char* root = ::secure_getenv("NUVWMS_ROOT");
  if (root == nullptr) root = "";

  char dir[4096];
  int n = std::snprintf(dir, sizeof dir, "%s%s", root, kLogDir);
  if (n < 0 || static_cast<size_t>(n) >= sizeof dir) return;
  char path[sizeof g_log.path];
  n = std::snprintf(path, sizeof path, "%s/%s", dir, file);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;

  // The prefix is bounded (the source name is cut), so the text always has room after it.
  char text[kLineMax];
  int head = std::snprintf(text, sizeof text, "L%d %.*s:%d: ", level, kSourceMax,
                           source != nullptr ? source : "?", line);
  if (head < 0 || static_cast<size_t>(head) >= sizeof text - 1) return;
  int body = std::vsnprintf(text + head, sizeof text - static_cast<size_t>(head), fmt, ap);
  if (body < 0) return;
  size_t len = static_cast<size_t>(head) + static_cast<size_t>(body);
  if (len > sizeof text - 2) len = sizeof text - 2;
  if (text[len - 1] != '\n') text[len++] = '\n';

  (void)::pthread_once(&g_atfork_once, register_atfork);
  ::pthread_mutex_lock(&g_log_mutex);
  int fd = log_fd(path, dir);
  // One write on an O_APPEND descriptor: the line lands whole at the end of the file.
  if (fd >= 0) {
    while (::write(fd, text, len) < 0 && errno == EINTR) {
    }
  }
  ::pthread_mutex_unlock(&g_log_mutex);
}

}  // namespace

extern "C" void nuv_log_append(const char* file, const char* source, int line, int level,
                               const char* fmt, ...) {
  int saved_errno = errno;  // logging leaves the caller's errno as it was
  va_list ap;
  va_start(ap, fmt);
  append(file, source, line, level, fmt, ap);
  va_end(ap);
  errno = saved_errno;
}
