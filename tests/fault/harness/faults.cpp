/*
 * Makes a chosen SQLite or library operation fail on demand. install() puts thin wrappers between
 * SQLite and its real allocator and file system; the wrappers that can fail ask hit() first and
 * return an error without calling the real method, while the others only forward. arm() sets the
 * globals that hit() reads, so one fault is pending at a time for the whole process. The library's
 * own allocations do not pass through hit(): arm(), disarm() and count() hand that kind to the
 * library's test hook. install() comes first, then each tested call sits between arm() and
 * disarm().
 */
#include "tests/fault/harness/faults.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "common/clock.h"

namespace nuvfault {
namespace {

std::atomic<bool> g_armed{false};
// Kept apart from g_armed so that a Pause can hide the fault and later resume it with the count
// and the fired flag as they were.
std::atomic<bool> g_paused{false};
std::atomic<int> g_kind{0};
std::atomic<unsigned long> g_k{0};
std::atomic<bool> g_persistent{false};
std::atomic<unsigned long> g_count{0};
std::atomic<bool> g_fired{false};
// The library's clock in the fault tests: every wait is counted, none is spent.
nuv::testing::ManualClock g_clock;

// Counts one operation of `kind` and tells whether it must fail.
bool hit(Kind kind) {
  // Operations of another kind, or made while paused or disarmed, leave before the counter moves,
  // so k refers to operations of the armed kind alone.
  if (!g_armed.load() || g_paused.load() || g_kind.load() != static_cast<int>(kind)) return false;
  // fetch_add returns the old value, so adding 1 numbers the operations from 1. With k = 3, the
  // first two pass and the third fails; the fourth passes again unless the fault is persistent.
  unsigned long n = g_count.fetch_add(1) + 1;
  unsigned long k = g_k.load();
  if (n == k || (n > k && g_persistent.load())) {
    g_fired.store(true);
    return true;
  }
  return false;
}

// ---- SQLite's allocations --------------------------------------------------------------

sqlite3_mem_methods g_real_mem;

void* mem_malloc(int n) {
  if (hit(Kind::kSqliteAlloc)) return nullptr;
  return g_real_mem.xMalloc(n);
}
void mem_free(void* p) { g_real_mem.xFree(p); }
// A failed resize returns before the real allocator sees p, so the old block stays valid and still
// belongs to SQLite, as the realloc contract demands.
void* mem_realloc(void* p, int n) {
  if (hit(Kind::kSqliteAlloc)) return nullptr;
  return g_real_mem.xRealloc(p, n);
}
// No header is put in front of the blocks, so a pointer SQLite holds is the real allocator's own
// and its size can be asked for directly.
int mem_size(void* p) { return g_real_mem.xSize(p); }
int mem_roundup(int n) { return g_real_mem.xRoundup(n); }
int mem_init(void* app) { return g_real_mem.xInit(app); }
void mem_shutdown(void* app) { g_real_mem.xShutdown(app); }

// ---- The wrapper VFS -------------------------------------------------------------------

sqlite3_vfs* g_real_vfs = nullptr;
// SQLite keeps the pointer it is given at registration, so this object has to live as long as the
// process uses SQLite.
sqlite3_vfs g_vfs;

// SQLite allocates this block and passes it around as a sqlite3_file*. The casts in real_of() and
// v_open() hold only while base is the first member.
struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the real VFS's file, right behind this header
};
sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int f_close(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  return r->pMethods != nullptr ? r->pMethods->xClose(r) : SQLITE_OK;
}
int f_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  if (hit(Kind::kRead)) return SQLITE_IOERR_READ;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xRead(r, buf, n, off);
}
// Two kinds share this method. Since one kind is armed at a time, the hit() that does not match
// returns false without counting, and a write is never counted twice.
int f_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (hit(Kind::kWrite)) return SQLITE_IOERR_WRITE;
  if (hit(Kind::kFull)) return SQLITE_FULL;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xWrite(r, buf, n, off);
}
int f_truncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xTruncate(r, size);
}
int f_sync(sqlite3_file* f, int flags) {
  if (hit(Kind::kSync)) return SQLITE_IOERR_FSYNC;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xSync(r, flags);
}
int f_file_size(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xFileSize(r, size);
}
// On an injected failure the real lock is not requested, so the file keeps the lock level it had
// and SQLite sees what a competing process would cause.
int f_lock(sqlite3_file* f, int level) {
  if (hit(Kind::kLock)) return SQLITE_BUSY;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xLock(r, level);
}
int f_unlock(sqlite3_file* f, int level) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xUnlock(r, level);
}
int f_check_reserved(sqlite3_file* f, int* out) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xCheckReservedLock(r, out);
}
int f_control(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xFileControl(r, op, arg);
}
int f_sector_size(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xSectorSize(r);
}
int f_device_chars(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xDeviceCharacteristics(r);
}
int f_shm_map(sqlite3_file* f, int pg, int sz, int extend, void volatile** pp) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xShmMap(r, pg, sz, extend, pp);
}
int f_shm_lock(sqlite3_file* f, int off, int n, int flags) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xShmLock(r, off, n, flags);
}
void f_shm_barrier(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  r->pMethods->xShmBarrier(r);
}
int f_shm_unmap(sqlite3_file* f, int del) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xShmUnmap(r, del);
}
int f_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** pp) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xFetch(r, off, n, pp);
}
int f_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xUnfetch(r, off, p);
}

