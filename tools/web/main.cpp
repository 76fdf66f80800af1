// nuv-web: the device's messaging in a browser. A JSON API under /api/ on the library's
// exported functions and the reference page, over HTTP (or HTTPS), for one administrator.
#include <malloc.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <microhttpd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/common/help.h"
#include "tools/common/root.h"
#include "tools/common/usage_error.h"
#include "tools/client/io.h"
#include "tools/client/service.h"
#include "tools/web/api.h"
#include "tools/web/auth.h"
#include "tools/web/events.h"
#include "tools/web/server.h"

namespace {

constexpr size_t kMinPassword = 8;
constexpr size_t kMaxPassword = 1024;

// Failure shows only in `why`: an empty file also returns an empty string. `why` is left untouched
// on success, so the caller must pass it in empty.
std::string read_file(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return {};
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A line from the terminal without echo, or from standard input when it is none.
bool read_secret(const char* prompt, bool tty, std::string& out) {
  out.clear();
  termios old{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &old);
    // Only ECHO is cleared, on a copy; `old` stays as it was so that the same settings can be put
    // back after the read.
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before the prompt, so stray keys do not become part of
    // the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fprintf(stderr, "\n");
  }
  // Input piped from a file with CRLF line ends would otherwise leave a carriage return in the
  // password.
  if (!out.empty() && out.back() == '\r') out.pop_back();
  // An empty line still counts as read, and set_password() then refuses it for its length; end of
  // input with nothing read gives false.
  return ok || !out.empty();
}

// The result is the process's exit status: 2 when the input is unusable, 1 when hashing or storing
// fails, 0 once the hash is stored.
int set_password(const std::string& file) {
  const bool tty = ::isatty(STDIN_FILENO) == 1;
  std::string pw, again;
  if (!read_secret("New administrator password: ", tty, pw)) {
    std::fprintf(stderr, "nuv-web: no password given\n");
    return 2;
  }
  if (pw.size() < kMinPassword || pw.size() > kMaxPassword) {
    std::fprintf(stderr, "nuv-web: the password must have %zu to %zu characters\n", kMinPassword, kMaxPassword);
    return 2;
  }
  // Only a terminal is asked twice, since a typing slip cannot be seen there; piped input needs
  // just one line.
  if (tty) {
    if (!read_secret("Again: ", tty, again) || again != pw) {
      std::fprintf(stderr, "nuv-web: the passwords differ; nothing changed\n");
      return 2;
    }
  }
  std::string hashed = web::Password::hash(pw);
  // A plain memset of strings that are not read again could be optimised away; explicit_bzero is
  // not.
  explicit_bzero(pw.data(), pw.size());
  explicit_bzero(again.data(), again.size());
  if (hashed.empty()) {
    std::fprintf(stderr, "nuv-web: the password could not be hashed (libxcrypt)\n");
    return 1;
  }
  std::string why;
  if (!web::Password::store(file, hashed, why)) {
    std::fprintf(stderr, "nuv-web: %s\n", why.c_str());
    return 1;
  }
  std::fprintf(stderr, "nuv-web: password stored (yescrypt hash) in %s\n", file.c_str());
  return 0;
}

std::string program_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink() writes no terminating zero, so the length comes from n. The cut at the last slash
  // turns /usr/bin/nuv-web into /usr/bin.
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

#ifdef NUVWMS_WEB_SOURCE_PAGE_DIR
// The added "/." makes the check fail for a regular file, which a plain access() on the path would
// accept.
bool is_dir(const std::string& p) { return ::access((p + "/.").c_str(), R_OK) == 0; }
#endif

}  // namespace

