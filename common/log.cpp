#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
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

std::atomic<int> g_destination{kUnread};

int open_destination() noexcept {
  const char* setting = ::secure_getenv("NUVWMS_LOG");
  if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "stderr") == 0) return kStderr;
  if (std::strcmp(setting, "off") == 0) return kOff;
  const int fd = ::open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  return fd >= 0 ? fd : kStderr;
}

// Read once per process. Threads that meet the first line at the same moment may each
// read the variable; one of them stores its answer and the others close what they
// opened and take that answer.
int destination() noexcept {
  int d = g_destination.load(std::memory_order_acquire);
  if (d != kUnread) return d;
  const int opened = open_destination();
  int expected = kUnread;
  if (g_destination.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
    return opened;
  }
  if (opened >= 0) ::close(opened);
  return expected;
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

// Writes the whole line; logging never fails a caller, so a refused write ends it.
void write_all(int fd, const char* text, size_t len) noexcept {
  while (len > 0) {
    ssize_t w = ::write(fd, text, len);
    if (w <= 0) break;
    text += w;
    len -= static_cast<size_t>(w);
  }
}

constexpr size_t kLineBuffer = 1024;

// A line that format_plain() does not make: vsnprintf(3) makes it. Most lines fit the
// stack buffer; a longer one (a whole statement text) takes the heap, and when even that
// is refused the line is written cut at the stack buffer's size.
__attribute__((format(printf, 2, 0))) void write_formatted(int fd, const char* fmt, va_list ap) {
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
  write_all(fd, text, len);
  std::free(heap_buf);
}

}  // namespace

void log_err(const char* fmt, ...) {
  const int d = destination();
  if (d == kOff) return;
  const int fd = d == kStderr ? STDERR_FILENO : d;
  // The line as vsnprintf would make it into the stack buffer: at most its size less the
  // terminating zero; anything longer or other goes the general way.
  char line[kLineBuffer];
  va_list ap;
  va_start(ap, fmt);
  const long n = format_plain(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n >= 0) {
    write_all(fd, line, static_cast<size_t>(n));
    return;
  }
  va_start(ap, fmt);
  write_formatted(fd, fmt, ap);
  va_end(ap);
}

namespace testing {
void reread_log_destination() noexcept {
  const int d = g_destination.exchange(kUnread, std::memory_order_acq_rel);
  if (d >= 0) ::close(d);
}
}  // namespace testing

}  // namespace nuv
