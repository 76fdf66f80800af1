// The parts of received messages as a real network delivers them: each with the
// sender's reference, total and sequence, stored through the library's multi-part
// functions so that parts of different senders or references never mix and parts that
// arrive out of order or twice join correctly.
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "nuv_wms_db.h"
#include "tools/common/field.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/reserve.h"
#include "tools/simd/services/received_kinds.h"
#include "tools/simd/services/sms_store.h"

namespace simd {
namespace {

using nuvtools::put_field;

// The first column of the first row of `sql`, its placeholders bound to `values` in
// order, read from the sms.db under `root` (a locked file is waited for, as the
// library's lookups do). False when it cannot be read.
bool lookup_text(const std::string& root, const char* sql,
                 std::initializer_list<std::string> values, std::string& out, bool& found) {
  constexpr int kLookupWaitMs = 5000;
  const std::string path = root + nuvsim::kSmsDb;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  (void)sqlite3_busy_timeout(db, kLookupWaitMs);
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
  int index = 1;
  for (const std::string& v : values) {
    if (!ok) break;
    ok = sqlite3_bind_text(stmt, index++, v.c_str(), static_cast<int>(v.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
  }
  found = false;
  if (ok) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      found = true;
      const auto* text = sqlite3_column_text(stmt, 0);
      out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    } else {
      ok = rc == SQLITE_DONE;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

}  // namespace

bool SmsStore::received_part_stored(const RadioPart& p) {
  static constexpr char kSql[] =
      "SELECT Id FROM sms WHERE Mem_Store = 3 AND Cc_Total = 1 AND Number = ? AND Year = ? AND "
      "Month = ? AND Day = ? AND Hour = ? AND Minute = ? AND Second = ? AND Content = ? LIMIT 1";
  std::string id;
  bool found = false;
  return lookup_text(settings_.root, kSql,
                     {p.sender, p.time.year, p.time.month, p.time.day, p.time.hour, p.time.minute,
                      p.time.second, units_to_hex(p.units)},
                     id, found) &&
         found;
}

StoreResult SmsStore::store_received_part(const RadioPart& p, bool alone) {
  StoreResult result;
  if (reserve::store_full()) {
    result.code = 2;
    result.no_room = true;
    return result;
  }
  SmsRecord r{};
  r.mem_store = nuvsim::kStoreNv;
  r.tag = nuvsim::kTagUnread;
  r.new_msg = 1;
  put_field(r.number, p.sender);
  r.dcs = dcs_of(p);
  r.msg_ref = p.msg_ref;
  put_time(r, p.time);
  std::string hex = units_to_hex(p.units);
  put_field(r.content, hex);
  if (alone) {
    int room = room_for_new(r.mem_store);
    if (room <= 0) {
      result.code = room < 0 ? 1 : 2;
      return result;
    }
    r.cc_total = 1;
    r.cc_seq = 1;
    r.index[0] = next_index_++;
    result.code = nuv_wms_db_write_sms_data(&r);
    if (result.code == 1) result.no_room = reserve::write_failed();
    if (result.code == 0) {
      counter_.added(r.mem_store);
      result.parts = 1;
    }
    return result;
  }
  r.cc_ref = p.ref;
  r.cc_total = static_cast<uint16_t>(p.total);
  r.cc_seq = static_cast<uint16_t>(p.seq);
  r.index[p.seq - 1] = next_index_++;
  result.ref = p.ref;
  int32_t row = nuv_wms_db_find_concat_sms(&r);
  if (row >= 0) {
    // The row may be an earlier message that used the same reference: it is this
    // message's row only when the part's place is free or holds this very text.
    std::string held;
    bool found = false;
    // The column's name comes from the part's number, 1 to 5, checked before.
    const std::string sql = "SELECT Content" + std::to_string(p.seq) + " FROM sms WHERE Id = ?";
    if (!lookup_text(settings_.root, sql.c_str(), {std::to_string(row)}, held, found)) {
      result.code = 1;
      return result;
    }
    if (found && !held.empty() && held != hex) row = -1;
    // Stored already (read again after a restart): the row stays as it is, read or not.
    if (found && held == hex) {
      result.parts = 1;
      return result;
    }
  }
  int rc;
  if (row < 0) {
    int room = room_for_new(r.mem_store);
    if (room <= 0) {
      result.code = room < 0 ? 1 : 2;
      return result;
    }
    rc = nuv_wms_db_write_concat_sms(&r);
    if (rc == 0) counter_.added(r.mem_store);
  } else {
    r.id = row;
    rc = nuv_wms_db_update_concat_sms(&r);
  }
  if (rc == 1) result.no_room = reserve::write_failed();
  result.code = rc;
  result.parts = rc == 0 ? 1 : 0;
  return result;
}

}  // namespace simd
