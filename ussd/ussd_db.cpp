// ussd.db: the exported access layer (one more instance of the engine) and the schema.
#include "ussd/ussd_db.h"

#include <sqlite3.h>

#include "common/paths.h"
#include "db/sms_db.h"
#include "nuv_ussd.h"

namespace nuv::ussd {

// Handle-based calls go through kUssdLayer with the caller's path or connection, while the
// one-shot call and table creation use kUssdDb, which fixes the path.
const db::Layer kUssdLayer = {"nuv_ussd", "nuv_ussd_db_open", "nuv_ussd_db_close",
                              "nuv_ussd_db_exec_sql", false};
const db::DbFile kUssdDb = {kUssdLayer, paths::kUssdDb, "nuv_ussd"};
// Same path as kUssdDb, so the Vorn query reads the row the store writes; only the layer and the
// tag differ.
const db::DbFile kUssdVornView = {db::kSqliteLayer, paths::kUssdDb, "nuv_wms_db"};

}  // namespace nuv::ussd

using nuv::ussd::kUssdDb;
using nuv::ussd::kUssdLayer;

extern "C" {

int nuv_ussd_db_open(sqlite3** ppDb, const char* zPath) noexcept {
  return nuv::db::open(kUssdLayer, ppDb, zPath);
}

int nuv_ussd_db_close(sqlite3* pDb) noexcept { return nuv::db::close(kUssdLayer, pDb); }

int nuv_ussd_db_exec_sql(sqlite3* pDb, const char* zSql, nuv_db_exec_cb xCallback,
                         void* pCtx) noexcept {
  return nuv::db::exec_sql(kUssdLayer, pDb, zSql, xCallback, pCtx);
}

int nuv_ussd_db_open_exec_sql(const char* zSql, nuv_db_exec_cb xCallback, void* pCtx) noexcept {
  return nuv::db::open_exec_sql(kUssdDb, zSql, xCallback, pCtx);
}

int nuv_ussd_db_create_all(void) noexcept {
  // IF NOT EXISTS leaves an existing table as it is, so a column added here does not reach older
  // files. AUTOINCREMENT never reuses an Id: after a reset deletes row 1, the new row gets 2.
  static constexpr const char* kCreateStatements[] = {
      "CREATE TABLE IF NOT EXISTS ussd ( Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
      "Result INTEGER, Error INTEGER, Action INTEGER, Data TEXT)"};
  return nuv::db::create_tables(kUssdDb, kCreateStatements);
}

}  // extern "C"
