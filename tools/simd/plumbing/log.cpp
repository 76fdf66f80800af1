#include "tools/simd/plumbing/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

namespace simd {
namespace {
std::atomic<bool> g_quiet{false};
}

void set_quiet(bool quiet) { g_quiet = quiet; }

void say(const char* fmt, ...) {
  if (g_quiet) return;
  char line[2048];
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  int n = std::snprintf(line, sizeof line, "nuv-simd %02d:%02d:%02d.%03d ", local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  if (n < 0) return;
  size_t used = static_cast<size_t>(n);
  va_list ap;
  va_start(ap, fmt);
  int m = std::vsnprintf(line + used, sizeof line - used - 1, fmt, ap);
  va_end(ap);
  if (m < 0) return;
  used += static_cast<size_t>(m);
  if (used > sizeof line - 2) used = sizeof line - 2;
  line[used++] = '\n';
  const char* p = line;
  while (used > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, used);
    if (w <= 0) return;
    p += w;
    used -= static_cast<size_t>(w);
  }
}

std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string printable(const std::string& s) {
  std::string out;
  for (char c : s) out.push_back(c >= 0x20 && c < 0x7F ? c : '.');
  return out;
}

}  // namespace simd