// Memory mapping and shared memory are left to the real file; the library uses neither
// (rollback journal, no mmap), so version 1 methods suffice and SQLite does not ask.
const sqlite3_io_methods kMethods = {
    1,        f_close,        f_read,       f_write,        f_truncate,   f_sync,
    f_file_size, f_lock,      f_unlock,     f_check_reserved, f_control,  f_sector_size,
    f_device_chars, f_shm_map, f_shm_lock,  f_shm_barrier,  f_shm_unmap,  f_fetch,
    f_unfetch};

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* p = reinterpret_cast<File*>(f);
  // A null pMethods tells SQLite that there is nothing to close. It is set before the fault check
  // so that an injected open failure never leads to f_close().
  p->base.pMethods = nullptr;
  p->real = reinterpret_cast<sqlite3_file*>(p + 1);
  std::memset(p->real, 0, static_cast<size_t>(g_real_vfs->szOsFile));
  if (hit(Kind::kOpen)) return SQLITE_CANTOPEN;
  int rc = g_real_vfs->xOpen(g_real_vfs, name, p->real, flags, out_flags);
  // Follows the real file rather than rc: a VFS may set pMethods even when its open fails, and
  // SQLite then still calls xClose, which has to reach the real file.
  if (p->real->pMethods != nullptr) p->base.pMethods = &kMethods;
  return rc;
}
int v_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real_vfs->xDelete(g_real_vfs, name, sync_dir);
}
int v_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real_vfs->xAccess(g_real_vfs, name, flags, out);
}
int v_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real_vfs->xFullPathname(g_real_vfs, name, n, out);
}
void* v_dlopen(sqlite3_vfs*, const char* name) { return g_real_vfs->xDlOpen(g_real_vfs, name); }
void v_dlerror(sqlite3_vfs*, int n, char* msg) { g_real_vfs->xDlError(g_real_vfs, n, msg); }
void (*v_dlsym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return g_real_vfs->xDlSym(g_real_vfs, h, sym);
}
void v_dlclose(sqlite3_vfs*, void* h) { g_real_vfs->xDlClose(g_real_vfs, h); }
int v_randomness(sqlite3_vfs*, int n, char* out) {
  return g_real_vfs->xRandomness(g_real_vfs, n, out);
}
// SQLite's busy handler (the lookups that wait for a locked file) sleeps through the VFS,
// and the VFS through the library's clock: an injected lock fault needs no real wait.
int v_sleep(sqlite3_vfs*, int us) {
  nuv::clock().sleep_for(std::chrono::microseconds(us));
  return us;
}
int v_current_time(sqlite3_vfs*, double* t) { return g_real_vfs->xCurrentTime(g_real_vfs, t); }
int v_last_error(sqlite3_vfs*, int n, char* msg) {
  return g_real_vfs->xGetLastError(g_real_vfs, n, msg);
}
int v_current_time64(sqlite3_vfs*, sqlite3_int64* t) {
  return g_real_vfs->xCurrentTimeInt64(g_real_vfs, t);
}

}  // namespace

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kLibAlloc: return "library allocation";
    case Kind::kSqliteAlloc: return "SQLite allocation";
    case Kind::kOpen: return "open";
    case Kind::kRead: return "read";
    case Kind::kWrite: return "write";
    case Kind::kFull: return "disk full";
    case Kind::kSync: return "sync";
    case Kind::kLock: return "lock (busy)";
  }
  // Reached only by a value outside the enumeration; every named kind returns above.
  return "?";
}

