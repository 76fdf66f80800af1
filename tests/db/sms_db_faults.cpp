/*
 * Builds the stored rows that the fault cases on sms.db start from. There are two states, and the
 * larger one is the smaller one with messages, reports, push segments and more parameters added,
 * so a change to the first reaches the cases of both. The rows are written as plain SQL and not
 * through the setters, which allows duplicates and overlong values.
 */
#include "tests/db/sms_db_faults.h"

#include "nuv_wms_db.h"
#include "tests/fault/harness/rows.h"
#include "tests/support/sql.h"

namespace nuvfault {

// Leaves five param rows, a number the row-count case relies on. sms_send_flag is there twice,
// with 1 and then 2, and long_text has 40 characters, more than the 34 a text getter hands out.
void sms_db_with_params(const nuvtest::TempRoot& root) {
  created_with(nuv_wms_db_create_all, root.sms_db(),
               "INSERT INTO param (Param_Name, Param_Integer_Value, Param_String_Value) VALUES"
               " ('sms_send_flag', 1, NULL), ('sms_sca', NULL, '+491712345678'),"
               " ('sms_send_flag', 2, NULL),"
               " ('long_text', NULL, '0123456789012345678901234567890123456789'),"
               " ('sms_ready_flag', NULL, 'TRUE')");
}

// The fourth message has three parts, of which only the first and third are stored: Content2 and
// Index2 are NULL. Of the push messages, reference 9 has both its segments and reference 5 its
// single one.
void sms_db_with_messages(const nuvtest::TempRoot& root) {
  // Has to come first, since it creates the tables that the INSERTs below fill.
  sms_db_with_params(root);
  nuvtest::sql_exec(
      root.sms_db(),
      "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref,"
      " Year, Month, Day, Hour, Minute, Second, TimeZone, Content, Content1, Content2, Content3,"
      " Content4, Content5, Index1, Index2, Index3, Index4, Index5) VALUES"
      " (3, 1, 1, '+4911', 0, 0, 0, 8, 1, '2026', '12', '22', '10', '30', '00', '+04', '00480069',"
      "  NULL, NULL, NULL, NULL, NULL, 4, NULL, NULL, NULL, NULL),"
      " (2, 3, 0, '+4922', 0, 0, 0, 8, 2, '2026', '12', '21', '09', '15', '30', '+04', '00540065',"
      "  NULL, NULL, NULL, NULL, NULL, 7, NULL, NULL, NULL, NULL),"
      " (3, 2, 0, '+4933', 0, 0, 0, 0, 3, '2026', '12', '20', '08', '00', '59', '+00', '004F004B',"
      "  NULL, NULL, NULL, NULL, NULL, 9, NULL, NULL, NULL, NULL),"
      " (3, 1, 1, '+4912345', 7, 3, 1, 8, 4, '2026', '12', '22', '11', '00', '00', '+04', '00410043',"
      "  '0041', NULL, '0043', NULL, NULL, 1, NULL, 3, NULL, NULL);"
      "INSERT INTO status_report (Number, Year, Month, Day, Hour, Minute, Second, TimeZone) VALUES"
      " ('+4911', '2026', '12', '22', '10', '31', '00', '+04'),"
      " ('+4922', '2026', '12', '22', '10', '32', '00', '+04');"
      "INSERT INTO wappush (Number, Cc_Ref, Cc_Total, Cc_Seq, Push_len, Content) VALUES"
      " ('+4955', 9, 2, 1, 2, '0A0B'), ('+4955', 9, 2, 2, 1, 'FF'), ('+4966', 5, 1, 1, 3, '010203');"
      "INSERT INTO param (Param_Name, Param_Integer_Value, Param_String_Value) VALUES"
      " ('new_msg_flag', NULL, 'TRUE'), ('status_report_flag', NULL, 'TRUE'),"
      " ('success_num_flag', 3, NULL), ('failure_num_flag', 1, NULL), ('sms_save_flag', 3, NULL),"
      " ('sms_delete_flag', 2, NULL), ('sms_set_param_flag', 3, NULL),"
      " ('nv_full_flag', NULL, 'TRUE'), ('sim_full_flag', NULL, 'FALSE'),"
      " ('nv_unread_num_flag', 4, NULL), ('sim_unread_num_flag', 1, NULL),"
      " ('nv_cap_num_flag', 100, NULL), ('sim_cap_num_flag', 30, NULL),"
      " ('report_switch', 1, NULL), ('valid', 167, NULL)");
}

}  // namespace nuvfault
