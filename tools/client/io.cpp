#include "tools/client/io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <optional>

#include "tools/common/utf8.h"
#include "tools/client/wakeup.h"

namespace ctl {
namespace {

FILE* g_out = stdout;
FILE* g_err = stderr;
bool g_printed = false;
volatile sig_atomic_t g_signal = 0;

extern "C" void on_interrupt(int sig) { g_signal = sig; }

// Columns a character takes on a terminal, as the C library's wcwidth() tells in a UTF-8
// locale (see use_utf8_ctype()); where it cannot tell, a table: none for combining marks,
// two for East Asian wide characters and emoji, one otherwise.
size_t table_columns(uint32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) {
    return 0;
  }
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F900 && c <= 0x1FAFF) ||
      (c >= 0x20000 && c <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

bool g_utf8_ctype = false;

size_t columns(uint32_t c) {
  if (c < 0x80) return 1;  // printable: the controls are escaped before
  if (g_utf8_ctype) {
    int w = ::wcwidth(static_cast<wchar_t>(c));
    if (w >= 0) return static_cast<size_t>(w);
  }
  return table_columns(c);
}

// Display width of valid UTF-8 text.
size_t width_of(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const uint32_t c = nuvtools::next_char(s, i);
    n += c == nuvtools::kNotUtf8 ? 1 : columns(c);
  }
  return n;
}

void pad(FILE* f, const std::string& s, size_t width) {
  std::fputs(s.c_str(), f);
  for (size_t w = width_of(s); w < width; ++w) std::fputc(' ', f);
}

}  // namespace

void use_utf8_ctype() {
  // wcwidth() knows the widths of Unicode characters only in a UTF-8 locale; the
  // output is UTF-8 whatever the user's locale says.
  const char* l = std::setlocale(LC_CTYPE, "C.UTF-8");
  if (l == nullptr) l = std::setlocale(LC_CTYPE, "");
  g_utf8_ctype = l != nullptr && (std::strstr(l, "UTF-8") != nullptr || std::strstr(l, "utf8") != nullptr);
}

size_t display_width(const std::string& s) { return width_of(s); }

Options& options() {
  static Options o;
  return o;
}

bool redirect_library_output(std::string& error) {
  std::fflush(stdout);
  std::fflush(stderr);
  int own_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  int own_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own_out < 0 || own_err < 0) {
    error = "cannot duplicate the standard streams";
    return false;
  }
  const Options& o = options();
  int sink;
  if (!o.library_log.empty()) {
    sink = ::open(o.library_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (sink < 0) {
      error = "cannot open the library log " + o.library_log;
      return false;
    }
  } else {
    sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (sink >= 0) {
    ::dup2(sink, STDOUT_FILENO);
    if (!o.library_stderr) ::dup2(sink, STDERR_FILENO);
    ::close(sink);
  }
  g_out = ::fdopen(own_out, "w");
  g_err = ::fdopen(own_err, "w");
  if (g_out == nullptr || g_err == nullptr) {
    error = "cannot open the output streams";
    return false;
  }
  std::setvbuf(g_err, nullptr, _IONBF, 0);
  return true;
}

FILE* out() { return g_out; }
FILE* err() { return g_err; }

std::string json_text(const nlohmann::json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void finish_output() {
  // A write that failed earlier left its cause in errno, unless the flush fails anew.
  int earlier = errno;
  int flushed = std::fflush(out());
  if (flushed == 0 && std::ferror(out()) == 0) return;
  int cause = flushed != 0 ? errno : earlier;
  std::clearerr(out());
  throw Failure(cause != 0 ? std::string("write error: ") + std::strerror(cause)
                           : std::string("write error"),
                code::kWriteError);
}

nlohmann::json error_json(const char* code, const std::string& message) {
  return nlohmann::json{{"error", {{"code", code}, {"message", message}}}};
}

void emit(const nlohmann::json& result, const std::function<void(FILE*)>& human) {
  errno = 0;
  g_printed = true;
  if (options().json) {
    std::string text = json_text(result);
    std::fprintf(out(), "%s\n", text.c_str());
  } else {
    human(out());
  }
  finish_output();
}

void emit_failing(nlohmann::json result, const std::function<void(FILE*)>& human,
                  const Failure& failure) {
  result["error"] = error_json(failure.code(), failure.what())["error"];
  emit(result, human);
  throw failure;
}

bool result_printed() { return g_printed; }

std::string timeout_text() {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", options().timeout_s);
  return text;
}

void print_table(FILE* f, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(header.size());
  for (size_t c = 0; c < header.size(); ++c) widths[c] = width_of(header[c]);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], width_of(row[c]));
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
      if (c + 1 == cells.size()) {
        std::fputs(cells[c].c_str(), f);
      } else {
        pad(f, cells[c], widths[c] + 2);
      }
    }
    std::fputc('\n', f);
  };
  line(header);
  for (const auto& row : rows) line(row);
}

