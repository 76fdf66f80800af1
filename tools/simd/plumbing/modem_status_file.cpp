/*
 * Turns a ModemStatus into JSON text and replaces the status file with it. write() skips a status
 * equal to the last one written; otherwise it fills a temporary file beside the target and renames
 * it into place. The status is remembered only after the rename, so a failed write is tried again
 * at the next call even if nothing changed.
 */
#include "tools/simd/plumbing/modem_status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "tools/simd/plumbing/settings.h"

namespace simd {

std::string modem_status_path(const std::string& root) {
  return root + kStateDir + "/modem.json";
}

std::string modem_status_json(const ModemStatus& s, const std::string& updated) {
  auto text = [](const std::string& v) -> nlohmann::json {
    if (v.empty()) return nullptr;
    return v;
  };
  nlohmann::json j;
  j["network"] = s.simulated ? "simulated" : "modem";
  j["manufacturer"] = text(s.manufacturer);
  j["model"] = text(s.model);
  j["firmware"] = text(s.firmware);
  j["imei"] = text(s.imei);
  j["operator"] = text(s.operator_name);
  j["registration"] = s.registration;
  j["signal_percent"] = s.signal_percent < 0 ? nlohmann::json(nullptr) : nlohmann::json(s.signal_percent);
  j["sim"] = s.sim;
  // Unlike the texts above, an empty number is written as "unknown", not null.
  j["own_number"] = s.own_number.empty() ? "unknown" : s.own_number;
  j["sim_phonebook"] = {{"state", s.phonebook_state},
                        {"read", s.phonebook_read},
                        {"total", s.phonebook_total < 0 ? nlohmann::json(nullptr) : nlohmann::json(s.phonebook_total)}};
  j["updated"] = updated;
  // Texts from the modem may hold bytes that are no UTF-8: replaced, never thrown on.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool ModemStatusFile::write(const ModemStatus& status, std::string& error) {
  // Without written_, a first status equal to a default ModemStatus would match last_ and no file
  // would appear. The time is not compared, so "updated" tells when the content last changed.
  if (written_ && status == last_) return true;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char updated[32];
  std::strftime(updated, sizeof updated, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string body = modem_status_json(status, updated);
  std::string tmp = path_ + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) {
    error = tmp + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0640);  // whatever the umask made of it
  size_t done = 0;
  while (done < body.size()) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is read before close() and unlink(), which may change errno.
      error = tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close() can report a late write error, so it is checked before the rename. The rename swaps
  // the file in one step: a reader finds the old text or the new one, not a part.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    error = path_ + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  written_ = true;
  last_ = status;
  return true;
}

}  // namespace simd
