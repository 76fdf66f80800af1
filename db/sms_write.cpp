// Message writes: the NV count, the message and status-report inserts, the deletes and
// the tag update.
#include <cstdio>

#include "common/log.h"
#include "db/engine.h"
#include "db/sms_db.h"
#include "db/sms_rows.h"
#include "nuv_wms_db.h"

namespace db = nuv::db;
using nuv::log_err;

namespace nuv::db::sms {

// Writes, deletes and retags rows of the sms and status_report tables, with the values bound to
// the statement rather than written into its text. Deletes, the tag update and the status-report
// insert share one helper that runs a constant statement and logs the outcome. A message insert
// takes its own route, since its statement may gain a column for one part of a multi-part message.
// Before a message goes to store 3, the row count of that store is compared with its capacity; the
// same count also serves an exported function.
int insert_message(StatementBuffer* sql, const SmsRecord& r, int part) noexcept {
  // The width of each copy is deduced from its field. The values below hold pointers into these
  // copies, so the copies must stay in scope until the statement has run.
  const FieldText number(r.number);
  const FieldText year(r.year);
  const FieldText month(r.month);
  const FieldText day(r.day);
  const FieldText hour(r.hour);
  const FieldText minute(r.minute);
  const FieldText second(r.second);
  const FieldText zone(r.time_zone);
  const FieldText content(r.content);
// Both lists stop before their closing parenthesis so that a part's column and placeholder can be
// appended. They are macros because only literals can be joined into kPlain at compile time.
// Columns, placeholders and the values array must keep the same order.
#define NUV_SMS_INSERT_COLUMNS                                                          \
  "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, "    \
  "Msg_Ref, Year, Month, Day, Hour, Minute, Second, TimeZone, Content, Index1, Index2, " \
  "Index3, Index4, Index5"
#define NUV_SMS_INSERT_VALUES \
  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?"
  constexpr const char kColumns[] = NUV_SMS_INSERT_COLUMNS;
  constexpr const char kValues[] = NUV_SMS_INSERT_VALUES;
  // Without a part the statement is constant.
  constexpr const char kPlain[] = NUV_SMS_INSERT_COLUMNS ") " NUV_SMS_INSERT_VALUES ")";
#undef NUV_SMS_INSERT_COLUMNS
#undef NUV_SMS_INSERT_VALUES
  // The part's own column, when there is one, comes last and takes the content again.
  const bool with_part = is_storable_part(static_cast<uint32_t>(part));
  // This stays in use for any part outside 1 to 5. A negative part becomes a huge unsigned number
  // in the test above, so it is outside too.
  const char* statement = kPlain;
  bool composed = true;
  if (with_part) {
    // For part 3 the column list ends in "Index5, Content3)" and the placeholders grow from 22 to
    // 23. A null buffer or a failed composition makes the whole write fail, rather than storing
    // the message without its part column.
    composed = sql != nullptr &&
               sql->compose("%s, %s) %s, ?)", kColumns, kContentColumns[part - 1], kValues);
    statement = composed ? sql->c_str() : nullptr;
  }
  // The braces make the compiler reject a field type that could lose value in int32_t.
  const Value values[] = {r.mem_store, r.tag, int32_t{r.new_msg}, number.c_str(),
                          int32_t{r.cc_ref}, int32_t{r.cc_total}, int32_t{r.cc_seq}, r.dcs,
                          int32_t{r.msg_ref}, year.c_str(), month.c_str(), day.c_str(),
                          hour.c_str(), minute.c_str(), second.c_str(), zone.c_str(),
                          content.c_str(), int32_t{r.index[0]}, int32_t{r.index[1]},
                          int32_t{r.index[2]}, int32_t{r.index[3]}, int32_t{r.index[4]},
                          content.c_str()};
  // The array always holds 23 values; the plain statement leaves off the last, the repeated
  // content, so that values and placeholders match.
  const size_t n = with_part ? 23 : 22;
  // composed is tested first because statement is null when it is false.
  if (!composed || open_exec_bound(kSmsDb, statement, Values(values, n)) != 0) {
    log_err("I:nuv_wms_db:write sms to db failed \n");
    return NUV_DB_ERROR;
  }
  log_err("I:nuv_wms_db:write sms to db success \n");
  return NUV_DB_OK;
}

// The result is written to *count only on kOk, so callers set their own starting value.
Count count_store(int32_t mem_store, int32_t* count, bool take_buffer) noexcept {
  log_err("I:nuv_wms_db:get sms count \n");
  // The exported count answers for its statement buffer; the statement is constant, so
  // the library's own counts take none.
  if (take_buffer) {
    // Only the success of this allocation matters; the buffer goes out of scope before the query
    // runs.
    StatementBuffer sql;
    if (!nuv::allocated(sql, "nuv_wms_db")) return Count::kNoMemory;
  }
  int32_t n = 0;
  ReadStatus st = query(kSmsDb, "SELECT COUNT(*) FROM sms WHERE Mem_Store = ?", {mem_store},
                        [&](const Row& row) {
                          row.get_int(0, n);
                          return true;
                        });
  // Every read status other than kOk is reported under this one name.
  if (st != ReadStatus::kOk) return Count::kOpenFailed;
  log_err("I:nuv_wms_db:get sms count=%d \n", n);
  *count = n;
  return Count::kOk;
}

}  // namespace nuv::db::sms

