// sms.db: the exported access layer (the generic instance of the engine), the file, the
// schema, the exported functions of its param table, and the row count.
#include "db/sms_db.h"

#include <sqlite3.h>

#include <cstring>

#include "common/log.h"
#include "common/paths.h"
#include "nuv_wms_db.h"

namespace nuv::db {

// Ties the generic database engine to the sms.db file and exports the result with C linkage. The
// layer, the file and the parameter table are three constants, each built from the one before it,
// so they are kept in this order. The exported functions hand one of them to the engine and pass
// its answer back unchanged; no connection is kept in a global here. The row count at the end is
// the exception: it writes its own statement, because a table name cannot be bound as a value.
const Layer kSqliteLayer = {"nuv_sqllite", "nuv_db_open", "nuv_db_close", "nuv_db_exec_sql", true};
const DbFile kSmsDb = {kSqliteLayer, paths::kSmsDb, "nuv_wms_db"};
const ParamTable kSmsParams = {kSmsDb, "param"};

}  // namespace nuv::db

namespace db = nuv::db;
using nuv::log_err;

namespace {

// IF NOT EXISTS makes a repeated run harmless to stored rows, but it also means that a column
// added here does not reach a table that already exists. AUTOINCREMENT keeps SQLite from giving
// the Id of a deleted row to a later one.
constexpr const char* kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS sms ( Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "Mem_Store INTEGER, Tag INTEGER, New_Msg INTEGER, Number TEXT, Cc_Ref INTEGER, "
    "Cc_Total INTEGER, Cc_Seq INTEGER, Dcs INTEGER, Msg_Ref INTEGER, Year TEXT, Month TEXT, "
    "Day TEXT, Hour TEXT, Minute TEXT, Second TEXT, TimeZone TEXT, Content TEXT, "
    "Content1 TEXT, Content2 TEXT, Content3 TEXT, Content4 TEXT, Content5 TEXT, "
    "Index1 INTEGER, Index2 INTEGER, Index3 INTEGER, Index4 INTEGER, Index5 INTEGER )",
    "CREATE TABLE IF NOT EXISTS param (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "Param_Name TEXT, Param_Integer_Value INTEGER, Param_String_Value TEXT)",
    "CREATE TABLE IF NOT EXISTS status_report ( Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "Number TEXT, Year TEXT, Month TEXT, Day TEXT, Hour TEXT, Minute TEXT, Second TEXT, "
    "TimeZone TEXT)",
    "CREATE TABLE IF NOT EXISTS wappush ( Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "Number TEXT, Cc_Ref INTEGER, Cc_Total INTEGER, Cc_Seq INTEGER, Push_len INTEGER, "
    "Content TEXT )",
};

}  // namespace

extern "C" {

int nuv_db_open(sqlite3** ppDb, const char* zPath) noexcept {
  return db::open(db::kSqliteLayer, ppDb, zPath);
}

int nuv_db_close(sqlite3* pDb) noexcept { return db::close(db::kSqliteLayer, pDb); }

int nuv_db_exec_sql(sqlite3* pDb, const char* zSql, nuv_db_exec_cb xCallback, void* pCtx) noexcept {
  return db::exec_sql(db::kSqliteLayer, pDb, zSql, xCallback, pCtx);
}

// The statement runs as plain text with no bound values, so the caller must already have quoted
// any text placed in it.
int nuv_wms_db_open_exec_sql(const char* zSql, nuv_db_exec_cb xCallback, void* pCtx) noexcept {
  return db::open_exec_sql(db::kSmsDb, zSql, xCallback, pCtx);
}

int nuv_wms_db_create_all(void) noexcept {
  return db::create_tables(db::kSmsDb, kCreateStatements);
}

int nuv_wms_db_get_cfg_param_integer(const char* zName, int32_t* pValue) noexcept {
  return db::param_get_int(db::kSmsParams, zName, pValue);
}
// The signature carries no size: zValue must have room for NUV_PARAM_TEXT_SIZE bytes, the width
// given to the engine.
int nuv_wms_db_get_cfg_param_string(const char* zName, char* zValue) noexcept {
  return db::param_get_text(db::kSmsParams, zName, zValue, NUV_PARAM_TEXT_SIZE);
}
int nuv_wms_db_set_cfg_param_integer(const char* zName, int32_t iValue) noexcept {
  return db::param_set_int(db::kSmsParams, zName, iValue);
}
int nuv_wms_db_set_cfg_param_string(const char* zName, const char* zValue) noexcept {
  return db::param_set_text(db::kSmsParams, zName, zValue);
}
int nuv_wms_db_insert_cfg_param_integer(const char* zName, int32_t iValue) noexcept {
  return db::param_insert_int(db::kSmsParams, zName, iValue);
}
int nuv_wms_db_insert_cfg_param_string(const char* zName, const char* zValue) noexcept {
  return db::param_insert_text(db::kSmsParams, zName, zValue);
}
int nuv_wms_db_update_cfg_param_integer(const char* zName, int32_t iValue) noexcept {
  return db::param_update_int(db::kSmsParams, zName, iValue);
}
int nuv_wms_db_update_cfg_param_string(const char* zName, const char* zValue) noexcept {
  return db::param_update_text(db::kSmsParams, zName, zValue);
}

// Returns the number of rows, not a yes or no. A null name, a failed allocation and a failed query
// also give 0, so 0 does not prove that the table is empty.
int nuv_wms_db_has_para(const char* zTable) noexcept {
  log_err("I:nuv_wms_db:get db count \n");
  if (zTable == nullptr) return 0;
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 0;
  // The table name is written as a quoted identifier: enclosed in double quotes, each
  // double quote inside it doubled. A name too long for the buffer counts nothing.
  char* out = sql.data();
  constexpr char kHead[] = "SELECT COUNT(*) FROM \"";
  // sizeof counts the terminating zero, which must not be copied before the name: n starts at 22.
  size_t n = sizeof kHead - 1;
  std::memcpy(out, kHead, n);
  for (const char* p = zTable; *p != '\0'; ++p) {
    size_t need = (*p == '"') ? 2 : 1;
    // The extra 2 bytes are kept for the closing quote and the zero. For the name a"b, n goes 22,
    // 23, 25, 26; the quote lands at 26 and the zero at 27.
    if (n + need + 2 > db::StatementBuffer::kSize) return 0;
    out[n++] = *p;
    if (*p == '"') out[n++] = '"';
  }
  out[n++] = '"';
  out[n] = '\0';
  // The query status is dropped, so this starting value is the answer when no row arrives.
  int32_t count = 0;
  (void)db::query(db::kSmsDb, sql.c_str(), {}, [&](const db::Row& row) {
    row.get_int(0, count);
    return true;
  });
  log_err("I:nuv_wms_db:get db count =%d \n", count);
  return count;
}

}  // extern "C"
