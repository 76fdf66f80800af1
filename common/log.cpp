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

// Most lines fit the stack buffer; a longer one (a whole statement text) takes the heap,
// and when even that is refused the line is written cut at the stack buffer's size.
__attribute__((format(printf, 2, 0))) void write_line(int fd, const char* fmt, va_list ap) {
  char stack_buf[1024];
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
  while (len > 0) {
    ssize_t w = ::write(fd, text, len);
    if (w <= 0) break;  // logging never fails a caller
    text += w;
    len -= static_cast<size_t>(w);
  }
  std::free(heap_buf);
}

}  // namespace

void log_err(const char* fmt, ...) {
  const int d = destination();
  if (d == kOff) return;
  va_list ap;
  va_start(ap, fmt);
  write_line(d == kStderr ? STDERR_FILENO : d, fmt, ap);
  va_end(ap);
}

namespace testing {
void reread_log_destination() noexcept {
  const int d = g_destination.exchange(kUnread, std::memory_order_acq_rel);
  if (d >= 0) ::close(d);
}
}  // namespace testing

}  // namespace nuv
