/*
 * Builds log lines in fixed buffers and writes them to standard output. say() and say_counted()
 * both end in vsay(), which formats the text, escapes it behind the time stamp and writes the
 * line. The quiet and debug switches are atomics that other threads may read at any moment; the
 * table behind say_counted() has its own mutex.
 */
#include "tools/simd/plumbing/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <string>

namespace simd {
namespace {
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_debug{false};

constexpr size_t kLineMax = 2048;

// `text` with control characters as escapes, at most `cap` bytes of it (escapes whole).
size_t escape_into(char* out, size_t cap, const char* text, size_t len) {
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char esc[5];
    size_t k = 0;
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. 0x1b takes the last branch:
    // high half 1, low half b, written as \x1b.
    if (c >= 0x20 && c != 0x7F) {
      esc[k++] = static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      esc[k++] = '\\';
      esc[k++] = c == '\n' ? 'n' : (c == '\r' ? 'r' : 't');
    } else {
      static const char kHex[] = "0123456789abcdef";
      esc[k++] = '\\';
      esc[k++] = 'x';
      esc[k++] = kHex[c >> 4];
      esc[k++] = kHex[c & 0xF];
    }
    // Stops before an escape that does not fit whole. n never passes cap, so the unsigned
    // subtraction cannot wrap.
    if (cap - n < k) break;
    for (size_t j = 0; j < k; ++j) out[n++] = esc[j];
  }
  return n;
}

__attribute__((format(printf, 2, 0))) void vsay(const char* suffix, const char* fmt, va_list ap) {
  if (g_quiet) return;
  char body[kLineMax];
  int m = std::vsnprintf(body, sizeof body, fmt, ap);
  if (m < 0) return;
  // vsnprintf returns the length the whole text would have had: for 3000 bytes m is 3000, but body
  // holds only the first 2047.
  size_t body_len = static_cast<size_t>(m) < sizeof body ? static_cast<size_t>(m) : sizeof body - 1;
  char line[kLineMax * 2];
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  int n = std::snprintf(line, sizeof line, "nuv-simd %02d:%02d:%02d.%03d ", local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  if (n < 0) return;
  size_t used = static_cast<size_t>(n);
  // One byte is held back here and in the suffix loop, so the line feed fits even when the text is
  // cut.
  used += escape_into(line + used, sizeof line - used - 1, body, body_len);
  if (suffix != nullptr) {
    for (const char* p = suffix; *p != '\0' && used < sizeof line - 1; ++p) line[used++] = *p;
  }
  line[used++] = '\n';
  const char* p = line;
  while (used > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, used);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    used -= static_cast<size_t>(w);
  }
}

// Per call site of say_counted(): when its last line was written, and how many were not.
struct Counted {
  std::chrono::steady_clock::time_point written{};
  unsigned long long held = 0;
};
std::mutex g_counted_mutex;
// Keyed by the address of the format, not its text, so pass a string literal rather than a buffer
// that is reused.
std::map<const char*, Counted> g_counted;
}  // namespace

void set_quiet(bool quiet) { g_quiet = quiet; }
void set_debug(bool on) { g_debug = on; }
bool debug() { return g_debug; }

std::string personal(const std::string& s) { return g_debug ? printable(s) : "(hidden)"; }

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsay(nullptr, fmt, ap);
  va_end(ap);
}

void say_counted(const char* fmt, ...) {
  constexpr auto kWindow = std::chrono::seconds(10);
  const auto now = std::chrono::steady_clock::now();
  unsigned long long held = 0;
  {
    std::lock_guard<std::mutex> hold(g_counted_mutex);
    Counted& c = g_counted[fmt];
    // The window runs from the last line written, not the last one held. With faults at 0, 3, 9
    // and 12 seconds the first is written, two are held, and the fourth is written with "(and 2
    // more like it before)".
    if (c.written != std::chrono::steady_clock::time_point{} && now - c.written < kWindow) {
      ++c.held;
      return;
    }
    held = c.held;
    c.held = 0;
    c.written = now;
  }
  // The mutex is released by now, so a slow standard output does not hold up other callers that
  // are only counting.
  char suffix[64] = "";
  if (held > 0) std::snprintf(suffix, sizeof suffix, " (and %llu more like it before)", held);
  va_list ap;
  va_start(ap, fmt);
  vsay(suffix, fmt, ap);
  va_end(ap);
}

std::string exception_text() {
  try {
    // Rethrown to find out its type. With no exception being handled, this statement ends the
    // program through std::terminate.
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
