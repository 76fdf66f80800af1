// sms.db filled with rows of any shape in all four tables (overlong texts, NULLs,
// non-numeric and out-of-range integers, wrong column types), then every reader of it,
// each output between guard bytes and every text field checked for its terminating zero.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/names.h"
#include "common/paths.h"
#include "fuzz/support/fuzz_db.h"
#include "fuzz/support/records.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"

namespace {

// Loads the four tables with arbitrary rows and then calls the readers on them, through the
// database functions and through the client calls. One database handle is shared by all runs, and
// each run clears the tables first, so a result depends on its own input. A ready flag is added
// after the random rows, and the status reports are read at the end. Ids come mostly from the
// tables themselves, so that lookups get past the "no such row" case.
nuvfuzz::FuzzDb* g_db = nullptr;

// Returns the first column of the first row, so it serves for Ids as well as counts. A statement
// that fails or gives no row yields 0, and finalizing a null statement does nothing.
int64_t count_rows(const char* sql) {
  sqlite3_stmt* st = nullptr;
  int64_t n = 0;
  if (sqlite3_prepare_v2(g_db->handle(), sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    n = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return n;
}

// An Id that exists (most of the time) or any number.
int32_t some_id(nuvfuzz::FuzzInput& in, const char* table) {
  if (in.flag()) return in.integral<int32_t>();
  // An offset past the last row gives no row and therefore Id 0. A byte of 13 becomes offset 5,
  // which finds nothing in a table of three rows.
  std::string sql = std::string("SELECT Id FROM ") + table + " ORDER BY Id LIMIT 1 OFFSET " +
                    std::to_string(in.byte() % 8);
  return static_cast<int32_t>(count_rows(sql.c_str()));
}

// Makes a caller's record whose number and content may fill their arrays with no terminating zero,
// which the find and update functions have to cope with.
SmsRecord part_from(nuvfuzz::FuzzInput& in) {
  SmsRecord r;
  // Clears the fields not set below and the tails of short texts, so the same input always gives
  // the same record.
  std::memset(&r, 0, sizeof r);
  r.id = some_id(in, "sms");
  r.mem_store = in.byte() % 5;
  r.tag = in.byte() % 5;
  std::string number = in.text(sizeof r.number + 4);
  std::memcpy(r.number, number.data(), std::min(number.size(), sizeof r.number));  // maybe unterminated
  // Small ranges make matches with stored parts likelier and also give odd combinations, such as
  // part 6 of 2 or a total of 0.
  r.cc_ref = in.byte() % 4;
  r.cc_total = in.byte() % 7;
  r.cc_seq = in.byte() % 7;
  std::string content = nuvfuzz::any_text(in, sizeof r.content + 8);
  std::memcpy(r.content, content.data(), std::min(content.size(), sizeof r.content));
  return r;
}

// The readiness wait of the settings readers spends no time here.
nuv::testing::ManualClock g_clock;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuvfuzz::root();
  // The clock is replaced before any database function runs, so no wait uses real time.
  nuv::testing::set_clock(&g_clock);
  if (nuv_wms_db_create_all() != 0) nuvfuzz::finding("create_all");
  // Opened after the tables have been created, and kept for the life of the process.
  g_db = new nuvfuzz::FuzzDb(nuv::paths::kSmsDb);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Covers a runner that does not call the initializer itself.
  if (g_db == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  nuvfuzz::FuzzInput in(data, size);
  g_db->clear({"sms", "status_report", "wappush", "param"});
  g_db->fill("sms", 28, in, 12);
  g_db->fill("status_report", 9, in, 6);
  g_db->fill("wappush", 7, in, 8);
  g_db->fill("param", 4, in, 10);
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g_db->handle(),
                       "INSERT INTO param (Param_Name, Param_String_Value) VALUES (?, ?)", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, nuv::names::kSmsReadyFlag, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, nuv::names::kTrue, -1, SQLITE_STATIC);
    // Without this row the settings readers would be exercised in the not-ready state, so a failed
    // insert is reported instead of ignored.
    if (sqlite3_step(st) != SQLITE_DONE) nuvfuzz::finding("ready flag not stored");
    sqlite3_finalize(st);
  }

  int32_t store = in.byte() % 5;
  int32_t tag = in.byte() % 5;
  (void)nuv_wms_db_get_sms_num_by_mem_store(store);
  (void)nuv_wms_db_get_stored_sms_count(store);
  (void)nuv_wms_db_get_available_stored_sms_count(store);
  (void)nuv_wms_db_get_sms_num(store, tag);
  (void)nuv_wms_db_get_mem_store_by_id(some_id(in, "sms"));
  (void)nuv_wms_db_get_device_sms_count();
  (void)nuv_wms_db_get_sms_count();
  (void)nuv_wms_db_has_para("sms");

  {
    nuvfuzz::Records<SmsDataRecord> list(NUV_SMS_LIST_MAX);
    // The flag picks the database function or the client call; both must keep to the same array
    // and leave readable records.
    uint8_t n = in.flag() ? nuv_wms_db_get_sms_data(tag, list.data()) : NUV_SMS_GetSmsData(tag, list.data());
    list.check();
    for (uint8_t i = 0; i < n; ++i) nuvfuzz::check_record(list[i]);
  }
  {
    // The buffer starts zeroed, so a call that writes nothing still passes the terminator check,
    // whatever r is.
    nuvfuzz::Guarded joined(NUV_SMS_JOINED_SIZE, 0);
    int r = nuv_wms_db_make_concat_sms_content(joined.chars(), some_id(in, "sms"));
    joined.check();
    NUVFUZZ_CHECK(r == 0 || r == 1);
    nuvfuzz::check_terminated(joined.chars(), joined.size(), "joined content");
  }
  {
    nuvfuzz::Guarded index(5 * sizeof(int32_t));
    (void)nuv_wms_sms_get_sms_index_from_db(some_id(in, "sms"), static_cast<int32_t*>(index.data()));
    index.check();
  }
  {
    SmsRecord part = part_from(in);
    (void)nuv_wms_db_find_concat_sms(&part);
    (void)nuv_wms_db_find_concat_wappush(&part);
    if (in.flag()) (void)nuv_wms_db_update_concat_sms(&part);  // joins the stored parts anew
    // Subtracting 100 makes some lengths negative: a drawn 30 becomes -70. The Id in part was
    // taken from sms, so a wappush row changes only if it has the same Id. This runs before the
    // hand-off below, which then meets such lengths.
    if (in.flag()) (void)nuv_wms_db_update_concat_wappush(&part, static_cast<int32_t>(in.range(0, 1200)) - 100);
  }
  {
    nuvfuzz::Guarded text(NUV_WAPPUSH_TEXT_SIZE, 0);
    (void)nuv_wms_db_make_concat_sms_wappush(text.chars(), some_id(in, "wappush"));
    text.check();
    nuvfuzz::check_terminated(text.chars(), text.size(), "wappush text");
  }
  {
    nuvfuzz::Guarded bytes(NUV_WAPPUSH_MAX_BYTES, 0);
    // The hand-off adds to this value instead of setting it, so it must start at 0 for the limit
    // check to hold.
    uint16_t len = 0;
    int32_t ref = in.flag() ? static_cast<int32_t>(in.byte() % 4) : in.integral<int32_t>();
    int r = nuv_wms_db_get_wappush_content_send_to_omadm(ref, &len, static_cast<uint8_t*>(bytes.data()));
    bytes.check();
    NUVFUZZ_CHECK(r == 0 || r == 1);
    NUVFUZZ_CHECK(len <= NUV_WAPPUSH_MAX_BYTES);
  }
  {
    // Counted just before the call, so the array has exactly one place per row and a single extra
    // record would reach the guard bytes.
    size_t rows = static_cast<size_t>(count_rows("SELECT count(*) FROM sms"));
    nuvfuzz::Records<SmsRecord> all(rows);
    uint16_t n = nuv_wms_db_get_all_msg_for_vorn(rows > 0 ? all.data() : nullptr);
    all.check();
    NUVFUZZ_CHECK(n <= rows);
    for (uint16_t i = 0; i < n; ++i) nuvfuzz::check_record(all[i], false);
  }
  {
    nuvfuzz::Records<SmsRecord> one(1);
    int r = nuv_wms_db_get_sms_data_by_id(some_id(in, "sms"), one.data());
    one.check();
    NUVFUZZ_CHECK(r == 0 || r == 1);
    // The record is checked for either result, so a call that finds nothing must also leave it
    // well formed.
    nuvfuzz::check_record(one[0], true);
  }
  {
    nuvfuzz::Guarded ids(NUV_VORN_NEW_MSG_IDS * sizeof(int32_t));
    (void)nuv_wms_db_vorn_get_new_msg_id(static_cast<int32_t*>(ids.data()));
    ids.check();
  }

  // The client's flags, counters and settings.
  (void)nuv_sms_isSmsPrepared();
  (void)NUV_SMS_GetNewMsgFlag();
  (void)NUV_SMS_GetStatusReportFlag();
  {
    // One byte for each of the two outputs, c and c + 1, so a wider write by either call shows in
    // the guard.
    nuvfuzz::Guarded counts(2);
    uint8_t* c = static_cast<uint8_t*>(counts.data());
    (void)NUV_SMS_GetSendSmsState(c, c + 1);
    (void)NUV_SMS_GetSaveSmsState(c, c + 1);
    counts.check();
  }
  (void)NUV_SMS_GetDeleteSmsState();
  (void)NUV_SMS_GetCfgParaState();
  (void)NUV_SMS_GetMemStoreFullInfo(store);
  (void)NUV_SMS_GetSmsMemStoreUnreadNum(store);
  (void)NUV_SMS_GetSmsMemStoreCapacity(store);
  {
    // Both settings are written to the same single byte; only the width of the write is tested,
    // not the value.
    nuvfuzz::Guarded one(1);
    (void)NUV_SMS_GetCfgPara_StatusReport(static_cast<uint8_t*>(one.data()));
    (void)NUV_SMS_GetCfgPara_Valid(static_cast<uint8_t*>(one.data()));
    one.check();
    nuvfuzz::Guarded sca(NUV_PARAM_TEXT_SIZE, 0);
    (void)NUV_SMS_GetCfgPara_Sca(sca.chars());
    sca.check();
    nuvfuzz::check_terminated(sca.chars(), sca.size(), "sca");
  }

  // Last, as it removes what it reads.
  {
    nuvfuzz::Records<SmsStatusReport> reports(NUV_SMS_LIST_MAX);
    uint8_t n = in.flag() ? nuv_wms_db_get_sms_sr(reports.data()) : NUV_SMS_GetStatusReport(reports.data());
    reports.check();
    for (uint8_t i = 0; i < n; ++i) nuvfuzz::check_record(reports[i]);
  }
  return 0;
}
