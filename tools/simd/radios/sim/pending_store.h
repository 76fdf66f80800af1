// What the simulated network still has to deliver to the device, kept across a crash of
// the simulator: commands whose outcome is due later, the outcome of a send not yet
// stored, received messages and status reports not yet in sms.db (WAP pushes are not
// kept: a push retried after a lookup gave up could store a segment twice). The store
// is the simulator's own SQLite file (var/lib/nuv-simd/network.db under the root, mode
// 0660); every change is synced before it returns, so an entry kept before a command's
// outcome is told survives a SIGKILL right after it. An entry is removed only after what
// it holds was stored.
//
// When the file cannot be opened or written the entries are kept in memory only (the
// simulator goes on, as it did before it had the file).
#ifndef NUV_TOOLS_SIMD_RADIOS_SIM_PENDING_STORE_H
#define NUV_TOOLS_SIMD_RADIOS_SIM_PENDING_STORE_H

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct sqlite3;

namespace simd {

struct PendingEntry {
  int64_t id = 0;         // > 0 in the file, < 0 kept in memory only
  std::string kind;       // what it holds; the body's fields depend on it
  int64_t due_ms = 0;     // wall-clock milliseconds since 1970 when it is due
  bool started = false;   // a command whose carrying out has begun
  nlohmann::json body;
  // This process only:
  bool recovered = false;      // read from the file at start (a crash may have cut it short)
  int attempts = 0;            // failed attempts so far
  unsigned generation = 0;     // which scheduled attempt is the current one
  uint32_t stored_parts = 0;   // parts of a message stored, by arrival position
  bool row_made = false;       // the message's row exists in sms.db
};

class PendingStore {
 public:
  PendingStore() = default;
  ~PendingStore();
  PendingStore(const PendingStore&) = delete;
  PendingStore& operator=(const PendingStore&) = delete;

  // Opens (or creates) `dir`/network.db and reads its entries. False with the reason
  // when it cannot; entries are then kept in memory only.
  bool open(const std::string& dir, std::string& error);
  bool durable() const { return db_ != nullptr; }

  // Keeps `added` (their ids are set) and forgets the entry `replaced` (0: none), in one
  // synced transaction. False when the file did not take them: they are then kept in
  // memory only (and `replaced` is forgotten there as well).
  bool keep(std::vector<PendingEntry>& added, int64_t replaced = 0);
  // One entry; its id (never 0). `durable` tells whether the file took it.
  int64_t keep(PendingEntry entry, bool* durable = nullptr);

  // Marks a command as begun (synced), so that a restart does not carry it out twice.
  void mark_started(int64_t id);
  // Forgets an entry (what it held was stored).
  void remove(int64_t id);

  PendingEntry* find(int64_t id);
  // Ids of every entry, the earliest due first.
  std::vector<int64_t> ids() const;
  bool empty() const { return entries_.empty(); }

 private:
  bool write(std::vector<PendingEntry>& added, int64_t replaced);
  bool write_once(std::vector<PendingEntry>& added, int64_t replaced, int& rc);
  bool exec(const char* sql, int& rc);

  sqlite3* db_ = nullptr;
  std::map<int64_t, PendingEntry> entries_;
  int64_t next_memory_id_ = -1;
};

// Wall-clock milliseconds since 1970.
int64_t wall_ms();

}  // namespace simd

#endif
