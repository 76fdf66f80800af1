/*
 * Holds pending entries in a map and mirrors them in a SQLite table, from which open() loads them
 * after a restart. keep() writes the file first and the map second; mark_started() and remove()
 * change the map first. The sign of an id tells where an entry lives: changes to a negative one do
 * not touch the database. A write that fails for what may be lack of room is tried once more if
 * reserve::write_failed() agrees. No lock is taken here, so calls must not overlap.
 */
#include "tools/simd/plumbing/pending_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tools/simd/plumbing/device_root.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/reserve.h"

namespace simd {
namespace {

// AUTOINCREMENT keeps SQLite from giving the id of a deleted row to a new one, so an id still held
// by a caller cannot come to mean another entry.
constexpr const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS pending (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "kind TEXT NOT NULL, due_ms INTEGER NOT NULL, started INTEGER NOT NULL DEFAULT 0, "
    "body TEXT NOT NULL)";

// A statement prepared for one use, finalized on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  int rc() const { return rc_; }
  sqlite3_stmt* get() { return stmt_; }
  // Steps to the end; the final code (SQLITE_DONE on success).
  int run() {
    // SQL that compiles to no statement gives SQLITE_OK and a null stmt_; that is turned into an
    // error so it does not pass for success.
    if (!ok()) return rc_ != SQLITE_OK ? rc_ : SQLITE_ERROR;
    while ((rc_ = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    return rc_;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// A failure that may come from a full disk (the reserve is then given back and the write
// tried once more).
bool may_be_full(int rc) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xFF is 10, SQLITE_IOERR.
  int primary = rc & 0xFF;
  return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
}

}  // namespace

PendingStore::~PendingStore() {
  if (db_ != nullptr) sqlite3_close(db_);
}

bool PendingStore::open(const std::string& dir, const std::string& file, std::string& error) {
  sqlite3* db = nullptr;
  if (!open_state_db(dir, file.c_str(), kCreate, db, error)) return false;
  file_ = file;
  const std::string path = dir + "/" + file;
  Statement read(db, "SELECT id, kind, due_ms, started, body FROM pending ORDER BY id");
  if (!read.ok()) {
    error = path + ": " + sqlite3_errmsg(db);
    // `read` is still in scope, but its failed prepare left no statement that would keep the
    // database from closing.
    sqlite3_close(db);
    return false;
  }
  size_t unreadable = 0;
  while (sqlite3_step(read.get()) == SQLITE_ROW) {
    PendingEntry e;
    e.id = sqlite3_column_int64(read.get(), 0);
    const unsigned char* kind = sqlite3_column_text(read.get(), 1);
    e.kind = kind != nullptr ? reinterpret_cast<const char*>(kind) : "";
    e.due_ms = sqlite3_column_int64(read.get(), 2);
    e.started = sqlite3_column_int(read.get(), 3) != 0;
    const unsigned char* body = sqlite3_column_text(read.get(), 4);
    // Parsed without exceptions: broken text gives a discarded value, which the test below
    // catches. Such a row is counted and left in the file.
    e.body = nlohmann::json::parse(body != nullptr ? reinterpret_cast<const char*>(body) : "",
                                   nullptr, false);
    e.recovered = true;
    if (e.body.is_discarded() || !e.body.is_object() || e.kind.empty()) {
      ++unreadable;
      continue;
    }
    entries_.emplace(e.id, std::move(e));
  }
  db_ = db;
  if (unreadable > 0) say("%s: %zu unreadable entr%s of %s skipped", file_.c_str(), unreadable,
                          unreadable == 1 ? "y" : "ies", path.c_str());
  return true;
}

bool PendingStore::exec(const char* sql, int& rc) {
  rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK;
}

bool PendingStore::write_once(std::vector<PendingEntry>& added, int64_t replaced, int& rc) {
  // Takes the write lock at once, so a database locked by another connection shows here and not
  // halfway through the changes.
  if (!exec("BEGIN IMMEDIATE", rc)) return false;
  bool ok = true;
  // Only positive ids have a row; 0 means nothing to replace, and a negative id is in the map
  // alone.
  if (replaced > 0) {
    Statement del(db_, "DELETE FROM pending WHERE id = ?");
    if (del.ok()) sqlite3_bind_int64(del.get(), 1, replaced);
    rc = del.run();
    ok = rc == SQLITE_DONE;
  }
  // New ids are collected here and copied into `added` only after the commit, so a failed attempt
  // leaves the entries as they were for the second try.
  std::vector<int64_t> ids;
  for (PendingEntry& e : added) {
    if (!ok) break;
    Statement ins(db_, "INSERT INTO pending (kind, due_ms, started, body) VALUES (?, ?, ?, ?)");
    std::string body = e.body.dump();
    if (ins.ok()) {
      sqlite3_bind_text(ins.get(), 1, e.kind.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins.get(), 2, e.due_ms);
      sqlite3_bind_int(ins.get(), 3, e.started ? 1 : 0);
      sqlite3_bind_text(ins.get(), 4, body.c_str(), -1, SQLITE_TRANSIENT);
    }
    rc = ins.run();
    ok = rc == SQLITE_DONE;
    ids.push_back(sqlite3_last_insert_rowid(db_));
  }
  if (ok && exec("COMMIT", rc)) {
    for (size_t i = 0; i < added.size(); ++i) added[i].id = ids[i];
    return true;
  }
  // The rollback gets its own code, so that rc still holds the failure which write() judges and
  // logs.
  int ignored;
  (void)exec("ROLLBACK", ignored);
  return false;
}

bool PendingStore::write(std::vector<PendingEntry>& added, int64_t replaced) {
  if (db_ == nullptr) return false;
  int rc = SQLITE_OK;
  if (write_once(added, replaced, rc)) return true;
  // The order matters: write_failed() may give the reserve back, so it is asked only for codes
  // that can mean a full disk, and the second try follows only when it found room short.
  if (may_be_full(rc) && reserve::write_failed() && write_once(added, replaced, rc)) return true;
  say("%s: cannot keep %zu entr%s (%s); kept in memory only", file_.c_str(), added.size(),
      added.size() == 1 ? "y" : "ies", sqlite3_errstr(rc));
  return false;
}

// The file goes first because the map is keyed by the ids that the insert yields. The transaction
// takes all entries or none, so after a failure the whole batch gets memory ids: two entries in a
// fresh store become -1 and -2.
bool PendingStore::keep(std::vector<PendingEntry>& added, int64_t replaced) {
  bool durable = write(added, replaced);
  if (!durable) {
    // In memory only. An entry of the file that it replaces stays there; a restart finds
    // it begun and, its flag no longer in progress, leaves the outcome as it was told.
    for (PendingEntry& e : added) e.id = next_memory_id_--;
  }
  if (replaced != 0) entries_.erase(replaced);
  for (PendingEntry& e : added) entries_[e.id] = e;
  return durable;
}

int64_t PendingStore::keep(PendingEntry entry, bool* durable) {
  std::vector<PendingEntry> one{std::move(entry)};
  bool d = keep(one);
  if (durable != nullptr) *durable = d;
  return one[0].id;
}

void PendingStore::mark_started(int64_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // Set in memory before the file is tried, so this process sees the entry as begun even when the
  // update fails.
  it->second.started = true;
  if (db_ == nullptr || id <= 0) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Statement up(db_, "UPDATE pending SET started = 1 WHERE id = ?");
    if (up.ok()) sqlite3_bind_int64(up.get(), 1, id);
    int rc = up.run();
    if (rc == SQLITE_DONE) return;
    if (attempt == 0 && may_be_full(rc) && reserve::write_failed()) continue;
    say("%s: cannot mark entry %lld begun (%s)", file_.c_str(), static_cast<long long>(id), sqlite3_errstr(rc));
    return;
  }
}

void PendingStore::remove(int64_t id) {
  // An unknown or already removed id ends here without touching the file.
  if (entries_.erase(id) == 0 || db_ == nullptr || id <= 0) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Statement del(db_, "DELETE FROM pending WHERE id = ?");
    if (del.ok()) sqlite3_bind_int64(del.get(), 1, id);
    int rc = del.run();
    if (rc == SQLITE_DONE) return;
    // Second and last try, made only after a failure that room could cure.
    if (attempt == 0 && may_be_full(rc) && reserve::write_failed()) continue;
    say("%s: cannot remove entry %lld (%s); a restart may carry it out again", file_.c_str(),
        static_cast<long long>(id), sqlite3_errstr(rc));
    return;
  }
}

// The pointer stays valid while other entries come and go, since std::map does not move its
// elements; removing this entry ends it.
PendingEntry* PendingStore::find(int64_t id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

const PendingEntry* PendingStore::find(int64_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<int64_t> PendingStore::ids() const {
  // Pairs sort by due time, then by id: entries 7 and 8 due at 500 and 9 due at 300 come out as 9,
  // 7, 8. The result is a copy, so a caller can remove entries while walking through it.
  std::vector<std::pair<int64_t, int64_t>> order;
  for (const auto& [id, e] : entries_) order.emplace_back(e.due_ms, id);
  std::sort(order.begin(), order.end());
  std::vector<int64_t> out;
  for (const auto& p : order) out.push_back(p.second);
  return out;
}

}  // namespace simd