void print_pairs(FILE* f, const std::vector<std::pair<std::string, std::string>>& pairs) {
  size_t width = 0;
  for (const auto& p : pairs) width = std::max(width, width_of(p.first));
  for (const auto& p : pairs) {
    pad(f, p.first, width + 2);
    std::fprintf(f, "%s\n", p.second.c_str());
  }
}

void catch_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleep or a blocking call returns early
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

int interrupt_signal() { return g_signal; }

void check_interrupt(const std::string& during) {
  int sig = g_signal;
  if (sig == 0) return;
  throw Failure(std::string(sig == SIGTERM ? "terminated" : "interrupted") +
                    (during.empty() ? "" : " while " + during),
                code::kInterrupted, 128 + sig);
}

void pause_ms(int ms, const std::string& during) {
  // nanosleep itself, so that a signal ends the pause at once (sleep_for sleeps on).
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);
  check_interrupt(during);
}

bool wait_for(const std::string& what, const std::function<bool()>& done, Wake wake,
              int max_poll_ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto limit =
      start + std::chrono::milliseconds(static_cast<long>(options().timeout_s * 1000));
  const bool tty = ::isatty(::fileno(err())) == 1;
  static const char kSpin[] = "|/-\\";
  bool shown = false;
  long drawn = -1;  // the spinner turns (and is drawn) every 200 ms
  auto clear = [&] {
    if (shown) std::fputs("\r\033[K", err());
    shown = false;
  };
  int pause = std::min(kFirstPollMs, std::max(max_poll_ms, 1));
  // Registered only when the first look did not find the outcome.
  std::optional<IndicationWakeup> wakeup;
  for (;;) {
    if (g_signal != 0) {
      clear();
      check_interrupt("waiting for " + what);
    }
    if (done()) break;
    if (wake == Wake::kIndications && !wakeup) {
      // An indication sent before the registration is not delivered, but the flag it
      // announced is already stored: look again at once.
      wakeup.emplace();
      continue;
    }
    const auto now = Clock::now();
    if (now >= limit) {
      clear();
      return false;
    }
    const long step = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() / 200;
    if (tty && step != drawn) {
      double secs = std::chrono::duration<double>(now - start).count();
      std::fprintf(err(), "\r%c waiting for %s ... %.1f s\033[K", kSpin[step % 4], what.c_str(), secs);
      shown = true;
      drawn = step;
    }
    // Never past the time limit.
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
    const int ms = static_cast<int>(std::min<long>(pause, left));
    if (wakeup && wakeup->active()) {
      pollfd p{wakeup->fd(), POLLIN, 0};
      // A signal ends it early (EINTR); the loop then says so.
      if (::poll(&p, 1, ms) > 0) {
        wakeup->take();
        continue;  // an indication: look now; the pauses go on from where they were
      }
    } else {
      timespec t{ms / 1000, (ms % 1000) * 1000000L};
      ::nanosleep(&t, nullptr);  // a signal ends it early; the loop then says so
    }
    pause = std::min(pause * 2, std::max(max_poll_ms, 1));
  }
  clear();
  return true;
}

bool read_again_if_empty(const std::function<bool()>& attempt, int patience_ms) {
  int waited = 0;
  for (int i = 1;; ++i) {
    check_interrupt("reading the device's databases");
    if (attempt()) return true;
    if (waited >= patience_ms) return false;
    const int pause = std::min(50 * i, patience_ms - waited);
    pause_ms(pause, "reading the device's databases");
    waited += pause;
  }
}

}  // namespace ctl
