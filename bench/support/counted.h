// Instruction counting of the measured calls under callgrind (scripts/bench-table.sh runs
// each benchmark once under `valgrind --tool=callgrind --collect-atstart=no`). A Counted
// scope around a benchmark's measured work switches callgrind's collection on for its
// lifetime, except in the first pass of the process: that one pays the one-time costs
// (lazy symbol binding, the log file's first open) that no later call pays. Outside
// valgrind the client requests are a few instructions that do nothing.
#ifndef NUVWMS_BENCH_SUPPORT_COUNTED_H
#define NUVWMS_BENCH_SUPPORT_COUNTED_H

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define NUVBENCH_HAVE_CALLGRIND 1
#endif
#endif

namespace nuvbench {

// Passes through a Counted scope, and those of them that were counted.
extern unsigned long g_passes;
extern unsigned long g_counted;

class Counted {
 public:
  Counted() noexcept : on_(g_passes++ > 0) {
#ifdef NUVBENCH_HAVE_CALLGRIND
    if (on_) CALLGRIND_TOGGLE_COLLECT;
#endif
  }
  ~Counted() {
#ifdef NUVBENCH_HAVE_CALLGRIND
    if (on_) CALLGRIND_TOGGLE_COLLECT;
#endif
    if (on_) ++g_counted;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  bool on_;
};

}  // namespace nuvbench

#endif
