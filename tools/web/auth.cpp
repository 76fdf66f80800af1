/*
 * Creates random tokens, hashes and stores the administrator's password, and keeps two in-memory
 * tables: live sessions and failed logins per client. The login limits work when a caller asks
 * `wait` before it checks a password and reports `failed` or `succeeded` afterwards. Each table
 * has its own mutex and a fixed maximum size, and a newcomer to a full table pushes out the entry
 * used longest ago. Old entries are dropped during later calls, as no timer or thread runs here.
 */
#include "tools/web/auth.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace web {

std::string random_hex(size_t n) {
  std::vector<unsigned char> bytes(n);
  size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
    // received. A signal before the first byte gives EINTR and a new try.
    ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) std::abort();  // the kernel's random source is no optional part
    got += static_cast<size_t>(r);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7", so `n` bytes give 2n digits.
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
  }
  return hex;
}

bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole length; leaving at the first one would show by the
  // time taken how much of a guess was right.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string Password::hash(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  // yescrypt at libxcrypt's default cost; the salt from the kernel's random source.
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  // crypt_data is tens of kilobytes large, hence the heap. It is wiped after use because it holds
  // traces of the password, with explicit_bzero as a plain memset could be optimised away.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof *data);
  std::string hashed = out != nullptr && out[0] != '*' ? out : "";
  explicit_bzero(data.get(), sizeof *data);
  return hashed;
}

bool Password::matches(const std::string& password, const std::string& stored) {
  if (stored.empty() || stored[0] != '$') return false;
  auto data = std::make_unique<crypt_data>();
  // The stored hash serves as the setting: crypt reads method, cost and salt from its start and
  // computes the full hash again, which must then equal the stored text.
  const char* out = crypt_rn(password.c_str(), stored.c_str(), data.get(), sizeof *data);
  bool ok = out != nullptr && out[0] != '*' && same_secret(out, stored);
  explicit_bzero(data.get(), sizeof *data);
  return ok;
}

bool Password::store(const std::string& path, const std::string& hashed, std::string& why) {
  std::string dir = path.substr(0, path.find_last_of('/'));
  if (!dir.empty() && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  std::string line = hashed + "\n";
  // The mode given to open counts only for a new file and is cut by the umask, so fchmod sets it
  // for a leftover one too. The fsync comes before the rename so that a crash cannot leave the
  // final name on an unwritten file.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            ::fsync(fd) == 0;
  int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    why = "cannot write " + path + ": " + std::strerror(err);
  }
  return ok;
}

std::optional<std::string> Password::load(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // getline drops the newline that `store` added; with it the text would not equal crypt's output
  // in `matches`.
  if (!in || !std::getline(in, line) || line.size() < 4 || line[0] != '$') return std::nullopt;
  return line;
}

Session Sessions::create() {
  Session s{random_hex(32), random_hex(32), Clock::now()};
  std::lock_guard<std::mutex> lock(mu_);
  auto now = Clock::now();
  table_.erase(std::remove_if(table_.begin(), table_.end(),
                              [&](const Session& t) { return now - t.last_used > idle_; }),
               table_.end());
  if (table_.size() >= kMaxSessions) {
    // Expired sessions are gone by now, so a live one is ended only when 16 are still in use.
    table_.erase(std::min_element(table_.begin(), table_.end(), [](const Session& a, const Session& b) {
      return a.last_used < b.last_used;
    }));
  }
  table_.push_back(s);
  return s;
}

std::optional<Session> Sessions::find(const std::string& token, bool touch) {
  if (token.size() != 64) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  auto now = Clock::now();
  // Every entry is compared, in a time that does not tell how much of a token matched.
  Session* found = nullptr;
  for (Session& s : table_) {
    if (same_secret(s.token, token)) found = &s;
  }
  if (found == nullptr) return std::nullopt;
  if (now - found->last_used > idle_) {
    // A copy, because `found` points into the vector whose elements remove_if is about to shift.
    std::string dead = found->token;
    table_.erase(std::remove_if(table_.begin(), table_.end(), [&](const Session& s) { return s.token == dead; }),
                 table_.end());
    return std::nullopt;
  }
  if (touch) found->last_used = now;
  return *found;
}

void Sessions::remove(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  table_.erase(std::remove_if(table_.begin(), table_.end(),
                              [&](const Session& s) { return same_secret(s.token, token); }),
               table_.end());
}

std::chrono::milliseconds LoginLimits::wait(const std::string& client, bool& locked) {
  locked = false;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = clients_.find(client);
  if (it == clients_.end()) return std::chrono::milliseconds(0);
  auto now = Clock::now();
  if (now >= it->second.not_before) return std::chrono::milliseconds(0);
  auto window_start = now - kWindow;
  auto recent = std::count_if(it->second.failures.begin(), it->second.failures.end(),
                              [&](Clock::time_point t) { return t > window_start; });
  locked = recent >= kLockAfter;
  // The cast cuts off parts of a millisecond, so 0.4 ms left would become zero, which means "may
  // try now". The added millisecond keeps the answer above zero.
  return std::chrono::duration_cast<std::chrono::milliseconds>(it->second.not_before - now) +
         std::chrono::milliseconds(1);
}

void LoginLimits::failed(const std::string& client) {
  std::lock_guard<std::mutex> lock(mu_);
  auto now = Clock::now();
  if (clients_.size() >= kMaxClients && clients_.count(client) == 0) {
    // The address heard from least recently makes room.
    auto oldest = std::min_element(clients_.begin(), clients_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    clients_.erase(oldest);
  }
  Entry& e = clients_[client];
  e.last = now;
  e.failures.push_back(now);
  while (!e.failures.empty() && e.failures.front() <= now - kWindow) e.failures.pop_front();
  // With a base of 1 s, counting this failure: one gives no wait, two give 1 s, three 2 s, four 4
  // s and five the full 300 s.
  size_t n = e.failures.size();
  if (n >= static_cast<size_t>(kLockAfter)) {
    e.not_before = now + kWindow;
  } else if (n >= 2) {
    e.not_before = now + base_ * (1 << (n - 2));
  }
}

void LoginLimits::succeeded(const std::string& client) {
  std::lock_guard<std::mutex> lock(mu_);
  clients_.erase(client);
}

}  // namespace web
