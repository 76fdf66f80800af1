// The fault table: the families' rows (tests/<family>/*_faults.cpp), built once.
#include "tests/fault/harness/fault_table.h"

namespace nuvfault {
namespace {

std::vector<FaultCase> build() {
  std::vector<FaultCase> t;
  add_access_rows(t);
  add_param_store_rows(t);
  add_transport_rows(t);
  add_message_rows(t);
  add_sms_client_rows(t);
  add_pbm_rows(t);
  add_ussd_rows(t);
  return t;
}

}  // namespace

const std::vector<FaultCase>& fault_table() {
  static const std::vector<FaultCase> table = build();
  return table;
}

}  // namespace nuvfault
