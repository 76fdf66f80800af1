// Message queries: counts per store and status code, the memory store of a message, the
// status reports waiting to be fetched, and the messages of a status code.
#include <array>
#include <cstring>
#include <utility>

#include "common/log.h"
#include "db/engine.h"
#include "db/sms_db.h"
#include "db/sms_rows.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"

namespace db = nuv::db;
using nuv::log_err;

namespace {

// Room for the decimal text of a 64-bit row id and its zero.
constexpr size_t kIdTextSize = 24;

template <size_t... I>
constexpr std::array<db::Value, sizeof...(I)> value_array(std::index_sequence<I...>) noexcept {
  return {{((void)I, db::Value(int32_t{0}))...}};
}

// The ids of the status reports one call returned, kept as the stored decimal text so
// that the removal addresses exactly those rows, whatever their width.
struct ReturnedIds {
  char text[NUV_SMS_LIST_MAX][kIdTextSize];
  std::array<db::Value, NUV_SMS_LIST_MAX> values =
      value_array(std::make_index_sequence<NUV_SMS_LIST_MAX>());
  size_t count = 0;

  void add(const char* id) noexcept {
    if (id == nullptr || count == NUV_SMS_LIST_MAX) return;
    size_t n = ::strnlen(id, kIdTextSize - 1);
    std::memcpy(text[count], id, n);
    text[count][n] = '\0';
    values[count] = db::Value(static_cast<const char*>(text[count]));
    ++count;
  }
};

// Removes the returned reports. The outcome is not examined: a report that could not be
// removed is returned again by the next call.
void remove_reports(db::StatementBuffer& sql, const ReturnedIds& ids) noexcept {
  if (ids.count == 0) return;
  char* out = sql.data();
  std::memset(out, 0, db::StatementBuffer::kSize);
  constexpr char kHead[] = "DELETE FROM status_report WHERE Id IN (?";
  size_t n = sizeof kHead - 1;
  std::memcpy(out, kHead, n);
  for (size_t i = 1; i < ids.count; ++i) {
    out[n++] = ',';
    out[n++] = '?';
  }
  out[n++] = ')';
  (void)db::open_exec_bound(db::kSmsDb, sql.c_str(), db::Values(ids.values.data(), ids.count));
}

}  // namespace

