// The Vorn client's views of the message store: the whole store with UTF-8 text, one
// message by id, the new-message marks, the counts and the bulk delete.
#include <sqlite3.h>

#include <cstring>

#include "common/alloc.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/paths.h"
#include "db/engine.h"
#include "db/sms_db.h"
#include "db/sms_rows.h"
#include "nuv_wms_db.h"
#include "text/text_codec.h"

namespace db = nuv::db;
using nuv::log_err;

namespace {

// sms.db as seen by the readers whose lines carry their own name as the tag.
constexpr const char kAllMsg[] = "nuv_wms_db_get_all_msg_for_vorn";
constexpr const char kById[] = "nuv_wms_db_get_sms_data_by_id";
constexpr const char kDeviceCount[] = "nuv_wms_db_get_device_sms_count";
constexpr const char kSmsCount[] = "nuv_wms_db_get_sms_count";
constexpr const char kDeleteAll[] = "nuv_wms_db_delete_all_sms_for_vorn";
const db::DbFile kAllMsgDb{db::kSqliteLayer, nuv::paths::kSmsDb, kAllMsg};
const db::DbFile kByIdDb{db::kSqliteLayer, nuv::paths::kSmsDb, kById};
const db::DbFile kDeviceCountDb{db::kSqliteLayer, nuv::paths::kSmsDb, kDeviceCount};

// The scratch buffer of the UTF-8 form: 1000 UCS-2 units (2000 bytes), room for the
// longest joined text; longer stored texts are converted up to that room.
constexpr size_t kScratchUnits = 1000;
constexpr uint32_t kScratchDigits = kScratchUnits * 4;

// Attempts of nuv_wms_db_get_sms_count() at its preparation and at its step while the
// database is locked, one second apart.
constexpr int kCountAttempts = 3;

// The UTF-8 form of a stored hexadecimal UCS-2 text into the cleared content field (only
// the units converted for this row are read from the scratch buffer):
// whole characters, at most NUV_SMS_CONTENT_SIZE bytes, a surrogate pair joined into its
// one character. A NULL or empty text gives an empty field. False when the conversion
// had no memory for its work buffer (the field is then empty, not the message's text).
bool utf8_content(const char* hex, uint16_t* scratch, char (&content)[NUV_SMS_CONTENT_SIZE]) noexcept {
  std::memset(content, 0, sizeof content);
  if (hex == nullptr) return true;
  const uint32_t digits = static_cast<uint32_t>(::strnlen(hex, kScratchDigits));
  if (digits == 0) return true;
  uint32_t units = 0;
  if (nuv::text::change_string_to_ucs2(hex, digits, scratch, &units) != 1) return false;
  if (units == 0) return true;
  (void)nuv::text::ucs2_to_utf8(scratch, static_cast<int32_t>(units), content,
                                static_cast<int32_t>(sizeof content));
  return true;
}

}  // namespace

