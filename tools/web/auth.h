// The administrator's login: the password's salted hash (libxcrypt's yescrypt), the
// sessions (random tokens, an idle time-out, a CSRF token each) and the limits on failed
// logins per client address.
#ifndef NUV_TOOLS_WEB_AUTH_H
#define NUV_TOOLS_WEB_AUTH_H

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace web {

// `n` random bytes from the kernel (getrandom) as lower-case hex.
std::string random_hex(size_t n);

// Whether two texts are equal, in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

// The password file: one line, the yescrypt hash ("$y$..."), mode 0600.
class Password {
 public:
  // The hash of `password` with a new random salt; empty when libxcrypt refuses.
  static std::string hash(const std::string& password);
  // Whether `password` matches `stored` (a crypt hash).
  static bool matches(const std::string& password, const std::string& stored);
  // Writes the hash to `path` atomically (a temporary file in the same folder, renamed),
  // creating the folder (0700) when missing. False with the reason otherwise.
  static bool store(const std::string& path, const std::string& hashed, std::string& why);
  // The stored hash, or nullopt when the file is missing or holds none.
  static std::optional<std::string> load(const std::string& path);
};

using Clock = std::chrono::steady_clock;

struct Session {
  std::string token;  // the cookie's value (64 hex digits)
  std::string csrf;   // the X-CSRF-Token value (64 hex digits)
  Clock::time_point last_used;
};

// The server-side session table: at most kMaxSessions; a new login beyond that ends the
// session used least recently.
class Sessions {
 public:
  static constexpr size_t kMaxSessions = 16;
  explicit Sessions(std::chrono::seconds idle) : idle_(idle) {}
  Session create();
  // The live session of `token` (its idle time renewed when `touch`), or nullopt.
  std::optional<Session> find(const std::string& token, bool touch = true);
  void remove(const std::string& token);
  std::chrono::seconds idle() const { return idle_; }

 private:
  std::chrono::seconds idle_;
  std::mutex mu_;
  std::vector<Session> table_;
};

// Failed logins per client address: after the second failure within five minutes the next
// attempt must wait (1 s, then 2 s, 4 s ... times `base`); the fifth locks the address out
// for five minutes. A login that succeeds forgets the address's failures.
class LoginLimits {
 public:
  static constexpr int kLockAfter = 5;
  static constexpr std::chrono::seconds kWindow{300};
  explicit LoginLimits(std::chrono::milliseconds base) : base_(base) {}
  // Zero when `client` may try now; else how long it must wait, and whether it is locked out.
  std::chrono::milliseconds wait(const std::string& client, bool& locked);
  void failed(const std::string& client);
  void succeeded(const std::string& client);

 private:
  struct Entry {
    std::deque<Clock::time_point> failures;
    Clock::time_point not_before{};
    Clock::time_point last{};
  };
  static constexpr size_t kMaxClients = 256;
  std::chrono::milliseconds base_;
  std::mutex mu_;
  std::map<std::string, Entry> clients_;
};

}  // namespace web

#endif
