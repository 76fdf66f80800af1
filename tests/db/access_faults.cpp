// The fault table's rows of the SQLite access layer on sms.db (the copies for pbm.db and
// ussd.db are in their families' rows).
#include "common/paths.h"
#include "nuv_wms_db.h"
#include "tests/db/sms_db_faults.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/fault/harness/rows.h"

namespace nuvfault {

void add_access_rows(std::vector<FaultCase>& t) {
  add_access_layer(t, {"nuv_db", "nuv_wms_db_open_exec_sql", nuv::paths::kSmsDb, sms_db_with_params,
                       nuv_db_open, nuv_db_close, nuv_db_exec_sql, nuv_wms_db_open_exec_sql,
                       "INSERT INTO param (Param_Name, Param_Integer_Value) VALUES ('exec_flag', 7)",
                       "SELECT Param_Name FROM param"});
}

}  // namespace nuvfault
