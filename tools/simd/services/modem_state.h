// What the WMS service remembers of the parts the network handed up, and of its sends,
// across a restart, in its own SQLite file (var/lib/nuv-simd/modem.db under the root,
// mode 0660, every change synced). The same for every radio:
//
// - each received part by its key (radio.h: what makes the part this one): noted as
//   being stored before the store, and as stored after it; notes are kept some days (for
//   a modem whose delete did not take, or a service stopped before the delete). A part
//   handed up again is not stored again: a stored one is dropped; one whose store a stop
//   may have cut short is looked for in sms.db (its row, its place), and only then taken
//   as stored. A part with no note is a new part, whatever text it shares with another
//   (a footer that repeats under a reused reference starts a row of its own);
// - the message references of the parts sent, with their receiver, to match status
//   reports with.
//
// When the file cannot be opened the same is kept in memory only.
#ifndef NUV_TOOLS_SIMD_SERVICES_MODEM_STATE_H
#define NUV_TOOLS_SIMD_SERVICES_MODEM_STATE_H

#include <cstdint>
#include <map>
#include <string>

#include "tools/simd/plumbing/clock.h"

struct sqlite3;

namespace simd {

class ModemState {
 public:
  enum class Part { kUnknown = 0, kStoring = 1, kStored = 2 };

  explicit ModemState(const Clock& clock = Clock::system()) : clock_(clock) {}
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
  int64_t now_s() const { return clock_.wall_ms() / 1000; }
  const Clock& clock_;
  sqlite3* db_ = nullptr;
  std::map<std::string, Part> parts_;    // without the file
  std::map<int, std::string> sent_;      // without the file
};

}  // namespace simd

#endif