int main(int argc, char** argv) {
  // A thread per connection would give each its own malloc arena, which glibc keeps
  // after the thread ends: two arenas bound the server's memory on a device.
  (void)::mallopt(M_ARENA_MAX, 2);
  CLI::App app{"nuv-web: the device's messaging (SMS, phonebook, USSD) in a browser: a JSON API and the page"};
  nuv::tools::set_up_help(app, "nuv-web",
                          std::string("HTTP: libmicrohttpd ") + MHD_get_version() +
                              (MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES ? " with TLS" : " without TLS") +
                              "\nPassword hash: yescrypt (libxcrypt)");
  std::string root, listen = "127.0.0.1:8080", cert, key, state_dir, page_dir, library_log, password_path;
  bool set_pw = false;
  int idle_min = 15;
  int login_delay_ms = 1000;
  app.add_option("--root", root, "device root (the simulator's; default $NUVWMS_ROOT or ~/.local/state/nuv-simd)");
  app.add_option("--listen", listen, "ADDRESS:PORT to listen on; another address than 127.0.0.1 only when asked")
      ->capture_default_str();
  auto* cert_opt = app.add_option("--tls-cert", cert, "serve HTTPS with this PEM certificate (with --tls-key)");
  auto* key_opt = app.add_option("--tls-key", key, "the certificate's PEM private key");
  // Each option requires the other, so the code below can test `cert` alone to decide on HTTPS.
  cert_opt->needs(key_opt);
  key_opt->needs(cert_opt);
  app.add_option("--state-dir", state_dir, "where the password hash is kept (default <root>/var/lib/nuv-web)");
  app.add_option("--password-file", password_path,
                 "the password hash to read (default <state-dir>/password; a systemd credential)");
  app.add_option("--page-dir", page_dir, "the page's static files (default: the installed page)");
  app.add_option("--session-idle-min", idle_min, "minutes after which an unused session ends")
      ->check(CLI::Range(1, 24 * 60))
      ->capture_default_str();
  app.add_flag("--set-password", set_pw,
               "set the administrator password (read from the terminal without echo, or from standard input) and exit");
  app.add_option("--library-log", library_log, "append the library's own progress lines to FILE");
  app.add_option("--login-delay-ms", login_delay_ms, "the first wait after failed logins (tests)")
      ->check(CLI::Range(1, 60000))
      ->group("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Every parse error but --help and --version is a bad argument: one line, status 2.
    std::string text;
    return nuv::tools::finish_parse_error(app, e, "nuv-web", text);
  }

  std::string resolved = nuvsim::resolve_root(root);
  // A root of "/" is dropped to avoid a double slash: it gives /var/lib/nuv-web, while /tmp/dev
  // gives /tmp/dev/var/lib/nuv-web.
  if (state_dir.empty()) state_dir = (resolved == "/" ? std::string() : resolved) + "/var/lib/nuv-web";
  const std::string password_file = password_path.empty() ? state_dir + "/password" : password_path;
  // Returns before any listening address, page or device is looked at, so a password can be set
  // without them. With --password-file the hash is written to that file, not to the state
  // directory.
  if (set_pw) return set_password(password_file);

  web::Listen l;
  std::string why;
  if (!web::parse_listen(listen, l, why)) {
    std::fprintf(stderr, "nuv-web: --listen %s: %s\n", listen.c_str(), why.c_str());
    return 2;
  }
  if (!cert.empty()) {
    l.tls_cert = read_file(cert, why);
    if (!why.empty()) {
      std::fprintf(stderr, "nuv-web: --tls-cert: %s\n", why.c_str());
      return 2;
    }
    l.tls_key = read_file(key, why);
    if (!why.empty()) {
      std::fprintf(stderr, "nuv-web: --tls-key: %s\n", why.c_str());
      return 2;
    }
  }
  if (page_dir.empty()) {
    // Relative to the program, not the working directory: a program in /usr/bin looks in
    // /usr/bin/../share/nuvwms/web.
    page_dir = program_dir() + "/../share/nuvwms/web";
#ifdef NUVWMS_WEB_SOURCE_PAGE_DIR
    if (!is_dir(page_dir)) page_dir = NUVWMS_WEB_SOURCE_PAGE_DIR;
#endif
  }

  // The library's progress lines go to /dev/null (or --library-log); nuv-web's own to
  // the standard error stream (the journal).
  ctl::options().root = root;
  ctl::options().library_log = library_log;
  ctl::options().timeout_s = 30;
  if (!ctl::redirect_library_output(why)) {
    std::fprintf(stderr, "nuv-web: %s\n", why.c_str());
    return 1;
  }
  FILE* log = ctl::err();
  try {
    // Called here only for its Failure: an unusable device root ends the program before any thread
    // or socket exists.
    ctl::device_root();
  } catch (const ctl::Failure& f) {
    std::fprintf(log, "nuv-web: %s\n", f.what());
    return 1;
  }
  // A missing password is reported but does not stop the start.
  if (!web::Password::load(password_file)) {
    std::fprintf(log, "nuv-web: no administrator password in %s: nobody can log in until nuv-web --set-password\n",
                 password_file.c_str());
  }

  // SIGINT and SIGTERM end the server; every thread started from here leaves them blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before the hub and the server start their threads, which inherit this mask. In a
  // thread that left them unblocked, a signal would take its default action and kill the process
  // instead of reaching sigwait() below.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the browser has closed would otherwise end the whole process; ignored,
  // the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);

  web::Config config;
  config.password_file = password_file;
  config.page_dir = page_dir;
  config.idle = std::chrono::minutes(idle_min);
  config.login_delay = std::chrono::milliseconds(login_delay_ms);
  web::App webapp(config);
  // Returns at once, as the connection is made on the hub's own thread; the server therefore comes
  // up even while no IPC server answers.
  web::hub().start();
  web::Server server(webapp, l);
  if (!server.start(why)) {
    std::fprintf(log, "nuv-web: %s\n", why.c_str());
    // Joins the connector thread and releases the client if it was made, before main returns.
    web::hub().stop();
    return 1;
  }
  bool ipv6 = l.address.find(':') != std::string::npos;
  std::fprintf(log, "nuv-web: listening on %s://%s%s%s:%u (device root %s, page %s)\n", l.tls_cert.empty() ? "http" : "https",
               ipv6 ? "[" : "", l.address.c_str(), ipv6 ? "]" : "", server.port(), ctl::device_root().c_str(),
               page_dir.c_str());
  std::fflush(log);
  int sig = 0;
  // The main thread sleeps here for the whole life of the server; the work is done on other
  // threads.
  sigwait(&set, &sig);
  std::fprintf(log, "nuv-web: stopping (signal %d)\n", sig);
  std::fflush(log);
  web::hub().stop();  // ends the event streams
  server.stop();
  // The workers are detached and use members of `webapp`, so they must have ended before it is
  // destroyed. They may still publish their outcome to the stopped hub, which keeps accepting
  // events.
  webapp.operations().join();
  return 0;
}
