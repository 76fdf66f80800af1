// What the service remembers of the modem across a restart, in its own SQLite file
// (var/lib/nuv-simd/modem.db under the root, mode 0660, every change synced):
//
// - the parts read from the modem and stored, by their key (sender, time, reference,
//   sequence and a hash of the text), noted once the store took them and kept some days
//   (for a modem whose delete did not take, or a service stopped before the delete). A
//   part read again is not stored again: a noted one is dropped; one stored but not noted
//   (the service stopped in between) is found in sms.db when it is a message of its own,
//   and stored again in its own place, unchanged, when it is a part of several;
// - the message references of the parts sent, with their receiver, to match status
//   reports with.
//
// When the file cannot be opened the same is kept in memory only.
#ifndef NUV_TOOLS_SIMD_SERVICES_MODEM_STATE_H
#define NUV_TOOLS_SIMD_SERVICES_MODEM_STATE_H

#include <cstdint>
#include <map>
#include <string>

struct sqlite3;

namespace simd {

class ModemState {
 public:
  enum class Part { kUnknown = 0, kStored = 2 };

  ModemState() = default;
  ~ModemState();
  ModemState(const ModemState&) = delete;
  ModemState& operator=(const ModemState&) = delete;

  // Opens (or creates) `dir`/modem.db; false with the reason when it cannot.
  bool open(const std::string& dir, std::string& error);

  Part part(const std::string& key);
  // False when the file did not take it (it is then kept in memory).
  bool set_part(const std::string& key, Part state);

  void remember_sent(int msg_ref, const std::string& number);
  // The receiver of the part sent with `msg_ref`; empty when unknown.
  std::string sent_to(int msg_ref);

 private:
  bool exec(const char* sql);
  sqlite3* db_ = nullptr;
  std::map<std::string, Part> parts_;    // without the file
  std::map<int, std::string> sent_;      // without the file
};

}  // namespace simd

#endif
