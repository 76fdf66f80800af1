// Every function of the fault table under every fault kind, once and from then on.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/fault/harness/fault_table.h"

namespace nuvfault {
namespace {

class Sweep : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Each kind is swept twice, so Allocation makes 4 sweeps and FileSystem 12 for one function of
  // the table. A sweep left out of the sample prints zero figures.
  void run(std::initializer_list<Kind> kinds) {
    for (Kind kind : kinds) {
      for (bool persistent : {false, true}) {
        SweepFigures f = sweep(GetParam(), kind, persistent);
        std::printf("%-40s %-20s %-10s runs %5lu  faulted %5lu  failed %5lu\n",
                    GetParam().name.c_str(), kind_name(kind), persistent ? "persistent" : "once",
                    f.runs, f.faulted, f.failed);
        // The first failing sweep ends the test, because sweep would see the old failure after its
        // fault-free run and stop there anyway.
        if (HasFailure()) return;
      }
    }
  }
};

TEST_P(Sweep, Allocation) { run({Kind::kLibAlloc, Kind::kSqliteAlloc}); }

TEST_P(Sweep, FileSystem) {
  run({Kind::kOpen, Kind::kRead, Kind::kWrite, Kind::kFull, Kind::kSync, Kind::kLock});
}

INSTANTIATE_TEST_SUITE_P(Functions, Sweep, ::testing::ValuesIn(fault_table()), CaseName());

}  // namespace
}  // namespace nuvfault