namespace {

// The write pattern of the deletes and the tag update: one constant statement with
// bound values, its outcome logged with the function's lines.
int write_sms(const char* sql_text, std::initializer_list<db::Value> values,
              const char* success_line, const char* failed_line) noexcept {
  db::StatementBuffer sql;
  // This return comes before the statement is run, and neither outcome line is logged.
  if (!nuv::allocated(sql, "nuv_wms_db")) return 1;
  // In SQLite a DELETE or UPDATE that matches no row is not an error, so success does not show
  // that a row was changed.
  if (db::open_exec_bound(db::kSmsDb, sql_text, values) != 0) {
    log_err("%s", failed_line);
    return NUV_DB_ERROR;
  }
  log_err("%s", success_line);
  return NUV_DB_OK;
}

int delete_sms(const char* sql_text, std::initializer_list<db::Value> values) noexcept {
  log_err("I:nuv_wms_db:delete sms data from database \n");
  return write_sms(sql_text, values, "I:nuv_wms_db:delete sms from db success \n",
                   "I:nuv_wms_db:delete sms from db failed \n");
}

}  // namespace

extern "C" {

// A failed read looks like an empty store, 0, while a failed allocation has its own code. With no
// default label, a compiler can warn when a new outcome is not handled.
int32_t nuv_wms_db_get_sms_num_by_mem_store(int32_t iMemStore) noexcept {
  int32_t count = 0;
  switch (db::sms::count_store(iMemStore, &count)) {
    case db::sms::Count::kOk:
      return count;
    case db::sms::Count::kOpenFailed:
      return 0;
    case db::sms::Count::kNoMemory:
      break;
  }
  return NUV_DB_NO_MEMORY;
}

int nuv_wms_db_write_sms_data(const SmsRecord* pRecord) noexcept {
  log_err("I:nuv_wms_db:write sms data to database \n");
  if (pRecord == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  // A count that cannot be taken (the database does not open) lets the write go on.
  int32_t nv = 0;
  // The order of the tests matters: other stores are never counted, and nv is compared only once
  // it has been filled. A count equal to the capacity is already full; one below it still admits
  // this message.
  if (pRecord->mem_store == 3 &&
      db::sms::count_store(3, &nv, /*take_buffer=*/false) == db::sms::Count::kOk &&
      nv >= NUV_SMS_NV_CAPACITY) {
    log_err("I:nuv_wms_db:nv memory full!!! \n");
    return NUV_DB_NV_FULL;
  }
  // The insert is constant: no statement buffer.
  return db::sms::insert_message(nullptr, *pRecord, 0);
}

int nuv_wms_db_write_status_report_data(const SmsStatusReport* pReport) noexcept {
  log_err("I:nuv_wms_db:write sr data to database \n");
  if (pReport == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  const SmsStatusReport& r = *pReport;
  const db::sms::FieldText number(r.number);
  const db::sms::FieldText year(r.year);
  const db::sms::FieldText month(r.month);
  const db::sms::FieldText day(r.day);
  const db::sms::FieldText hour(r.hour);
  const db::sms::FieldText minute(r.minute);
  const db::sms::FieldText second(r.second);
  const db::sms::FieldText zone(r.time_zone);
  // Id is not among the columns: SQLite assigns it, and the id in the caller's record is not
  // stored.
  return write_sms(
      "INSERT INTO status_report (Number, Year, Month, Day, Hour, Minute, Second, TimeZone) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {number.c_str(), year.c_str(), month.c_str(), day.c_str(), hour.c_str(), minute.c_str(),
       second.c_str(), zone.c_str()},
      "I:nuv_wms_db:write sr to db success \n", "I:nuv_wms_db:write sr to db failed \n");
}

// Id is the primary key, so at most one row goes.
int nuv_wms_db_delete_sms_data(int32_t iId) noexcept {
  return delete_sms("DELETE FROM sms WHERE Id = ?", {iId});
}

int nuv_wms_db_delete_by_mem_store(int32_t iMemStore) noexcept {
  return delete_sms("DELETE FROM sms WHERE Mem_Store = ?", {iMemStore});
}

// The tag is matched exactly: tag 1 leaves the rows of tag 3, although nuv_wms_db_get_sms_data
// reads the two as one group.
int nuv_wms_db_delete_by_mem_store_and_tag(int32_t iMemStore, int32_t iTag) noexcept {
  return delete_sms("DELETE FROM sms WHERE Mem_Store = ? AND Tag = ?", {iMemStore, iTag});
}

int nuv_wms_db_delete_by_tag(int32_t iTag) noexcept {
  return delete_sms("DELETE FROM sms WHERE Tag = ?", {iTag});
}

int nuv_wms_db_update_sms_tag(int32_t iId, int32_t iTag) noexcept {
  log_err("I:nuv_wms_db:update sms tag \n");
  // The values follow the placeholders, not the parameters: id 7 with tag 3 binds 3 first, then 7.
  return write_sms("UPDATE sms SET Tag = ? WHERE Id = ?", {iTag, iId},
                   "I:nuv_wms_db:update sms tag success \n",
                   "I:nuv_wms_db:update sms tag failed \n");
}

}  // extern "C"
