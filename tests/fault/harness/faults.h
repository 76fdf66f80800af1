// Fault injection for the library's calls, in the manner SQLite tests itself:
//  - the library's own allocations (nuv::testing::fail_allocation),
//  - SQLite's allocations, through a counting allocator installed with
//    sqlite3_config(SQLITE_CONFIG_MALLOC) before SQLite is first used,
//  - the file system, through a wrapper VFS registered as the default that fails opens,
//    reads, writes, syncs and locks (cannot open, I/O error, disk full, busy).
// A fault is armed for the k-th operation of its kind, once or from then on; the
// counters run only while a fault is armed, so the harness's own SQL (snapshots,
// integrity checks) neither counts nor fails.
#ifndef NUVWMS_TESTS_FAULT_FAULTS_H
#define NUVWMS_TESTS_FAULT_FAULTS_H

#include <string>

namespace nuvfault {

enum class Kind {
  kLibAlloc,     // the library's own allocation hook
  kSqliteAlloc,  // SQLite's malloc/realloc
  kOpen,         // VFS xOpen: SQLITE_CANTOPEN
  kRead,         // xRead: SQLITE_IOERR_READ
  kWrite,        // xWrite: SQLITE_IOERR_WRITE
  kFull,         // xWrite: SQLITE_FULL (disk full)
  kSync,         // xSync: SQLITE_IOERR_FSYNC
  kLock,         // xLock: SQLITE_BUSY (another process holds the lock)
};
const char* kind_name(Kind k);

// Installs the counting allocator and the wrapper VFS. Must run before anything else
// in the process touches SQLite (the fault tests' main calls it first).
void install();

// Arms one fault: the k-th operation of `kind` from now on fails (1 = the next one);
// with `persistent`, every later one of that kind fails too.
void arm(Kind kind, unsigned long k, bool persistent);
// Disarms and tells whether the armed fault fired at least once.
bool disarm();
// Operations of the armed kind counted since arm().
unsigned long count();

// Suspends an armed fault for a scope (a test's own SQL inside a call under test).
class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

 private:
  bool was_;
};

// The library's waits (the busy rule's second, SQLite's busy handler through the VFS),
// spent on a manual clock in the fault tests: counted, so that a sweep over lock faults
// does not wait (the timing itself is tested elsewhere).
unsigned sleeps();
void reset_sleeps();

}  // namespace nuvfault

#endif
