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

constexpr const char* kLogDir = "/var/log/nuv";

// Creates every missing folder of `dir` (which it may change temporarily).
void make_dirs(char* dir) {
  for (char* p = dir + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    (void)::mkdir(dir, 0755);
    *p = '/';
  }
  (void)::mkdir(dir, 0755);
}

}  // namespace

extern "C" void nuv_log_append(const char* file, const char* source, int line, int level,
                               const char* fmt, ...) {
  if (file == nullptr || fmt == nullptr || std::strchr(file, '/') != nullptr) return;
  const char* root = ::secure_getenv("NUVWMS_ROOT");
  if (root == nullptr) root = "";

  char dir[4096];
  int n = std::snprintf(dir, sizeof dir, "%s%s", root, kLogDir);
  if (n < 0 || static_cast<size_t>(n) >= sizeof dir) return;
  char path[4096 + 256];
  n = std::snprintf(path, sizeof path, "%s/%s", dir, file);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;

  char text[8192];
  int head = std::snprintf(text, sizeof text, "L%d %s:%d: ", level,
                           source != nullptr ? source : "?", line);
  if (head < 0) return;
  va_list ap;
  va_start(ap, fmt);
  int body = std::vsnprintf(text + head, sizeof text - static_cast<size_t>(head), fmt, ap);
  va_end(ap);
  if (body < 0) return;
  size_t len = static_cast<size_t>(head) + static_cast<size_t>(body);
  if (len > sizeof text - 2) len = sizeof text - 2;  // an overlong line is cut, not dropped
  if (len == 0 || text[len - 1] != '\n') text[len++] = '\n';

  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    make_dirs(dir);
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;
  (void)!::write(fd, text, len);
  ::close(fd);
}
