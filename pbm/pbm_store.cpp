// The pbm.db store: entries of both phonebooks in pbm, written by the PBM service and
// listed for the clients, and the phonebook parameters in pbm_param.
#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "db/engine.h"
#include "db/param_store.h"
#include "db/sms_db.h"
#include "nuv_pbm.h"
#include "pbm/pbm_db.h"

namespace db = nuv::db;
using nuv::log_err;
using nuv::pbm::kPbmDb;
using nuv::pbm::kPbmLayer;
using nuv::pbm::kPbmParams;

namespace {

constexpr const char kFindSql[] = "SELECT Id FROM pbm WHERE Mem_Store = ? AND simIndex = ?";
constexpr const char kUpdateNvSql[] =
    "UPDATE pbm SET Name = ?, Number = ?, Type = ?, Anr = ?, Anr1 = ?, Anr2 = ?, Email = ?, "
    "Sne = ?, Groups = ? WHERE Id = ?";
constexpr const char kUpdateSimSql[] = "UPDATE pbm SET Name = ?, Number = ?, Type = ? WHERE Id = ?";
constexpr const char kInsertNvSql[] =
    "INSERT INTO pbm (simIndex, Mem_Store, Name, Number, Type, Anr, Anr1, Anr2, Email, Sne, "
    "Groups) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char kInsertSimSql[] =
    "INSERT INTO pbm (simIndex, Mem_Store, Name, Number, Type) VALUES (?, ?, ?, ?, ?)";
constexpr const char kDeleteEntrySql[] = "DELETE FROM pbm WHERE Mem_Store = ? AND simIndex = ?";
constexpr const char kDeleteStoreSql[] = "DELETE FROM pbm WHERE Mem_Store = ?";
constexpr const char kCountSql[] = "SELECT COUNT(*) FROM pbm WHERE Mem_Store = ?";
constexpr const char kNvListSql[] =
    "SELECT Id, simIndex, Mem_Store, Name, Number, Type, Anr, Anr1, Anr2, Email, Sne, Groups "
    "FROM pbm WHERE Mem_Store = ? ORDER BY Id";
constexpr const char kSimListSql[] =
    "SELECT Id, simIndex, Mem_Store, Name, Number, Type FROM pbm WHERE Mem_Store <> ? ORDER BY Id";

// Takes the statement buffer of the read and write patterns and puts the statement in
// it; false (after the pattern's line) when there is no memory.
bool prepare_buffer(db::StatementBuffer& sql, const char* text) noexcept {
  return nuv::allocated(sql, "nuv_pbm") && sql.compose("%s", text);
}

// A caller's text field need not be terminated: it is taken up to its width less one.
template <size_t N>
void terminate(char (&field)[N]) noexcept {
  field[N - 1] = '\0';
}

// The write pattern for the deletes.
int delete_rows(const char* sql_text, std::initializer_list<db::Value> values) noexcept {
  db::StatementBuffer sql;
  if (!prepare_buffer(sql, sql_text)) return NUV_PBM_ERROR;
  if (db::open_exec_bound(kPbmDb, sql.c_str(), values) != 0) {
    log_err("I:nuv_pbm:delete pbm from db failed \n");
    return NUV_PBM_ERROR;
  }
  log_err("I:nuv_pbm:delete pbm from db success \n");
  return NUV_PBM_OK;
}

// Columns 0 to 5, which both list elements share.
template <class Rec>
void fill_common(const db::Row& row, Rec& r) noexcept {
  row.get_int(0, r.id);
  row.get_int(1, r.sim_index);
  row.get_int(2, r.mem_store);
  row.get_text(3, r.name);
  row.get_text(4, r.number);
  row.get_int(5, r.type);
}

void fill(const db::Row& row, PbmSimRecord& r) noexcept { fill_common(row, r); }

void fill(const db::Row& row, PbmRecord& r) noexcept {
  fill_common(row, r);
  row.get_text(6, r.anr);
  row.get_text(7, r.anr1);
  row.get_text(8, r.anr2);
  row.get_text(9, r.email);
  row.get_text(10, r.sne);
  row.get_text(11, r.groups);
}

// The record lists: at most `limit` elements of `out`, in row order. Every failure
// answers 0, so a count is never more than what was written.
template <class Rec>
uint16_t list(const char* sql_text, Rec* out, uint16_t limit, db::ReadOptions options) noexcept {
  if (limit == 0) return 0;
  db::StatementBuffer sql;
  if (!prepare_buffer(sql, sql_text)) return 0;
  uint16_t count = 0;
  db::ReadStatus st =
      db::query(kPbmDb, sql.c_str(), {NUV_PBM_STORE_NV}, [&](const db::Row& row) {
        fill(row, out[count]);
        return ++count < limit;
      }, options);
  if (st != db::ReadStatus::kOk) return 0;
  return count;
}

// The lookup of an entry: its Id (the highest when several match) or -1. `complete`
// tells whether the lookup read the whole table: a busy database, an error or a memory
// failure also give -1, but then the entry may well exist.
int32_t find_entry(int32_t store, int32_t index, bool& complete) noexcept {
  log_err("I:nuv_pbm:find record mem_store=%d index=%d \n", store, index);
  complete = false;
  db::StatementBuffer sql;
  if (!prepare_buffer(sql, kFindSql)) return NUV_PBM_NOT_FOUND;
  int32_t id = -1;
  // "No row" makes the writer insert the entry: wait for a locked file.
  db::ReadOptions options = db::lookup_options();
  options.complete = &complete;
  // Every row overwrites the result: the highest Id wins.
  if (db::query(kPbmDb, sql.c_str(), {store, index}, [&](const db::Row& row) {
        row.get_int(0, id);
        return true;
      }, options) != db::ReadStatus::kOk) {
    complete = false;
  }
  log_err("I:nuv_pbm:find record id=%d \n", id);
  return id;
}

}  // namespace

