// The table of the library's exported functions under faults: for each, the state it
// starts from, the call, its success result, the results it may give on failure and what
// a failure may leave behind. Every fault test (allocation and I/O sweeps, file faults)
// runs over this one table. Each family keeps its rows beside its tests
// (tests/<family>/*_faults.cpp, helpers in tests/fault/harness/rows.h); a new family adds
// its function here and its call to the table (tests/fault/harness/fault_table.cpp).
#ifndef NUVWMS_TESTS_FAULT_FAULT_TABLE_H
#define NUVWMS_TESTS_FAULT_FAULT_TABLE_H

#include <vector>

#include "tests/fault/harness/sweep.h"

namespace nuvfault {

const std::vector<FaultCase>& fault_table();

// The families' rows, in the table's order.
void add_access_rows(std::vector<FaultCase>& t);       // tests/db/access_faults.cpp
void add_param_store_rows(std::vector<FaultCase>& t);  // tests/db/param_store_faults.cpp
void add_transport_rows(std::vector<FaultCase>& t);    // tests/sms/transport_faults.cpp
void add_message_rows(std::vector<FaultCase>& t);      // tests/db/messages_faults.cpp
void add_sms_client_rows(std::vector<FaultCase>& t);   // tests/sms/client_faults.cpp
void add_pbm_rows(std::vector<FaultCase>& t);          // tests/pbm/pbm_faults.cpp
void add_ussd_rows(std::vector<FaultCase>& t);         // tests/ussd/ussd_faults.cpp

// GoogleTest names of the table's rows.
struct CaseName {
  template <class P>
  std::string operator()(const P& info) const {
    return info.param.name;
  }
};

}  // namespace nuvfault

#endif
