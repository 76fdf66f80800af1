// A device root for the benchmarks, and standard error sent to /dev/null while they run.
#ifndef NUVWMS_BENCH_SUPPORT_BENCH_ROOT_H
#define NUVWMS_BENCH_SUPPORT_BENCH_ROOT_H

#include <string>

#include "tests/support/temp_root.h"

namespace nuvbench {

// Makes a fresh root with the device's folders (a TempRoot), creates sms.db, and
// silences standard error; undone on destruction.
class BenchRoot {
 public:
  BenchRoot();
  ~BenchRoot();
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;
  std::string sms_db() const { return root_.sms_db(); }
  std::string path(const char* device_path) const { return root_.path(device_path); }

 private:
  nuvtest::TempRoot root_{"bench"};
  int saved_stderr_ = -1;
};

}  // namespace nuvbench

#endif
