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
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "base/device_root.h"

namespace {

using nuv::base::kLogDir;

// Longest line written, line feed included; a longer line is cut, not dropped.
constexpr size_t kLineMax = 8192;
// Longest source name kept in the prefix.
constexpr int kSourceMax = 128;

// Folders and files the appender creates give other users no access; the device's group
// decides which programs share them. The umask may take more away.
constexpr mode_t kFolderMode = 0770;
constexpr mode_t kFileMode = 0660;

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

// A log file is kept in two generations, the file and "<file>.1", each at most kFileMax
// bytes: the file is renamed, between lines, when the line after would take it over.
// No line is written while the file system has less than an eighth of its size free
// (at least 512 KiB, at most 128 MiB, as the library's own log keeps): the databases
// beside the log need the room more.
constexpr uint64_t kFileMax = 1024 * 1024;

// Under the lock: whether a line of `len` bytes may go to `fd`, the log file at
// g_log.path; renames a full file away first (and opens a new one in g_log).
bool has_room(int& fd, size_t len) {
  struct statvfs vfs{};
  if (::fstatvfs(fd, &vfs) == 0) {
    const uint64_t room = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const uint64_t size = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    constexpr uint64_t kLeast = 512 * 1024, kMost = 128ull * 1024 * 1024;
    const uint64_t eighth = size / 8;
    const uint64_t keep = eighth < kLeast ? kLeast : eighth > kMost ? kMost : eighth;
    if (room < keep + len) return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) + len <= kFileMax) return true;
  char old_path[sizeof g_log.path + 2];
  const int n = std::snprintf(old_path, sizeof old_path, "%s.1", g_log.path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof old_path) return false;
  // Another process may rotate the same file: under its flock, and only the file still
  // named so.
  if (::flock(fd, LOCK_EX) != 0) return false;
  struct stat named{};
  if (::stat(g_log.path, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
    (void)::rename(g_log.path, old_path);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  g_log.fd = -1;
  int fresh = open_log(g_log.path);
  struct statx sx;
  if (fresh < 0 || !identify(fresh, &sx) || !S_ISREG(sx.stx_mode)) {
    if (fresh >= 0) ::close(fresh);
    return false;
  }
  g_log.fd = fresh;
  g_log.dev_major = sx.stx_dev_major;
  g_log.dev_minor = sx.stx_dev_minor;
  g_log.ino = sx.stx_ino;
  g_log.opened = now_seconds();
  fd = fresh;
  return true;
}

// Under the lock: a descriptor of the log file at `path`, or -1.
int log_fd(const char* path, const char* dir) {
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
    (void)nuv::base::make_dirs(dir, kFolderMode);  // a failure shows in the open
    fd = open_log(path);
  }
  if (fd < 0) return -1;
  struct statx st;
  if (!identify(fd, &st) || !S_ISREG(st.stx_mode)) {
    ::close(fd);
    return -1;
  }
  // The path comes from the path cache, whose buffer is as large as this one.
  const size_t path_len = ::strnlen(path, sizeof g_log.path - 1);
  std::memcpy(g_log.path, path, path_len);
  g_log.path[path_len] = '\0';
  g_log.fd = fd;
  g_log.dev_major = st.stx_dev_major;
  g_log.dev_minor = st.stx_dev_minor;
  g_log.ino = st.stx_ino;
  g_log.opened = now;
  return fd;
}

// The log file's path for a root and a file name, worked out again only when one of them
// changed since the line before (a program sets its root once; tests change it).
struct PathCache {
  char root[4096];
  char file[sizeof g_log.path];
  char dir[4096];
  char path[sizeof g_log.path];
  bool valid = false;
};

PathCache g_paths;

// Under the lock: the directory and path of `file` below `root`, or false when they do
// not fit.
bool log_path(const char* root, const char* file, const char** dir, const char** path) {
  PathCache& c = g_paths;
  if (!c.valid || std::strcmp(c.root, root) != 0 || std::strcmp(c.file, file) != 0) {
    c.valid = false;
    const size_t root_len = std::strlen(root);
    const size_t file_len = std::strlen(file);
    if (root_len >= sizeof c.root || file_len >= sizeof c.file) return false;
    if (!nuv::base::host_path(c.dir, sizeof c.dir, root, kLogDir)) return false;
    int n = std::snprintf(c.path, sizeof c.path, "%s/%s", c.dir, file);
    if (n < 0 || static_cast<size_t>(n) >= sizeof c.path) return false;
    std::memcpy(c.root, root, root_len + 1);
    std::memcpy(c.file, file, file_len + 1);
    c.valid = true;
  }
  *dir = c.dir;
  *path = c.path;
  return true;
}

// Writes `v` in decimal as "%d" does; answers the characters written (at most 11).
size_t put_int(char* out, int v) {
  char digits[12];
  size_t n = 0;
  // In unsigned arithmetic the most negative value has its magnitude too.
  unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  size_t w = 0;
  if (v < 0) out[w++] = '-';
  while (n > 0) out[w++] = digits[--n];
  return w;
}

// The line's prefix "L<level> <source, at most kSourceMax bytes>:<line>: ".
size_t put_prefix(char* out, int level, const char* source, int line) {
  size_t w = 0;
  out[w++] = 'L';
  w += put_int(out + w, level);
  out[w++] = ' ';
  const size_t len = ::strnlen(source, kSourceMax);
  std::memcpy(out + w, source, len);
  w += len;
  out[w++] = ':';
  w += put_int(out + w, line);
  out[w++] = ':';
  out[w++] = ' ';
  return w;
}

__attribute__((format(printf, 5, 0))) void append(const char* file, const char* source,
                                                  int line, int level, const char* fmt,
                                                  va_list ap) {
  if (file == nullptr || fmt == nullptr || !is_plain_name(file)) return;
  const char* root = nuv::base::device_root();

  // The prefix is bounded (the source name is cut), so the text always has room after it.
  char text[kLineMax];
  const size_t head = put_prefix(text, level, source != nullptr ? source : "?", line);
  int body = std::vsnprintf(text + head, sizeof text - head, fmt, ap);
  if (body < 0) return;
  size_t len = head + static_cast<size_t>(body);
  if (len > sizeof text - 2) len = sizeof text - 2;
  if (text[len - 1] != '\n') text[len++] = '\n';

  (void)::pthread_once(&g_atfork_once, register_atfork);
  ::pthread_mutex_lock(&g_log_mutex);
  const char* dir = nullptr;
  const char* path = nullptr;
  if (log_path(root, file, &dir, &path)) {
    int fd = log_fd(path, dir);
    // One write on an O_APPEND descriptor: the line lands whole at the end of the file.
    if (fd >= 0 && has_room(fd, len)) {
      // Again after a signal, and the rest of a line that went out in part.
      const char* p = text;
      size_t left = len;
      while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
      }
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
