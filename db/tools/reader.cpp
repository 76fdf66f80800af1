#include "db/tools/reader.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "base/device_root.h"
#include "common/paths.h"

namespace nuv::db::reader {
namespace {

// A locked file is waited for this long by the lookups, as the library's own lookups do.
constexpr int kLookupWaitMs = 5000;

// The schema's names the reads use.
constexpr const char* kPartColumns[] = {"Content1", "Content2", "Content3", "Content4", "Content5"};

using Value = std::variant<int64_t, std::string>;

// Runs `sql` with `values` bound in order on a read-only connection to `path`; `row` gets
// each row. False when the file cannot be opened or the statement fails.
bool query(const std::string& path, const char* sql, std::initializer_list<Value> values, int wait_ms,
           const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  (void)sqlite3_busy_timeout(db, wait_ms);
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
  int index = 1;
  for (const Value& v : values) {
    if (!ok) break;
    if (const auto* n = std::get_if<int64_t>(&v)) {
      ok = sqlite3_bind_int64(stmt, index++, *n) == SQLITE_OK;
    } else {
      const std::string& s = std::get<std::string>(v);
      ok = sqlite3_bind_text(stmt, index++, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
    }
  }
  if (ok) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    ok = rc == SQLITE_DONE;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

std::string sms_db() { return std::string(nuv::base::device_root()) + nuv::paths::kSmsDb; }
std::string pbm_db() { return std::string(nuv::base::device_root()) + nuv::paths::kPbmDb; }

std::string text_of(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

int64_t count_sms(int32_t store, int32_t tag, int wait_ms) {
  int64_t n = -1;
  auto take = [&n](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); };
  bool ok = tag >= 0 ? query(sms_db(), "SELECT COUNT(*) FROM sms WHERE Mem_Store = ? AND Tag = ?",
                             {int64_t{store}, int64_t{tag}}, wait_ms, take)
                     : query(sms_db(), "SELECT COUNT(*) FROM sms WHERE Mem_Store = ?", {int64_t{store}},
                             wait_ms, take);
  return ok ? n : -1;
}

bool sms_ids(int32_t store, int32_t tag, std::vector<int32_t>& out) {
  // -1 binds as "any" through the OR: one statement for the four cases.
  return query(sms_db(),
               "SELECT Id FROM sms WHERE (? < 0 OR Mem_Store = ?) AND (? < 0 OR Tag = ?) ORDER BY Id",
               {int64_t{store}, int64_t{store}, int64_t{tag}, int64_t{tag}}, kLookupWaitMs,
               [&out](sqlite3_stmt* s) { out.push_back(sqlite3_column_int(s, 0)); });
}

bool sms_part_text(int32_t id, int seq, std::string& text, bool& found) {
  found = false;
  text.clear();
  if (seq < 1 || seq > 5) return false;
  // The column's name comes from the table above, never from the caller.
  const std::string sql = std::string("SELECT ") + kPartColumns[seq - 1] + " FROM sms WHERE Id = ?";
  return query(sms_db(), sql.c_str(), {int64_t{id}}, kLookupWaitMs, [&](sqlite3_stmt* s) {
    found = true;
    text = text_of(s, 0);
  });
}

bool single_sms_stored(const SingleSms& m, bool& found) {
  found = false;
  return query(sms_db(),
               "SELECT Id FROM sms WHERE Mem_Store = ? AND Cc_Total = 1 AND Number = ? AND Year = ? AND "
               "Month = ? AND Day = ? AND Hour = ? AND Minute = ? AND Second = ? AND Content = ? LIMIT 1",
               {int64_t{m.store}, m.number, m.year, m.month, m.day, m.hour, m.minute, m.second, m.content},
               kLookupWaitMs, [&found](sqlite3_stmt*) { found = true; });
}

bool pbm_slots(int32_t store, std::vector<int32_t>& out) {
  return query(pbm_db(), "SELECT simIndex FROM pbm WHERE Mem_Store = ?", {int64_t{store}}, kLookupWaitMs,
               [&out](sqlite3_stmt* s) { out.push_back(sqlite3_column_int(s, 0)); });
}

}  // namespace nuv::db::reader
