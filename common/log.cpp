#include "common/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace nuv {
namespace {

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
  va_list ap;
  va_start(ap, fmt);
  write_line(STDERR_FILENO, fmt, ap);
  va_end(ap);
}

void log_out(const char* fmt, ...) {
  std::fflush(stdout);  // keep order with whatever the caller printed through stdio
  va_list ap;
  va_start(ap, fmt);
  write_line(STDOUT_FILENO, fmt, ap);
  va_end(ap);
}

}  // namespace nuv
