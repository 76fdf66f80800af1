// Host stand-in of the device's logging library: appends lines to a named log file.
#include "nuv_log_append.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char kLogDir[] = "/var/log/nuv";

// Longest line written, line feed included; a longer line is cut, not dropped.
constexpr size_t kLineMax = 8192;
// Longest source name kept in the prefix.
constexpr int kSourceMax = 128;

// Creates every missing folder of `dir` (which it changes temporarily).
void make_dirs(char* dir) {
  for (char* p = dir + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    (void)::mkdir(dir, 0755);
    *p = '/';
  }
  (void)::mkdir(dir, 0755);
}

// A log file is a plain name inside the log folder: no folder part, not "." or "..".
bool is_plain_name(const char* file) {
  return file[0] != '\0' && std::strchr(file, '/') == nullptr && std::strcmp(file, ".") != 0 &&
         std::strcmp(file, "..") != 0;
}

int open_log(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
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
  char path[sizeof dir + 256];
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

  int fd = open_log(path);
  if (fd < 0 && errno == ENOENT) {
    make_dirs(dir);
    fd = open_log(path);
  }
  if (fd < 0) return;
  // One write on an O_APPEND descriptor: the line lands whole at the end of the file.
  while (::write(fd, text, len) < 0 && errno == EINTR) {
  }
  ::close(fd);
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
