// The fault table's rows of sms.db's schema and parameter store.
#include <functional>
#include <utility>

#include "nuv_wms_db.h"
#include "tests/db/sms_db_faults.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/fault/harness/rows.h"

namespace nuvfault {

// The start state is shared: these rows run on what sms_db_with_params stores, so the names,
// values and counts given here have to match its INSERT.
void add_param_store_rows(std::vector<FaultCase>& t) {
  add_create(t, "nuv_wms_db_create_all", nuv_wms_db_create_all, sms_db_with_params, "sms.db",
             {"sms", "param", "status_report", "wappush"});
  add_param_rows(t, {"nuv_wms_db", "sms.db:param", sms_db_with_params, "sms_send_flag", "sms_sca",
                     "long_text", nuv_wms_db_get_cfg_param_integer, nuv_wms_db_get_cfg_param_string,
                     nuv_wms_db_set_cfg_param_integer, nuv_wms_db_set_cfg_param_string});
  // Holds what the four single-statement writes have in common: the start state, the answers and
  // the trace kind. It captures t by reference, so it may be used only while this function runs.
  auto one_statement = [&t](const char* fn, std::function<int()> call) {
    add_row(t, fn, sms_db_with_params, std::move(call), 0, {1}, Trace::kStatement);
  };
  // Unlike a set, an insert runs no DELETE first, so it is one statement.
  one_statement("nuv_wms_db_insert_cfg_param_integer",
                [] { return nuv_wms_db_insert_cfg_param_integer("sms_send_flag", 4); });
  one_statement("nuv_wms_db_insert_cfg_param_string",
                [] { return nuv_wms_db_insert_cfg_param_string("sms_sca", "+33123"); });
  // The start state has two sms_send_flag rows; one UPDATE by name changes both.
  one_statement("nuv_wms_db_update_cfg_param_integer",
                [] { return nuv_wms_db_update_cfg_param_integer("sms_send_flag", 5); });
  one_statement("nuv_wms_db_update_cfg_param_string",
                [] { return nuv_wms_db_update_cfg_param_string("sms_sca", "+44123"); });
  // 5 is the number of param rows in the start state: sms_send_flag twice, sms_sca, long_text and
  // sms_ready_flag. A row added there changes this number.
  add_row(t, "nuv_wms_db_has_para", sms_db_with_params, [] { return nuv_wms_db_has_para("param"); }, 5,
          {0}, Trace::kReadOnly);
}

}  // namespace nuvfault
