// What the service tells of the network behind it, for nuvctl status: the file
// var/lib/nuv-simd/modem.json under the root, rewritten whole (temporary file and rename,
// mode 0640) when something in it changes.
#ifndef NUV_TOOLS_SIMD_PLUMBING_MODEM_STATUS_FILE_H
#define NUV_TOOLS_SIMD_PLUMBING_MODEM_STATUS_FILE_H

#include <string>

namespace simd {

struct ModemStatus {
  bool simulated = false;
  // Empty (or -1) where the modem does not tell: null in the file.
  std::string manufacturer, model, firmware, imei, operator_name;
  std::string registration = "unknown";
  int signal_percent = -1;
  std::string sim = "unknown";
  std::string own_number = "unknown";
  std::string phonebook_state = "unknown";  // reading, read, unknown
  int phonebook_read = 0;
  int phonebook_total = -1;                 // -1: not known

  bool operator==(const ModemStatus&) const = default;
};

// The path of the file under `root`.
std::string modem_status_path(const std::string& root);

// The file's text for `status`, stamped `updated` (YYYY-MM-DDTHH:MM:SSZ).
std::string modem_status_json(const ModemStatus& status, const std::string& updated);

// Writes the file when `status` differs from what this writer wrote last; false (and
// `error`) when it cannot be written.
class ModemStatusFile {
 public:
  explicit ModemStatusFile(std::string path) : path_(std::move(path)) {}
  bool write(const ModemStatus& status, std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool written_ = false;
  ModemStatus last_;
};

}  // namespace simd

#endif
