// What the service remembers of the modem across a restart, in its own SQLite file
// (var/lib/nuv-simd/modem.db under the root, mode 0660, every change synced):
//
// - the parts read from the modem, by their key (sender, time, reference, sequence and a
//   hash of the text): "storing" from just before a part is stored until the store said
//   it took it, then "stored" until the modem deleted it (kept some days after that, for
//   a modem whose delete did not take). A part read again after a restart is stored only
//   when its key is unknown, or "storing" and sms.db does not hold it;
// - the message references of the parts sent, with their receiver, to match status
//   reports with.
//
// When the file cannot be opened the same is kept in memory only.
#ifndef NUV_TOOLS_SIMD_MODEM_STATE_H
#define NUV_TOOLS_SIMD_MODEM_STATE_H

#include <cstdint>
#include <map>
#include <string>

struct sqlite3;

namespace simd {

class ModemState {
 public:
  enum class Part { kUnknown = 0, kStoring = 1, kStored = 2 };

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