extern "C" {

uint16_t nuv_wms_db_get_stored_sms_count(int32_t iMemStore) noexcept {
  int32_t count = 0;
  // No count (open failure, no memory) answers 0: never a number of messages that are
  // not there.
  if (db::sms::count_store(iMemStore, &count) != db::sms::Count::kOk) return 0;
  return static_cast<uint16_t>(count);
}

uint16_t nuv_wms_db_get_available_stored_sms_count(int32_t iMemStore) noexcept {
  const uint16_t count = nuv_wms_db_get_stored_sms_count(iMemStore);
  const uint16_t capacity = NUV_SMS_GetSmsMemStoreCapacity(iMemStore);
  if (capacity == 0) {
    log_err("I:nuv_wms_db_get_available_stored_sms_count:get sms max store capability failed \n");
    return 0;
  }
  log_err("I:nuv_wms_db_get_available_stored_sms_count:get sms max store capability successful \n");
  // A store holding more than its capacity has no room (not a wrapped difference).
  const uint16_t room = count >= capacity ? 0 : static_cast<uint16_t>(capacity - count);
  log_err("I:nuv_wms_db_get_available_stored_sms_count:get sms availabe count =%d \n", room);
  return room;
}

int32_t nuv_wms_db_get_sms_num(int32_t iMemStore, int32_t iTag) noexcept {
  log_err("I:nuv_wms_db:get sms num \n");
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 0;
  int32_t count = 0;
  if (db::query(db::kSmsDb, "SELECT COUNT(*) FROM sms WHERE Mem_Store = ? AND Tag = ?",
                {iMemStore, iTag},
                [&](const db::Row& row) {
                  row.get_int(0, count);
                  return true;
                }) != db::ReadStatus::kOk) {
    return 0;
  }
  log_err("I:nuv_wms_db:get sms num=%d \n", count);
  return count;
}

int32_t nuv_wms_db_get_mem_store_by_id(int32_t iId) noexcept {
  log_err("I:nuv_wms_db:get sms mem store \n");
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return -1;
  int32_t store = 0;
  if (db::query(db::kSmsDb, "SELECT Mem_Store FROM sms WHERE Id = ?", {iId},
                [&](const db::Row& row) {
                  row.get_int(0, store);
                  return true;
                }) != db::ReadStatus::kOk) {
    return 0;
  }
  log_err("I:nuv_wms_db:mem store=%d \n", store);
  return store;
}

uint8_t nuv_wms_db_get_sms_sr(SmsStatusReport* aReport) noexcept {
  log_err("I:nuv_wms_db:get status report \n");
  if (aReport == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return 0;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 0;  // nothing read, nothing removed
  ReturnedIds ids;
  size_t count = 0;
  if (db::query(db::kSmsDb,
                "SELECT Id, Number, Year, Month, Day, Hour, Minute, Second, TimeZone "
                "FROM status_report ORDER BY Id",
                {},
                [&](const db::Row& row) {
                  SmsStatusReport& r = aReport[count];
                  row.get_int(0, r.id);
                  row.get_text(1, r.number);
                  row.get_text(2, r.year);
                  row.get_text(3, r.month);
                  row.get_text(4, r.day);
                  row.get_text(5, r.hour);
                  row.get_text(6, r.minute);
                  row.get_text(7, r.second);
                  row.get_text(8, r.time_zone);
                  ids.add(row.text(0));
                  return ++count < NUV_SMS_LIST_MAX;
                }) != db::ReadStatus::kOk) {
    return 0;
  }
  remove_reports(sql, ids);
  log_err("I:nuv_wms_db:get status report=%d \n", static_cast<int>(count));
  return static_cast<uint8_t>(count);
}

uint8_t nuv_wms_db_get_sms_data(int32_t iTag, SmsDataRecord* aData) noexcept {
  log_err("I:nuv_wms_db:get tag=%d \n", iTag);
  if (aData == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return 0;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 0;  // buffer untouched
  // The codes 1 and 3 are one group; any other code is compared for equality.
  const bool grouped = iTag == 1 || iTag == 3;
  const bool composed = grouped ? sql.compose("%s WHERE (Tag = 1 OR Tag = 3) ORDER BY Id",
                                              NUV_SMS_MESSAGE_COLUMNS)
                                : sql.compose("%s WHERE Tag = ? ORDER BY Id", NUV_SMS_MESSAGE_COLUMNS);
  if (!composed) return 0;
  size_t count = 0;
  auto fill = [&](const db::Row& row) {
    SmsDataRecord& r = aData[count];
    db::sms::read_message_columns(row, r);
    row.get_text(db::sms::kMessageContentColumn, r.content);
    return ++count < NUV_SMS_LIST_MAX;
  };
  const db::ReadStatus st = grouped ? db::query(db::kSmsDb, sql.c_str(), {}, fill)
                                    : db::query(db::kSmsDb, sql.c_str(), {iTag}, fill);
  if (st != db::ReadStatus::kOk) return 0;
  log_err("I:nuv_wms_db:get sms data count=%d \n", static_cast<int>(count));
  return static_cast<uint8_t>(count);
}

uint8_t NUV_SMS_GetSmsData(int32_t iTag, SmsDataRecord* aData) noexcept {
  return nuv_wms_db_get_sms_data(iTag, aData);
}

uint8_t NUV_SMS_GetStatusReport(SmsStatusReport* aReport) noexcept {
  return nuv_wms_db_get_sms_sr(aReport);
}

}  // extern "C"
