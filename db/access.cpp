// The exported access layer of sms.db, and the one instance of the engine behind it.
#include <sqlite3.h>

#include "db/engine.h"
#include "nuv_wms_db.h"

using nuv::db::kSmsDb;
using nuv::db::kSqliteLayer;

extern "C" {

int nuv_db_open(sqlite3** ppDb, const char* zPath) noexcept {
  return nuv::db::open(kSqliteLayer, ppDb, zPath);
}

int nuv_db_close(sqlite3* pDb) noexcept { return nuv::db::close(kSqliteLayer, pDb); }

int nuv_db_exec_sql(sqlite3* pDb, const char* zSql, nuv_db_exec_cb xCallback, void* pCtx) noexcept {
  return nuv::db::exec_sql(kSqliteLayer, pDb, zSql, xCallback, pCtx);
}

int nuv_wms_db_open_exec_sql(const char* zSql, nuv_db_exec_cb xCallback, void* pCtx) noexcept {
  return nuv::db::open_exec_sql(kSmsDb, zSql, xCallback, pCtx);
}

}  // extern "C"