void install() {
  // Saves the real allocator's methods before they are replaced. The mem_ functions forward to
  // this copy, so it has to be filled before SQLite makes its first allocation.
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_real_mem) != SQLITE_OK) std::abort();
  // A local is enough here, because SQLite copies the structure during the sqlite3_config() call.
  sqlite3_mem_methods mine = {mem_malloc, mem_free,     mem_realloc, mem_size,
                              mem_roundup, mem_init,    mem_shutdown, nullptr};
  // Fails when SQLite was already used in this process: the sweeps would not be real.
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &mine) != SQLITE_OK) {
    std::fprintf(stderr, "fault harness: SQLite was initialised before install()\n");
    std::abort();
  }
  if (sqlite3_initialize() != SQLITE_OK) std::abort();
  (void)nuv::testing::set_clock(&g_clock);
  g_real_vfs = sqlite3_vfs_find(nullptr);
  if (g_real_vfs == nullptr) std::abort();
  // Starts from a copy so that fields not set below, such as the longest path length, keep the
  // real VFS's values.
  g_vfs = *g_real_vfs;
  g_vfs.iVersion = 2;
  // SQLite allocates this many bytes for each open file: the File header plus the room the real
  // VFS needs behind it. With a 16-byte header and a real size of 100, that makes 116. Anything
  // smaller would let v_open() clear memory past the block.
  g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real_vfs->szOsFile;
  g_vfs.zName = "nuvfault";
  g_vfs.pNext = nullptr;
  g_vfs.pAppData = nullptr;
  g_vfs.xOpen = v_open;
  g_vfs.xDelete = v_delete;
  g_vfs.xAccess = v_access;
  g_vfs.xFullPathname = v_full_pathname;
  g_vfs.xDlOpen = v_dlopen;
  g_vfs.xDlError = v_dlerror;
  g_vfs.xDlSym = v_dlsym;
  g_vfs.xDlClose = v_dlclose;
  g_vfs.xRandomness = v_randomness;
  g_vfs.xSleep = v_sleep;
  g_vfs.xCurrentTime = v_current_time;
  g_vfs.xGetLastError = v_last_error;
  g_vfs.xCurrentTimeInt64 = v_current_time64;
  // The 1 makes this the default VFS, so connections opened without naming a VFS go through the
  // wrappers. g_real_vfs had to be looked up earlier, or the wrapper would find itself and
  // recurse.
  if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) std::abort();
}

void arm(Kind kind, unsigned long k, bool persistent) {
  // Switched off first and on last, so no operation is judged against a mixture of the old and new
  // settings.
  g_armed.store(false);
  g_count.store(0);
  g_fired.store(false);
  g_kind.store(static_cast<int>(kind));
  g_k.store(k);
  g_persistent.store(persistent);
  if (kind == Kind::kLibAlloc) {
    // g_armed stays false for this kind: the library's hook does its own counting and failing, and
    // hit() has no part in it.
    nuv::testing::fail_allocation(k, persistent);
  } else {
    g_armed.store(true);
  }
}

bool disarm() {
  if (static_cast<Kind>(g_kind.load()) == Kind::kLibAlloc) {
    // The hook's count is read before the hook is switched off. Whether the fault fired follows
    // from that count: with k = 3, five allocations mean it did, two mean the call ended before
    // reaching it.
    unsigned long calls = nuv::testing::allocation_count();
    nuv::testing::fail_allocation(0);
    g_count.store(calls);
    return calls >= g_k.load();
  }
  // The count and the fired flag are left alone until the next arm(), so count() still answers for
  // these kinds after disarming.
  g_armed.store(false);
  return g_fired.load();
}

unsigned long count() {
  if (static_cast<Kind>(g_kind.load()) == Kind::kLibAlloc) return nuv::testing::allocation_count();
  return g_count.load();
}

// Remembers the earlier state instead of assuming false, so pauses can nest: an inner one saves
// and restores true, and only the outermost lets the fault resume.
Pause::Pause() : was_(g_paused.exchange(true)) {}
Pause::~Pause() { g_paused.store(was_); }

unsigned sleeps() { return g_clock.sleeps(); }
void reset_sleeps() { g_clock.reset(); }

}  // namespace nuvfault