extern "C" {

int32_t nuv_wms_pbm_db_find_by_mem_store_and_index(int32_t iMemStore, int32_t iIndex) noexcept {
  bool complete = false;
  return find_entry(iMemStore, iIndex, complete);
}

int nuv_wms_pbm_db_write_data(const PbmRecord* pRecord) noexcept {
  log_err("I:nuv_pbm:write pbm nv data to database \n");
  if (pRecord == nullptr) return NUV_PBM_ERROR;
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_pbm")) return 1;
  PbmRecord r = *pRecord;
  terminate(r.name);
  terminate(r.number);
  terminate(r.anr);
  terminate(r.anr1);
  terminate(r.anr2);
  terminate(r.email);
  terminate(r.sne);
  terminate(r.groups);

  // Insert or update by (store, index); an update never moves the entry, and a SIM
  // entry carries name, number and type only.
  // A lookup that could not read the table (busy, an I/O or memory failure) decides
  // nothing: inserting then would add a second entry beside the one it missed.
  bool found_all = false;
  const int32_t id = find_entry(r.mem_store, r.sim_index, found_all);
  const bool nv = r.mem_store == NUV_PBM_STORE_NV;
  int rc = 1;
  if (id < 1 && !found_all) {
    rc = 1;
  } else if (id >= 1 && nv) {
    if (sql.compose("%s", kUpdateNvSql)) {
      rc = db::open_exec_bound(kPbmDb, sql.c_str(),
                               {r.name, r.number, r.type, r.anr, r.anr1, r.anr2, r.email, r.sne,
                                r.groups, id});
    }
  } else if (id >= 1) {
    if (sql.compose("%s", kUpdateSimSql)) {
      rc = db::open_exec_bound(kPbmDb, sql.c_str(), {r.name, r.number, r.type, id});
    }
  } else if (nv) {
    if (sql.compose("%s", kInsertNvSql)) {
      rc = db::open_exec_bound(kPbmDb, sql.c_str(),
                               {r.sim_index, r.mem_store, r.name, r.number, r.type, r.anr, r.anr1,
                                r.anr2, r.email, r.sne, r.groups});
    }
  } else if (sql.compose("%s", kInsertSimSql)) {
    rc = db::open_exec_bound(kPbmDb, sql.c_str(),
                             {r.sim_index, r.mem_store, r.name, r.number, r.type});
  }
  if (rc != 0) {
    log_err("I:nuv_pbm:write pbm to db failed \n");
    return NUV_PBM_ERROR;
  }
  log_err("I:nuv_pbm:write pbm to db success \n");
  return NUV_PBM_OK;
}

int nuv_wms_pbm_db_delete_pbm_data(int32_t iMemStore, int32_t iIndex) noexcept {
  log_err("I:nuv_pbm:delete pbm data from database \n");
  return delete_rows(kDeleteEntrySql, {iMemStore, iIndex});
}

int nuv_wms_pbm_db_delete_by_mem_store(int32_t iMemStore) noexcept {
  log_err("I:nuv_pbm:delete mem_store=%d pbm data from database \n", iMemStore);
  return delete_rows(kDeleteStoreSql, {iMemStore});
}

int32_t nuv_wms_pbm_db_get_pbm_num(int32_t iMemStore) noexcept {
  log_err("I:nuv_pbm:get pbm num \n");
  db::StatementBuffer sql;
  if (!prepare_buffer(sql, kCountSql)) return 0;
  int32_t count = 0;
  if (db::query(kPbmDb, sql.c_str(), {iMemStore}, [&](const db::Row& row) {
        row.get_int(0, count);
        return true;
      }) != db::ReadStatus::kOk) {
    return 0;
  }
  log_err("I:nuv_pbm:get pbm num=%d \n", count);
  return count;
}

uint16_t nuv_wms_pbm_db_get_nv_pbm_data(PbmRecord* aRecord) noexcept {
  log_err("I:nuv_pbm:nuv_wms_pbm_db_get_nv_pbm_data\n");
  if (aRecord == nullptr) {
    log_err("I:nuv_pbm:input param invalid \n");
    return 0;
  }
  // Opened and closed with the generic layer's own functions.
  uint16_t count = list(kNvListSql, aRecord, NUV_PBM_NV_CAPACITY,
                        {&db::kSqliteLayer, &db::kSqliteLayer});
  log_err("I:nuv_pbm:get nv pbm=%d \n", count);
  return count;
}

uint16_t nuv_wms_pbm_db_get_sim_pbm_data(PbmSimRecord* aRecord) noexcept {
  log_err("I:nuv_pbm:nuv_wms_pbm_db_get_sim_pbm_data\n");
  if (aRecord == nullptr) {
    log_err("I:nuv_pbm:input param invalid \n");
    return 0;
  }
  // The caller sized its array from the SIM capacity as NUV_PBM_GetSimParam() reports
  // it (the low 16 bits of pbm_sim_cap); without that parameter nothing is written.
  int32_t capacity = 0;
  if (db::param_get_int(kPbmParams, nuv::names::kPbmSimCap, &capacity) != 0) return 0;
  uint16_t count = list(kSimListSql, aRecord, static_cast<uint16_t>(capacity),
                        {&db::kSqliteLayer, &kPbmLayer});
  log_err("I:nuv_pbm:get sim pbm=%d \n", count);
  return count;
}

int nuv_wms_pbm_db_get_cfg_param_integer(const char* zName, int32_t* pValue) noexcept {
  return db::param_get_int(kPbmParams, zName, pValue);
}
int nuv_wms_pbm_db_set_cfg_param_integer(const char* zName, int32_t iValue) noexcept {
  return db::param_set_int(kPbmParams, zName, iValue);
}
int nuv_wms_pbm_db_get_cfg_param_string(const char* zName, char* zValue) noexcept {
  return db::param_get_text(kPbmParams, zName, zValue, NUV_PARAM_TEXT_SIZE);
}
int nuv_wms_pbm_db_set_cfg_param_string(const char* zName, const char* zValue) noexcept {
  return db::param_set_text(kPbmParams, zName, zValue);
}

}  // extern "C"
