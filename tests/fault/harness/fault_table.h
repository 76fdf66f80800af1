// The table of the library's exported functions under faults: for each, the state it
// starts from, the call, its success result, the results it may give on failure and what
// a failure may leave behind. Every fault test (allocation and I/O sweeps, file faults)
// runs over this one table; a new family adds its rows to tests/fault/fault_table.cpp.
#ifndef NUVWMS_TESTS_FAULT_FAULT_TABLE_H
#define NUVWMS_TESTS_FAULT_FAULT_TABLE_H

#include <vector>

#include "tests/fault/harness/sweep.h"

namespace nuvfault {

const std::vector<FaultCase>& fault_table();

// GoogleTest names of the table's rows.
struct CaseName {
  template <class P>
  std::string operator()(const P& info) const {
    return info.param.name;
  }
};

}  // namespace nuvfault

#endif
