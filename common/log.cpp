#include "common/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nuv {
namespace {

// The destination of the lines: a descriptor, or one of these.
constexpr int kUnread = -3;  // NUVWMS_LOG not read yet
constexpr int kOff = -2;     // "off"
constexpr int kStderr = -1;  // standard error, whatever descriptor 2 is at the time
constexpr int kFile = 0;     // the file of g_file

std::atomic<int> g_destination{kUnread};

// ---- A log file: bounded, and the first to yield on a full file system ------------------

// A file of lines is kept in two generations, the file and "<file>.1", each at most
// kFileMax bytes; together they take at most a quarter of the room their file system
// would have without them. Lines are not written while the file system has less than
// keep_free() bytes free (the older generation is then removed: the room is the
// databases'), and are written again once the room is back. A line is never cut: the
// file is rotated between lines.
constexpr uint64_t kFileMax = 1024 * 1024;
constexpr uint64_t kShareDivisor = 4;
// The bounds are looked at again after this many bytes or this long.
constexpr uint64_t kCheckBytes = 4096;
constexpr int64_t kCheckNs = 250 * 1000 * 1000;

uint64_t keep_free(uint64_t fs_size) {
  constexpr uint64_t kLeast = 512 * 1024, kMost = 128ull * 1024 * 1024;
  const uint64_t eighth = fs_size / 8;
  return eighth < kLeast ? kLeast : (eighth > kMost ? kMost : eighth);
}

struct LogFile {
  char path[4096];
  char old_path[4096 + 2];
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t size = 0;       // of the file, as last looked at, and written since
  uint64_t unchecked = 0;  // bytes written since the bounds were looked at
  int64_t checked_ns = 0;
  bool stopped = false;    // no room: lines are dropped
  uint64_t budget = kFileMax;  // most bytes of the current generation
};

LogFile g_file;
pthread_mutex_t g_file_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_atfork_once = PTHREAD_ONCE_INIT;

// A child of fork() must not inherit a held lock.
void register_atfork() {
  (void)::pthread_atfork([] { ::pthread_mutex_lock(&g_file_mutex); },
                         [] { ::pthread_mutex_unlock(&g_file_mutex); },
                         [] { ::pthread_mutex_unlock(&g_file_mutex); });
}

int64_t now_ns() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Opens the file of lines: appended to, created for owner and group (whatever the umask),
// a symbolic link in its place refused, and only a plain file taken.
int open_log_file(const char* path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0660);
  if (fd >= 0) {
    (void)::fchmod(fd, 0660);
  } else if (errno == EEXIST) {
    fd = ::open(path, kFlags);
  }
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Under the lock: makes g_file use the descriptor `fd` (a newly opened file of lines).
void adopt(LogFile& f, int fd) {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = fd;
  struct stat st{};
  if (::fstat(fd, &st) == 0) {
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = static_cast<uint64_t>(st.st_size);
  }
}

uint64_t file_size(const char* path) {
  struct stat st{};
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// Under the lock: looks at the room and the generations again before a line of `len`
// bytes. Other processes may write and rotate the same file: the rotation is done under
// an flock(2) of the file, and a process whose file was renamed away opens the new one.
void check_bounds(LogFile& f, size_t len) {
  f.unchecked = 0;
  f.checked_ns = now_ns();
  struct stat named{};
  if (::stat(f.path, &named) != 0 || named.st_dev != f.dev || named.st_ino != f.ino) {
    const int fd = open_log_file(f.path);
    if (fd >= 0) adopt(f, fd);
  }
  struct stat st{};
  if (::fstat(f.fd, &st) == 0) f.size = static_cast<uint64_t>(st.st_size);
  struct statvfs vfs{};
  if (::fstatvfs(f.fd, &vfs) != 0) {
    f.stopped = false;
    f.budget = kFileMax;
    return;
  }
  const uint64_t room = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  const uint64_t fs_size = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  uint64_t old_size = file_size(f.old_path);
  if (room < keep_free(fs_size) + len) {
    if (old_size > 0) (void)::unlink(f.old_path);  // the room is the databases'
    f.stopped = true;
    return;
  }
  f.stopped = false;
  const uint64_t share = (room + f.size + old_size) / kShareDivisor;
  f.budget = share / 2 < kFileMax ? share / 2 : kFileMax;
  if (f.size + len <= f.budget || f.size == 0) return;  // an empty file is not rotated
  // Rotate: the file becomes the older generation, which is dropped when even it is
  // over the share.
  if (::flock(f.fd, LOCK_EX) != 0) return;
  const int fd = f.fd;
  if (::stat(f.path, &named) == 0 && named.st_dev == f.dev && named.st_ino == f.ino) {
    (void)::rename(f.path, f.old_path);
  }
  const int fresh = open_log_file(f.path);
  ::flock(fd, LOCK_UN);
  if (fresh >= 0) adopt(f, fresh);
  if (file_size(f.old_path) > f.budget) (void)::unlink(f.old_path);
}

// Under the file's lock.
int open_destination() noexcept {
  const char* setting = ::secure_getenv("NUVWMS_LOG");
  if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "stderr") == 0) return kStderr;
  if (std::strcmp(setting, "off") == 0) return kOff;
  const size_t len = std::strlen(setting);
  if (len >= sizeof g_file.path) return kStderr;
  const int fd = open_log_file(setting);
  if (fd < 0) return kStderr;
  std::memcpy(g_file.path, setting, len + 1);
  std::memcpy(g_file.old_path, setting, len);
  std::memcpy(g_file.old_path + len, ".1", 3);
  adopt(g_file, fd);
  g_file.unchecked = kCheckBytes;  // the first line looks at the room
  return kFile;
}