extern "C" {

uint16_t nuv_wms_db_get_all_msg_for_vorn(SmsRecord* aRecord) noexcept {
  if (aRecord == nullptr) {
    log_err("I:%s:input param invalid \n", kAllMsg);
    return 0;
  }
  nuv::Buffer<uint16_t> scratch(kScratchUnits);
  if (!scratch) {
    log_err("I:%s:malloc  psmsData failed \n", kAllMsg);
    return 0;
  }
  // The query is constant: no statement buffer.
  uint32_t count = 0;
  bool converted = true;
  (void)db::query(kAllMsgDb, NUV_SMS_MESSAGE_COLUMNS " ORDER BY Id", {}, [&](const db::Row& row) {
    SmsRecord& r = aRecord[count];
    db::sms::read_message_columns(row, r);
    converted = utf8_content(row.text(db::sms::kMessageContentColumn), scratch.get(), r.content);
    return converted && ++count < NUV_VORN_MSG_MAX;
  });
  // A text that could not be converted is a failure of the list, not an empty message.
  if (!converted) return 0;
  return static_cast<uint16_t>(count);
}

int nuv_wms_db_get_sms_data_by_id(int32_t iId, SmsRecord* pRecord) noexcept {
  log_err("I:%s:get id=%d \n", kById, iId);
  if (pRecord == nullptr) {
    log_err("I:%s:input param invalid \n", kById);
    return NUV_DB_NOT_DONE;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 0;
  if (db::query(kByIdDb, NUV_SMS_MESSAGE_COLUMNS " WHERE Id = ?", {iId}, [&](const db::Row& row) {
        db::sms::read_message_columns(row, *pRecord);
        row.get_text(db::sms::kMessageContentColumn, pRecord->content);  // cut to 799 characters
        return true;
      }) != db::ReadStatus::kOk) {
    return NUV_DB_NOT_DONE;
  }
  return NUV_DB_DONE;
}

int nuv_wms_db_vorn_get_new_msg_id(int32_t* aId) noexcept {
  log_err("I:nuv_wms_db:nuv_wms_db_vorn_get_new_msg_id \n");
  if (aId == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 1;
  int entry = 0;
  if (db::query(db::kSmsDb, "SELECT Id FROM sms WHERE New_Msg = 1 ORDER BY Id", {},
                [&](const db::Row& row) {
                  row.get_int(0, aId[entry]);
                  ++entry;
                  if (entry == NUV_VORN_NEW_MSG_IDS) return false;  // the tenth ends the list
                  log_err("I:new msg id = %d\n", aId[entry - 1]);
                  return true;
                }) != db::ReadStatus::kOk) {
    return NUV_DB_ERROR;
  }
  return NUV_DB_OK;
}

int nuv_wms_db_vorn_update_new_msg_flag(void) noexcept {
  log_err("I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag \n");
  nuv::paths::DevicePath path(nuv::paths::kSmsDb);
  sqlite3* conn = nullptr;
  if (db::open(db::kSqliteLayer, &conn, path.c_str(), db::OpenMode::kExisting) != 0) {
    log_err("I:nuv_wms_db:open db failure \n");
    return NUV_DB_ERROR;
  }
  log_err("I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag1 \n");
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) {
    (void)db::close(db::kSqliteLayer, conn);
    return 1;
  }
  constexpr const char kClear[] = "UPDATE sms SET New_Msg = 0 WHERE New_Msg = 1";
  // Run once, like a query: a busy database is not waited for, and then the marks stay
  // set and the answer is a failure.
  const bool done =
      db::read_rows(conn, db::kSmsDb.tag, kClear, {}, [](const db::Row&) { return true; }).complete;
  (void)db::close(db::kSqliteLayer, conn);
  log_err("I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag end\n");
  return done ? 0 : 1;
}

uint16_t nuv_wms_db_get_device_sms_count(void) noexcept {
  log_err("I:%s:get sms count begin number \n", kDeviceCount);
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, kDeviceCount)) return 0;
  uint16_t count = 0;
  if (db::query(kDeviceCountDb, "SELECT COUNT(*) FROM sms WHERE Mem_Store = 3", {},
                [&](const db::Row& row) {
                  row.get_int(0, count);
                  return true;
                }) != db::ReadStatus::kOk) {
    return 0;
  }
  log_err("I:%s:get sms count=%d \n", kDeviceCount, count);
  return count;
}

uint16_t nuv_wms_db_get_sms_count(void) noexcept {
  log_err("I:%s:get sms count begin number \n", kSmsCount);
  nuv::paths::DevicePath path(nuv::paths::kSmsDb);
  sqlite3* conn = nullptr;
  if (db::open(db::kSqliteLayer, &conn, path.c_str(), db::OpenMode::kExisting) != 0) {
    log_err("I:%s:open db failure \n", kSmsCount);
    return 0;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, kSmsCount)) {
    (void)db::close(db::kSqliteLayer, conn);
    return 0;
  }
  constexpr const char kCount[] = "SELECT COUNT(*) FROM sms WHERE Mem_Store = 3 OR Mem_Store = 2";
  log_err("I:%s:execl sql=%s \n", kSmsCount, kCount);
  // Unlike the other readers this one waits for a locked database, a bounded number of
  // attempts one second apart.
  sqlite3_stmt* stmt = nullptr;
  int rc = SQLITE_ERROR;
  for (int attempt = 1; attempt <= kCountAttempts; ++attempt) {
    rc = sqlite3_prepare_v2(conn, kCount, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) break;
    log_err("I:%s:sqlite3_prepare=%d \n", kSmsCount, rc);
    if (attempt < kCountAttempts) nuv::clock().sleep_for(std::chrono::seconds(1));
  }
  uint16_t count = 0;
  if (rc == SQLITE_OK && stmt != nullptr) {
    for (int attempt = 1; attempt <= kCountAttempts; ++attempt) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) break;
      log_err("I:%s:sqlite3_step=%d \n", kSmsCount, rc);
      if (attempt < kCountAttempts) {
        nuv::clock().sleep_for(std::chrono::seconds(1));
        sqlite3_reset(stmt);
      }
    }
    if (rc == SQLITE_ROW) {
      // NULL, or a count whose text could not be made, leaves 0.
      db::Row row(stmt);
      if (row.readable()) row.get_int(0, count);
    }
  }
  sqlite3_finalize(stmt);
  (void)db::close(db::kSqliteLayer, conn);
  log_err("I:%s:get sms count=%d \n", kSmsCount, count);
  return count;
}

int nuv_wms_db_delete_all_sms_for_vorn(void) noexcept {
  log_err("I:nuv_wms_db_delete_all_sms_for_vorn:delete sms data from database \n");
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, kDeleteAll)) return 0;
  if (db::open_exec_bound(db::kSmsDb, "DELETE FROM sms", {}) != 0) {
    log_err("I:%s:delete sms from db failed \n", kDeleteAll);
    return NUV_DB_NOT_DONE;
  }
  log_err("I:%s:delete sms from db success \n", kDeleteAll);
  return NUV_DB_DONE;
}

}  // extern "C"
