// Multi-part messages: the row a part belongs to, its creation from the first part, the
// storing of later parts, the join of the parts' texts, and the location indexes.
#include <cstdio>
#include <cstring>

#include "common/alloc.h"
#include "common/log.h"
#include "db/engine.h"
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

// The join of the parts of row iId (the exported function's work). `complete`, when
// given, tells whether the read ran to its end: a busy database or a read error give no
// rows, which is not the same as a row without parts. The update's own join (the one that
// passes `complete`) waits for a locked file, as the lookups of a writer do.
int join_parts(char* zOut, int32_t iId, bool* complete) noexcept {
  log_err("I:nuv_wms_db:make concat content id=%d \n", iId);
  if (zOut == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return 1;
  }
  db::StatementBuffer sql;
  if (!sql) {
    log_err("I:nuv_wms_db:malloc failed \n");
    return 1;
  }
  constexpr size_t kRoom = NUV_SMS_JOINED_SIZE - 1;
  db::ReadOptions options = complete != nullptr ? db::lookup_options() : db::ReadOptions{};
  options.complete = complete;
  size_t joined = 0;
  bool cut = false;
  if (db::query(db::kSmsDb,
                "SELECT Content1, Content2, Content3, Content4, Content5 FROM sms WHERE Id = ?",
                {iId},
                [&](const db::Row& row) {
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
                }, options) != db::ReadStatus::kOk) {
    return 1;
  }
  if (cut) log_err("I:nuv_wms_db:concat content cut to len=%d \n", static_cast<int>(joined));
  log_err("I:nuv_wms_db:make concat sms content len=%d \n", static_cast<int>(joined));
  return 0;
}

}  // namespace

extern "C" {

int32_t nuv_wms_db_find_concat_sms(const SmsRecord* pPart) noexcept {
  if (pPart == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return -1;
  }
  db::StatementBuffer sql;
  if (!sql) {
    log_err("I:nuv_wms_db:malloc failed \n");
    return -1;
  }
  const SmsRecord& p = *pPart;
  const db::sms::FieldText number(p.number);
  constexpr const char kMatch[] =
      "SELECT Id FROM sms WHERE Number = ? AND Cc_Ref = ? AND Cc_Total = ? AND Mem_Store = ? "
      "AND ";
  // The codes 1 and 3 are one group; any other code is matched exactly.
  const bool grouped = p.tag == 1 || p.tag == 3;
  if (!(grouped ? sql.compose("%s(Tag = 1 OR Tag = 3) ORDER BY Id", kMatch)
                : sql.compose("%sTag = ? ORDER BY Id", kMatch))) {
    return -1;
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
  if (st != db::ReadStatus::kOk) return -1;
  log_err("I:nuv_wms_db:find concat msg id =%d \n", id);
  return id;
}

int nuv_wms_db_write_concat_sms(const SmsRecord* pPart) noexcept {
  log_err("I:nuv_wms_db:write concat sms to database \n");
  if (pPart == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return 1;
  }
  // A count that cannot be taken (0 or -1) lets the write go on.
  if (pPart->mem_store == 3 && nuv_wms_db_get_sms_num_by_mem_store(3) >= NUV_SMS_NV_CAPACITY) {
    log_err("I:nuv_wms_db:nv memory full!!! \n");
    return 2;
  }
  db::StatementBuffer sql;
  if (!sql) {
    log_err("I:nuv_wms_db:malloc failed \n");
    return 1;
  }
  const uint16_t seq = pPart->cc_seq;
  log_err("I:nuv_wms_db:ccNamePtr=%s \n", PartName("Content", seq).text);
  if (!db::sms::is_storable_part(seq)) {
    // No column holds this part: nothing is stored.
    log_err("I:nuv_wms_db:write sms to db failed \n");
    return 1;
  }
  return db::sms::insert_message(sql, *pPart, seq);
}

int nuv_wms_db_make_concat_sms_content(char* zOut, int32_t iId) noexcept {
  return join_parts(zOut, iId, nullptr);
}

int nuv_wms_db_update_concat_sms(const SmsRecord* pPart) noexcept {
  log_err("I:nuv_wms_db:write concat sms to database \n");
  if (pPart == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return 1;
  }
  const SmsRecord& p = *pPart;
  db::StatementBuffer sql;
  if (!sql) {
    log_err("I:nuv_wms_db:malloc failed \n");
    return 1;
  }
  const uint16_t seq = p.cc_seq;
  log_err("I:nuv_wms_db:ccNamePtr=%s \n", PartName("Content", seq).text);
  log_err("I:nuv_wms_db:indexNamePtr=%s \n", PartName("Index", seq).text);

  // Statement 1: the part's own text and index. A part without a column is not stored.
  bool part_stored = false;
  if (db::sms::is_storable_part(seq)) {
    const db::sms::FieldText content(p.content);
    part_stored = sql.compose("UPDATE sms SET %s = ?, %s = ? WHERE Id = ?",
                              db::sms::kContentColumns[seq - 1],
                              db::sms::kIndexColumns[seq - 1]) &&
                  db::open_exec_bound(db::kSmsDb, sql.c_str(),
                                      {content.c_str(), int32_t{p.index[seq - 1]}, p.id}) == 0;
  }
  int rc = part_stored ? 0 : 1;

  nuv::Buffer<char> joined(NUV_SMS_JOINED_SIZE);
  if (!joined) {
    log_err("I:nuv_wms_db:malloc failed \n");
    return 1;
  }
  // Statement 2: the refreshed status, mark and joined text. A part that was not stored
  // keeps the result a failure, whatever statement 2 answers.
  // Parts that could not be read leave the row's text and marks as they were: the row
  // is not refreshed, and the result says so.
  bool read_all = false;
  if (join_parts(joined.get(), p.id, &read_all) == 0 && read_all) {
    const int refreshed = db::open_exec_bound(
        db::kSmsDb, "UPDATE sms SET Tag = ?, New_Msg = ?, Content = ? WHERE Id = ?",
        {p.tag, int32_t{p.new_msg}, static_cast<const char*>(joined.get()), p.id});
    if (part_stored) rc = refreshed;
  } else {
    rc = 1;
  }
  if (rc != 0) {
    log_err("I:nuv_wms_db:update concat sms fail\n");
    return 1;
  }
  log_err("I:nuv_wms_db:update concat sms success \n");
  return 0;
}

int32_t nuv_wms_sms_get_sms_index_from_db(int32_t iId, int32_t* aIndex) noexcept {
  log_err("I:nuv_wms_db:get sms index, id=%d\n", iId);
  if (aIndex == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return 1;
  }
  db::StatementBuffer sql;
  if (!sql) {
    log_err("I:nuv_wms_db:malloc failed \n");
    return -1;
  }
  if (db::query(db::kSmsDb, "SELECT Index1, Index2, Index3, Index4, Index5 FROM sms WHERE Id = ?",
                {iId},
                [&](const db::Row& row) {
                  for (int k = 0; k < db::sms::kMaxParts; ++k) {
                    row.get_int(k, aIndex[k]);
                    log_err("I:nuv_wms_db:get index=%d \n", aIndex[k]);
                  }
                  return true;
                }) != db::ReadStatus::kOk) {
    return 1;
  }
  return 0;
}

}  // extern "C"