// Read once per process, by the first line's thread (the others wait for it).
int destination() noexcept {
  int d = g_destination.load(std::memory_order_acquire);
  if (d != kUnread) return d;
  (void)::pthread_once(&g_atfork_once, register_atfork);
  ::pthread_mutex_lock(&g_file_mutex);
  d = g_destination.load(std::memory_order_acquire);
  if (d == kUnread) {
    d = open_destination();
    g_destination.store(d, std::memory_order_release);
  }
  ::pthread_mutex_unlock(&g_file_mutex);
  return d;
}

// Appends the digits of `v` (base 10 or 16, lower case) at out[n..cap); false when they
// do not fit.
bool put_unsigned(char* out, size_t cap, size_t& n, unsigned long long v, unsigned base) {
  char digits[24];
  size_t k = 0;
  do {
    const unsigned d = static_cast<unsigned>(v % base);
    digits[k++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    v /= base;
  } while (v != 0);
  if (cap - n < k) return false;
  while (k > 0) out[n++] = digits[--k];
  return true;
}

// The library's lines use only plain conversions: %s, %c, %d, %i, %u, %x and %%, the
// integers with no modifier, l, ll or z. These are written here as vsnprintf(3) writes
// them ("(null)" for a null text included). Answers the line's length, or -1 when the
// format holds anything else (a flag, a width, a precision, another conversion) or the
// line does not fit `cap` bytes: then vsnprintf makes the line from the start.
__attribute__((format(printf, 3, 0))) long format_plain(char* out, size_t cap, const char* fmt,
                                                        va_list ap) {
  size_t n = 0;
  for (const char* p = fmt;;) {
    const char* run = p;
    p = ::strchrnul(p, '%');
    const size_t len = static_cast<size_t>(p - run);
    if (cap - n < len) return -1;
    std::memcpy(out + n, run, len);
    n += len;
    if (*p == '\0') break;
    ++p;  // the '%'
    int size = 0;  // 0 int, 1 long, 2 long long, 3 size_t
    if (*p == 'l') {
      ++p;
      size = 1;
      if (*p == 'l') {
        ++p;
        size = 2;
      }
    } else if (*p == 'z') {
      ++p;
      size = 3;
    }
    const char conv = *p++;
    switch (conv) {
      case '%':
        if (size != 0 || n == cap) return -1;
        out[n++] = '%';
        break;
      case 'c':
        if (size != 0 || n == cap) return -1;
        out[n++] = static_cast<char>(static_cast<unsigned char>(va_arg(ap, int)));
        break;
      case 's': {
        if (size != 0) return -1;
        const char* text = va_arg(ap, const char*);
        if (text == nullptr) text = "(null)";
        const size_t tlen = std::strlen(text);
        if (cap - n < tlen) return -1;
        std::memcpy(out + n, text, tlen);
        n += tlen;
        break;
      }
      case 'd':
      case 'i': {
        long long v;
        switch (size) {
          case 0: v = va_arg(ap, int); break;
          case 1: v = va_arg(ap, long); break;
          case 2: v = va_arg(ap, long long); break;
          default: v = static_cast<long long>(va_arg(ap, ssize_t)); break;
        }
        unsigned long long magnitude = static_cast<unsigned long long>(v);
        if (v < 0) {
          if (n == cap) return -1;
          out[n++] = '-';
          magnitude = 0 - magnitude;
        }
        if (!put_unsigned(out, cap, n, magnitude, 10)) return -1;
        break;
      }
      case 'u':
      case 'x': {
        unsigned long long v;
        switch (size) {
          case 0: v = va_arg(ap, unsigned); break;
          case 1: v = va_arg(ap, unsigned long); break;
          case 2: v = va_arg(ap, unsigned long long); break;
          default: v = va_arg(ap, size_t); break;
        }
        if (!put_unsigned(out, cap, n, v, conv == 'u' ? 10 : 16)) return -1;
        break;
      }
      default:
        return -1;
    }
  }
  return static_cast<long>(n);
}

// Writes the whole line (again after a signal); logging never fails a caller, so a
// refused write ends it.
void write_all(int fd, const char* text, size_t len) noexcept {
  while (len > 0) {
    ssize_t w = ::write(fd, text, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    text += w;
    len -= static_cast<size_t>(w);
  }
}

// A line to the file: within its bounds, or not at all.
void write_to_file(const char* text, size_t len) noexcept {
  ::pthread_mutex_lock(&g_file_mutex);
  LogFile& f = g_file;
  if (f.fd >= 0) {
    const bool due = f.unchecked + len >= kCheckBytes || f.size + len > f.budget ||
                     now_ns() - f.checked_ns >= kCheckNs;
    if (due) check_bounds(f, len);
    if (!f.stopped && f.size + len <= f.budget) {
      write_all(f.fd, text, len);
      f.size += len;
      f.unchecked += len;
    }
  }
  ::pthread_mutex_unlock(&g_file_mutex);
}

void emit(int d, const char* text, size_t len) noexcept {
  if (d == kFile) {
    write_to_file(text, len);
  } else if (d == kStderr) {
    write_all(STDERR_FILENO, text, len);
  }
}

constexpr size_t kLineBuffer = 1024;

// A line that format_plain() does not make: vsnprintf(3) makes it. Most lines fit the
// stack buffer; a longer one (a whole statement text) takes the heap, and when even that
// is refused the line is written cut at the stack buffer's size.
__attribute__((format(printf, 2, 0))) void write_formatted(int d, const char* fmt, va_list ap) {
  char stack_buf[kLineBuffer];
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(stack_buf, sizeof stack_buf, fmt, ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  const char* text = stack_buf;
  char* heap_buf = nullptr;
  size_t len = static_cast<size_t>(n);
  if (len >= sizeof stack_buf) {
    heap_buf = static_cast<char*>(std::malloc(len + 1));
    if (heap_buf != nullptr) {
      std::vsnprintf(heap_buf, len + 1, fmt, again);
      text = heap_buf;
    } else {
      len = sizeof stack_buf - 1;
    }
  }
  va_end(again);
  emit(d, text, len);
  std::free(heap_buf);
}

}  // namespace

void log_err(const char* fmt, ...) {
  const int d = destination();
  if (d == kOff) return;
  const int saved_errno = errno;  // a line leaves the caller's errno as it was
  // The line as vsnprintf would make it into the stack buffer: at most its size less the
  // terminating zero; anything longer or other goes the general way.
  char line[kLineBuffer];
  va_list ap;
  va_start(ap, fmt);
  const long n = format_plain(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n >= 0) {
    emit(d, line, static_cast<size_t>(n));
  } else {
    va_start(ap, fmt);
    write_formatted(d, fmt, ap);
    va_end(ap);
  }
  errno = saved_errno;
}

namespace testing {
void reread_log_destination() noexcept {
  ::pthread_mutex_lock(&g_file_mutex);
  g_destination.store(kUnread, std::memory_order_release);
  if (g_file.fd >= 0) ::close(g_file.fd);
  g_file.fd = -1;
  ::pthread_mutex_unlock(&g_file_mutex);
}
}  // namespace testing

}  // namespace nuv
