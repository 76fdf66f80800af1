// The fault sweep: run a call with its k-th operation of one kind failing, for
// k = 1, 2, 3 ... until the call gets through without meeting the fault, and after every
// run check what the call may do:
//  - its result is its success result or one of the failure results it is allowed;
//  - every database file passes PRAGMA integrity_check;
//  - a write that reported failure left the files as they were (or, for a function of
//    two statements, as the function allows); a call that reported success left them as
//    a run without faults does; a reader never changes them;
//  - its outputs are those of a run without faults, or untouched, never anything else.
// A crash ends the test process; leaks are LeakSanitizer's in the sanitizer build.
#ifndef NUVWMS_TESTS_FAULT_SWEEP_H
#define NUVWMS_TESTS_FAULT_SWEEP_H

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fault/harness/faults.h"
#include "tests/support/test_root.h"

namespace nuvfault {

// The contents of the device's three database files: every row of every table, by
// "<file>:<table>", or the file's raw bytes when it is no database, or "absent".
using Row = std::vector<std::optional<std::string>>;
struct Snapshot {
  std::map<std::string, std::vector<Row>> tables;
  bool operator==(const Snapshot& o) const { return tables == o.tables; }
};
Snapshot snapshot(const nuvtest::TempRoot& root);
std::ostream& operator<<(std::ostream& os, const Snapshot& s);

// `s` with the last row of `table` in `from` appended (a row a call added).
Snapshot with_last_row_of(Snapshot s, const Snapshot& from, const std::string& table);

// `s` without the rows of `table` (e.g. "sms.db:param") for which `drop` holds.
Snapshot without_rows(Snapshot s, const std::string& table,
                      const std::function<bool(const Row&)>& drop);

// What a call that reported failure may leave in the files.
enum class Trace {
  kReadOnly,   // a reader: the files never change, whatever the result
  kStatement,  // one statement: a failure leaves no trace
  kCustom,     // as kStatement, or what FaultCase::trace_ok accepts
};

struct FaultCase {
  std::string name;  // the function (and, after a '_', the situation)
  // Builds the files the call starts from (run once; each run starts from a copy).
  std::function<void(const nuvtest::TempRoot&)> setup;
  // The call; sets its outputs to known values first and returns the function's result.
  std::function<int()> call;
  int ok = 0;                 // result when nothing failed
  std::vector<int> failures;  // results the function may give when a fault hit it
  Trace trace = Trace::kStatement;
  // kCustom: whether a call that reported success (or failure) may leave `after` behind,
  // besides the fault-free run's files (or the unchanged files). `expected` is what the
  // fault-free run left.
  std::function<bool(bool success, const Snapshot& before, const Snapshot& after,
                     const Snapshot& expected)>
      trace_ok;
  // The call's outputs as text (guard bytes included). A run that reported success shows
  // the fault-free run's outputs or `untouched`; a reported failure shows `untouched`.
  std::function<std::string()> output;
  std::string untouched;
  std::vector<std::string> other_outputs;  // also allowed after success (a read of no rows)
  bool output_on_failure_any = false;      // failures may fill outputs partly
  // An output text holding this marks memory written outside the caller's buffers,
  // which is wrong whatever the result.
  static constexpr const char* kGuardBroken = "GUARD BYTES OVERWRITTEN";
};
std::ostream& operator<<(std::ostream& os, const FaultCase& c);

// What one sweep did.
struct SweepFigures {
  unsigned long runs = 0;    // calls made
  unsigned long faulted = 0; // calls the fault reached
  unsigned long failed = 0;  // calls that reported failure
};

// The sweep of one fault kind, once or persistent. Adds GoogleTest failures.
//
// NUVWMS_FAULT_SWEEP_EVERY=k (default 1: every sweep) runs a fixed sample of the sweeps:
// of the 16 sweeps of a function (8 kinds, once and persistent, numbered kind * 2 +
// persistent) those whose number plus a hash of the function's name is a multiple of k.
// So every function keeps 16/k of its sweeps, and each kind is swept for 1/k of the
// functions. A sweep left out makes no call and returns zero figures. The test script's
// emulated stage sets it, where every run of a call is ten times slower.
SweepFigures sweep(const FaultCase& c, Kind kind, bool persistent);

// One run of the call under a condition the caller has made (a read-only file, a full
// file system): result allowed, files unchanged when it failed or never when
// `must_not_change`, integrity kept. `expected_ok` is the fault-free run's snapshot.
void check_run(const FaultCase& c, const nuvtest::TempRoot& root, int result,
               const Snapshot& before, const Snapshot& after, const Snapshot* expected_ok,
               const std::string* clean_output, bool must_not_change);

// The start state of a case in a root: `setup` run, files saved, restored on demand.
class StartState {
 public:
  StartState(const FaultCase& c, const nuvtest::TempRoot& root);
  void restore() const;

 private:
  struct Saved {
    std::string path;
    bool exists;
    std::string bytes;
  };
  std::vector<Saved> files_;
};

}  // namespace nuvfault

#endif
