/*
 * Remembers in modem.db how far each message part got and which number each sent message reference
 * belongs to. open() has to come first for the file to be used; without it the methods work on the
 * maps parts_ and sent_ alone. The two tables use the maps differently: parts_ holds the states
 * the file did not take, while sent_ holds each number remembered in this run and is asked before
 * the file.
 */
#include "tools/simd/services/modem_state.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "tools/simd/plumbing/device_root.h"

namespace simd {
namespace {

constexpr const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS part (key TEXT PRIMARY KEY NOT NULL, state INTEGER NOT NULL, "
    "at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sent (ref INTEGER PRIMARY KEY NOT NULL, number TEXT NOT NULL, "
    "at INTEGER NOT NULL)";
// A stored part is remembered this long after it was stored.
constexpr int64_t kKeepSeconds = 30 * 24 * 3600;

}  // namespace

ModemState::~ModemState() {
  if (db_ != nullptr) sqlite3_close(db_);
}

bool ModemState::exec(const char* sql) {
  return db_ != nullptr && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ModemState::open(const std::string& dir, std::string& error) {
  // Only this step can make open() fail. Clearing old parts afterwards is best effort, and rows of
  // `sent` are not cleared by age.
  if (!open_state_db(dir, "modem.db", kCreate, db_, error)) return false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM part WHERE at < ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, now_s() - kKeepSeconds);
    (void)sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return true;
}

// Asks the file first and the map second; kUnknown means neither has the key.
ModemState::Part ModemState::part(const std::string& key) {
  if (db_ == nullptr) {
    auto it = parts_.find(key);
    return it == parts_.end() ? Part::kUnknown : it->second;
  }
  sqlite3_stmt* st = nullptr;
  Part state = Part::kUnknown;
  if (sqlite3_prepare_v2(db_, "SELECT state FROM part WHERE key = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    // The state is stored as its number, so the enumerators of Part must keep their values for
    // existing files to stay readable.
    if (sqlite3_step(st) == SQLITE_ROW) state = static_cast<Part>(sqlite3_column_int(st, 0));
  }
  sqlite3_finalize(st);
  if (state != Part::kUnknown) return state;
  auto it = parts_.find(key);
  return it == parts_.end() ? Part::kUnknown : it->second;
}

// Returns true only when the file took the state. Otherwise it lives in parts_ and is lost with
// the process. Setting a state again renews `at`, so the 30 days count from the last change.
bool ModemState::set_part(const std::string& key, Part state) {
  bool ok = false;
  if (db_ != nullptr) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO part (key, state, at) VALUES (?, ?, ?)",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, static_cast<int>(state));
      sqlite3_bind_int64(st, 3, now_s());
      ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
  }
  if (ok) {
    // The file has the state now, so an older copy in memory is dropped.
    parts_.erase(key);
  } else {
    parts_[key] = state;
  }
  return ok;
}

// A reference used again replaces the earlier number. A failed write is not reported; sent_to()
// still answers from memory during this run.
void ModemState::remember_sent(int msg_ref, const std::string& number) {
  sent_[msg_ref] = number;
  if (db_ == nullptr) return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO sent (ref, number, at) VALUES (?, ?, ?)", -1,
                         &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(st, 1, msg_ref);
    sqlite3_bind_text(st, 2, number.data(), static_cast<int>(number.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, now_s());
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
}

// The file is needed for references from before a restart. An unknown one gives an empty string.
std::string ModemState::sent_to(int msg_ref) {
  auto it = sent_.find(msg_ref);
  if (it != sent_.end()) return it->second;
  std::string number;
  if (db_ == nullptr) return number;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT number FROM sent WHERE ref = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(st, 1, msg_ref);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      // Copied before the statement is finalized, since SQLite's text pointer is not valid after
      // that.
      if (t != nullptr) number = reinterpret_cast<const char*>(t);
    }
  }
  sqlite3_finalize(st);
  return number;
}

}  // namespace simd
