// A small crash-safe queue of entries (a kind, a due time, a JSON body), in a SQLite file
// of the program's own under var/lib/nuv-simd (mode 0660). Every change is synced before
// it returns, so an entry kept before an acknowledgement survives a SIGKILL right after
// it. Its users: the simulated network, for what it still has to deliver to the device
// (network.db), and the WMS service, for the commands whose outcome is not stored yet
// (commands.db). An entry is removed only after what it holds was carried out.
//
// When the file cannot be opened or written the entries are kept in memory only; keep()
// says so, and a caller that promises something durable refuses instead.
#ifndef NUV_TOOLS_SIMD_PLUMBING_PENDING_STORE_H
#define NUV_TOOLS_SIMD_PLUMBING_PENDING_STORE_H

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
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
  uint32_t handed = 0;         // parts of a message taken by the device, by arrival position
  size_t segments_taken = 0;   // segments of a WAP push taken, the first ones to arrive

  // A new entry of `kind`, due at `due_ms`, holding `body`.
  static PendingEntry of(const char* kind, int64_t due_ms, nlohmann::json body) {
    PendingEntry e;
    e.kind = kind;
    e.due_ms = due_ms;
    e.body = std::move(body);
    return e;
  }
};

class PendingStore {
 public:
  PendingStore() = default;
  ~PendingStore();
  PendingStore(const PendingStore&) = delete;
  PendingStore& operator=(const PendingStore&) = delete;

  // Opens (or creates) `dir`/`file` and reads its entries. False with the reason when it
  // cannot; entries are then kept in memory only.
  bool open(const std::string& dir, const std::string& file, std::string& error);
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
  const PendingEntry* find(int64_t id) const;
  // Ids of every entry, the earliest due first.
  std::vector<int64_t> ids() const;
  bool empty() const { return entries_.empty(); }

 private:
  bool write(std::vector<PendingEntry>& added, int64_t replaced);
  bool write_once(std::vector<PendingEntry>& added, int64_t replaced, int& rc);
  bool exec(const char* sql, int& rc);

  sqlite3* db_ = nullptr;
  std::string file_ = "state";
  std::map<int64_t, PendingEntry> entries_;
  int64_t next_memory_id_ = -1;
};

}  // namespace simd

#endif
