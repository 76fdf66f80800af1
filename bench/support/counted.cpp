#include "bench/support/counted.h"

#include <cstdio>
#include <cstdlib>

namespace nuvbench {

unsigned long g_passes = 0;
unsigned long g_counted = 0;

namespace {

// Under valgrind, the number of counted passes goes to standard output at exit, where the
// table script divides the collected instructions by it.
struct Report {
  ~Report() {
#ifdef NUVBENCH_HAVE_CALLGRIND
    if (RUNNING_ON_VALGRIND) std::printf("nuvbench-counted-passes: %lu\n", g_counted);
#endif
  }
} g_report;

}  // namespace

}  // namespace nuvbench
