// The ussd.db store: the one row of ussd, reset and rewritten by the USSD service.
#include <cstring>

#include "common/log.h"
#include "db/engine.h"
#include "nuv_ussd.h"
#include "ussd/ussd_db.h"

namespace db = nuv::db;
using nuv::log_err;
using nuv::ussd::kUssdDb;

namespace {

// The write pattern: one bound statement in the pattern's statement buffer.
int write_row(const char* sql_text, std::initializer_list<db::Value> values,
              const char* what) noexcept {
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_ussd") || !sql.compose("%s", sql_text)) return 1;
  if (db::open_exec_bound(kUssdDb, sql.c_str(), values) != 0) {
    log_err("I:nuv_ussd:%s ussd db failed \n", what);
    return NUV_USSD_ERROR;
  }
  log_err("I:nuv_ussd:%s ussd db success \n", what);
  return NUV_USSD_OK;
}

}  // namespace

extern "C" {

int nuv_ussd_db_init_data(void) noexcept {
  log_err("I:nuv_ussd:init data to database \n");
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_ussd") || !sql.compose("DELETE FROM ussd")) return 1;
  // The delete and the insert in one transaction: a reader finds the old row or the
  // fresh one, never an empty table, and a failure leaves the old row.
  int rc = 1;
  {
    db::Transaction tx(kUssdDb);
    if (tx && tx.begin() == 0 && tx.exec(sql.c_str(), {}) == 0 &&
        sql.compose("INSERT INTO ussd (Result, Error, Data) VALUES (?, ?, ?)") &&
        tx.exec(sql.c_str(), {0, 0, ""}) == 0) {
      rc = tx.commit();
    }
  }  // not committed: rolled back
  if (rc != 0) {
    log_err("I:nuv_ussd:init ussd db failed \n");
    return NUV_USSD_ERROR;
  }
  log_err("I:nuv_ussd:init ussd db success \n");
  return NUV_USSD_OK;
}

int nuv_ussd_db_update_data(const UssdRecord* pRecord) noexcept {
  log_err("I:nuv_ussd:update data to database \n");
  if (pRecord == nullptr) return NUV_USSD_ERROR;
  // The caller's text need not be terminated: it is taken up to its width less one.
  char data[NUV_USSD_DATA_SIZE];
  size_t n = ::strnlen(pRecord->data, sizeof data - 1);
  std::memcpy(data, pRecord->data, n);
  data[n] = '\0';
  return write_row("UPDATE ussd SET Result = ?, Error = ?, Action = ?, Data = ?",
                   {pRecord->result, pRecord->error, pRecord->action, data}, "update");
}

int nuv_ussd_db_set_result_status(int32_t iResult) noexcept {
  log_err("I:nuv_ussd:update data to database \n");
  return write_row("UPDATE ussd SET Result = ?", {iResult}, "update");
}

}  // extern "C"
