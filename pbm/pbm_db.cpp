// pbm.db: the exported access layer (one more instance of the engine) and the schema.
#include "pbm/pbm_db.h"

#include <sqlite3.h>

#include "common/paths.h"
#include "nuv_pbm.h"

namespace nuv::pbm {

const db::Layer kPbmLayer = {"nuv_pbm", "nuv_pbm_db_open", "nuv_pbm_db_close",
                             "nuv_pbm_db_exec_sql", false};
const db::DbFile kPbmDb = {kPbmLayer, paths::kPbmDb, "nuv_pbm"};
const db::ParamTable kPbmParams = {kPbmDb, "pbm_param"};

namespace {

// Running these again leaves existing tables and rows alone, but a column added here does not
// reach a table that already exists. No UNIQUE constraint covers Mem_Store and simIndex, so the
// writer has to look an entry up before it inserts, or duplicates appear.
constexpr const char* kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS pbm ( Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "simIndex INTEGER, Mem_Store INTEGER, Name TEXT, Number TEXT, Type INTEGER, Anr TEXT, "
    "Anr1 TEXT, Anr2 TEXT, Email TEXT, Sne TEXT, Groups TEXT)",
    "CREATE TABLE IF NOT EXISTS pbm_param (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "Param_Name TEXT, Param_Integer_Value INTEGER, Param_String_Value TEXT)",
};

}  // namespace
}  // namespace nuv::pbm

using nuv::pbm::kPbmDb;
using nuv::pbm::kPbmLayer;

extern "C" {

int nuv_pbm_db_open(sqlite3** ppDb, const char* zPath) noexcept {
  return nuv::db::open(kPbmLayer, ppDb, zPath);
}

int nuv_pbm_db_close(sqlite3* pDb) noexcept { return nuv::db::close(kPbmLayer, pDb); }

int nuv_pbm_db_exec_sql(sqlite3* pDb, const char* zSql, nuv_db_exec_cb xCallback,
                        void* pCtx) noexcept {
  return nuv::db::exec_sql(kPbmLayer, pDb, zSql, xCallback, pCtx);
}

// Takes no handle, unlike nuv_pbm_db_exec_sql: the file is fixed to kPbmDb, and opening it is part
// of the call.
int nuv_wms_pbm_db_open_exec_sql(const char* zSql, nuv_db_exec_cb xCallback, void* pCtx) noexcept {
  return nuv::db::open_exec_sql(kPbmDb, zSql, xCallback, pCtx);
}

// Can be called again on a populated database, since both statements use IF NOT EXISTS.
int nuv_wms_pbm_db_create_all(void) noexcept {
  return nuv::db::create_tables(kPbmDb, nuv::pbm::kCreateStatements);
}

}  // extern "C"
