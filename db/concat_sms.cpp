// Multi-part messages: the row a part belongs to, its creation from the first part, the
// storing of later parts, the join of the parts' texts, and the location indexes.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "common/alloc.h"
#include "common/log.h"
#include "common/paths.h"
#include "db/engine.h"
#include "db/sms_db.h"
#include "db/sms_rows.h"
#include "nuv_wms_db.h"

namespace db = nuv::db;
using nuv::log_err;

namespace {

// The name a part's sequence number designates, for the log ("Content6" for a part that
// has no column); it never enters a statement.
struct PartName {
  char text[16];
  PartName(const char* stem, uint16_t seq) noexcept {
    std::snprintf(text, sizeof text, "%s%u", stem, static_cast<unsigned>(seq));
  }
};

// How long the update's commit waits for the readers that hold the file.
constexpr int kCommitWaitMs = 1000;

constexpr const char kJoinSql[] =
    "SELECT Content1, Content2, Content3, Content4, Content5 FROM sms WHERE Id = ?";

// The join of the parts of row iId (the exported function's work). It reads through
// `conn` when one is given (the update's transaction), else it opens the file as every
// read does. `complete`, when given, tells whether the read ran to its end: a busy
// database or a read error give no rows, which is not the same as a row without parts.
int join_parts(char* zOut, int32_t iId, sqlite3* conn, bool* complete) noexcept {
  log_err("I:nuv_wms_db:make concat content id=%d \n", iId);
  if (zOut == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 1;
  constexpr size_t kRoom = NUV_SMS_JOINED_SIZE - 1;
  size_t joined = 0;
  bool cut = false;
  auto join_row = [&](const db::Row& row) {
    joined = 0;  // a second row with the id (none in sms) starts anew
    for (int k = 0; k < db::sms::kMaxParts; ++k) {
      const char* part = row.text(k);
      if (part == nullptr) continue;
      // The join stops at 3199 characters; the rest of the parts is dropped.
      size_t len = ::strnlen(part, kRoom - joined);
      if (part[len] != '\0') cut = true;
      std::memcpy(zOut + joined, part, len);
      joined += len;
      zOut[joined] = '\0';
      log_err("I:nuv_wms_db:content len=%d \n", static_cast<int>(len));
    }
    return true;
  };
  if (conn != nullptr) {
    // The update's own transaction, which must see the part it has just stored.
    const bool all = db::read_rows(conn, db::kSmsDb.tag, kJoinSql, {iId}, join_row).complete;
    if (complete != nullptr) *complete = all;
  } else {
    db::ReadOptions options;
    options.complete = complete;
    if (db::query(db::kSmsDb, kJoinSql, {iId}, join_row, options) != db::ReadStatus::kOk) {
      return NUV_DB_ERROR;
    }
  }
  if (cut) log_err("I:nuv_wms_db:concat content cut to len=%d \n", static_cast<int>(joined));
  log_err("I:nuv_wms_db:make concat sms content len=%d \n", static_cast<int>(joined));
  return NUV_DB_OK;
}

// Stores a later part in one transaction on one connection: the part's text and index
// (statement 1), the join of the row's parts, and the row's status, mark and joined text
// (statement 2). A part is stored together with the joined text that holds it, or not at
// all: whatever fails, the row stays as it was before the call. (A connection that an
// execute function closed after a failure takes its transaction with it.) A part without
// a column stores nothing, yet the row is refreshed. Answers 0 when the part was stored
// and the row refreshed, else 1.
int store_part_and_join(const SmsRecord& p, db::StatementBuffer& sql, char* joined) noexcept {
  const db::Layer& layer = db::kSmsDb.layer;
  nuv::paths::DevicePath path(db::kSmsDb.device_path);
  sqlite3* conn = nullptr;
  if (db::open(layer, &conn, path.c_str(), db::OpenMode::kExisting) != 0) {
    log_err("I:nuv_wms_db:open db failure \n");
    return NUV_DB_ERROR;
  }
  // The write lock for the whole update, taken at once; a locked file is waited for by
  // the busy rule.
  if (db::exec_bound(layer, conn, "BEGIN IMMEDIATE", db::Values()) != 0) return NUV_DB_ERROR;
  const uint16_t seq = p.cc_seq;
  const bool storable = db::sms::is_storable_part(seq);
  if (storable) {
    const db::sms::FieldText content(p.content);
    if (!sql.compose("UPDATE sms SET %s = ?, %s = ? WHERE Id = ?",
                     db::sms::kContentColumns[seq - 1], db::sms::kIndexColumns[seq - 1])) {
      (void)db::close(layer, conn);
      return NUV_DB_ERROR;
    }
    const db::Value part[] = {content.c_str(), int32_t{p.index[seq - 1]}, p.id};
    if (db::exec_bound(layer, conn, sql.c_str(), db::Values(part)) != 0) return NUV_DB_ERROR;
  }
  // Parts that could not all be read leave the row as it was.
  bool read_all = false;
  if (join_parts(joined, p.id, conn, &read_all) != 0 || !read_all) {
    (void)db::close(layer, conn);
    return NUV_DB_ERROR;
  }
  const db::Value refresh[] = {p.tag, int32_t{p.new_msg}, static_cast<const char*>(joined), p.id};
  if (db::exec_bound(layer, conn, "UPDATE sms SET Tag = ?, New_Msg = ?, Content = ? WHERE Id = ?",
                     db::Values(refresh)) != 0) {
    return NUV_DB_ERROR;
  }
  // The commit needs the readers that hold the file now to finish (new ones are kept out
  // meanwhile); they are waited for, so that the busy rule's sleep, which would keep
  // every reader out for a second, is only the last resort.
  (void)sqlite3_busy_timeout(conn, kCommitWaitMs);
  if (db::exec_bound(layer, conn, "COMMIT", db::Values()) != 0) return NUV_DB_ERROR;
  (void)db::close(layer, conn);
  return storable ? 0 : 1;
}

}  // namespace

extern "C" {

int32_t nuv_wms_db_find_concat_sms(const SmsRecord* pPart) noexcept {
  if (pPart == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_NOT_FOUND;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return -1;
  const SmsRecord& p = *pPart;
  const db::sms::FieldText number(p.number);
  constexpr const char kMatch[] =
      "SELECT Id FROM sms WHERE Number = ? AND Cc_Ref = ? AND Cc_Total = ? AND Mem_Store = ? "
      "AND ";
  // The codes 1 and 3 are one group; any other code is matched exactly.
  const bool grouped = p.tag == 1 || p.tag == 3;
  if (!(grouped ? sql.compose("%s(Tag = 1 OR Tag = 3) ORDER BY Id", kMatch)
                : sql.compose("%sTag = ? ORDER BY Id", kMatch))) {
    return NUV_DB_NOT_FOUND;
  }
  int32_t id = -1;
  auto last_wins = [&](const db::Row& row) {
    row.get_int(0, id);
    return true;
  };
  // "No row" makes the caller write the part as a new message: wait for a locked file.
  const db::ReadOptions options = db::lookup_options();
  const db::ReadStatus st =
      grouped ? db::query(db::kSmsDb, sql.c_str(),
                          {number.c_str(), int32_t{p.cc_ref}, int32_t{p.cc_total}, p.mem_store},
                          last_wins, options)
              : db::query(db::kSmsDb, sql.c_str(),
                          {number.c_str(), int32_t{p.cc_ref}, int32_t{p.cc_total}, p.mem_store,
                           p.tag},
                          last_wins, options);
  if (st != db::ReadStatus::kOk) return NUV_DB_NOT_FOUND;
  log_err("I:nuv_wms_db:find concat msg id =%d \n", id);
  return id;
}

int nuv_wms_db_write_concat_sms(const SmsRecord* pPart) noexcept {
  log_err("I:nuv_wms_db:write concat sms to database \n");
  if (pPart == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  // A count that cannot be taken (0 or -1) lets the write go on.
  if (pPart->mem_store == 3 && nuv_wms_db_get_sms_num_by_mem_store(3) >= NUV_SMS_NV_CAPACITY) {
    log_err("I:nuv_wms_db:nv memory full!!! \n");
    return NUV_DB_NV_FULL;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 1;
  const uint16_t seq = pPart->cc_seq;
  log_err("I:nuv_wms_db:ccNamePtr=%s \n", PartName("Content", seq).text);
  if (!db::sms::is_storable_part(seq)) {
    // No column holds this part: nothing is stored.
    log_err("I:nuv_wms_db:write sms to db failed \n");
    return NUV_DB_ERROR;
  }
  return db::sms::insert_message(&sql, *pPart, seq);
}

int nuv_wms_db_make_concat_sms_content(char* zOut, int32_t iId) noexcept {
  return join_parts(zOut, iId, nullptr, nullptr);
}

int nuv_wms_db_update_concat_sms(const SmsRecord* pPart) noexcept {
  log_err("I:nuv_wms_db:write concat sms to database \n");
  if (pPart == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  const SmsRecord& p = *pPart;
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 1;
  const uint16_t seq = p.cc_seq;
  log_err("I:nuv_wms_db:ccNamePtr=%s \n", PartName("Content", seq).text);
  log_err("I:nuv_wms_db:indexNamePtr=%s \n", PartName("Index", seq).text);
  // Every buffer before anything is written.
  nuv::Buffer<char> joined(NUV_SMS_JOINED_SIZE);
  if (!nuv::allocated(joined, "nuv_wms_db")) return 1;
  if (store_part_and_join(p, sql, joined.get()) != 0) {
    log_err("I:nuv_wms_db:update concat sms fail\n");
    return NUV_DB_ERROR;
  }
  log_err("I:nuv_wms_db:update concat sms success \n");
  return NUV_DB_OK;
}

int32_t nuv_wms_sms_get_sms_index_from_db(int32_t iId, int32_t* aIndex) noexcept {
  log_err("I:nuv_wms_db:get sms index, id=%d\n", iId);
  if (aIndex == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return -1;
  if (db::query(db::kSmsDb, "SELECT Index1, Index2, Index3, Index4, Index5 FROM sms WHERE Id = ?",
                {iId},
                [&](const db::Row& row) {
                  for (int k = 0; k < db::sms::kMaxParts; ++k) {
                    row.get_int(k, aIndex[k]);
                    log_err("I:nuv_wms_db:get index=%d \n", aIndex[k]);
                  }
                  return true;
                }) != db::ReadStatus::kOk) {
    return NUV_DB_ERROR;
  }
  return NUV_DB_OK;
}

}  // extern "C"
