#include "tools/simd/services/message_counter.h"

#include <cstdio>
#include <cstdlib>

#include "nuv_wms_db.h"
#include "tools/simd/plumbing/log.h"

namespace simd {
namespace {

// The count by a statement that waits once for a locked file (the access layer's rule)
// and otherwise fails: -1. Store and tag are the simulator's own small numbers.
int32_t count_waiting(int32_t store, int32_t tag) {
  char sql[96];
  if (tag >= 0) {
    std::snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM sms WHERE Mem_Store = %d AND Tag = %d",
                  static_cast<int>(store), static_cast<int>(tag));
  } else {
    std::snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM sms WHERE Mem_Store = %d",
                  static_cast<int>(store));
  }
  long n = -1;
  auto take = [](void* ctx, int columns, char** values, char**) -> int {
    if (columns >= 1 && values[0] != nullptr) *static_cast<long*>(ctx) = std::strtol(values[0], nullptr, 10);
    return 0;
  };
  if (nuv_wms_db_open_exec_sql(sql, take, &n) != 0 || n < 0) return -1;
  return static_cast<int32_t>(n);
}

}  // namespace

int32_t MessageCounter::count(int32_t store, int32_t tag) {
  if (tag < 0) tag = -1;
  int32_t n = tag >= 0 ? nuv_wms_db_get_sms_num(store, tag) : nuv_wms_db_get_sms_num_by_mem_store(store);
  auto key = std::make_pair(store, tag);
  auto it = known_.find(key);
  if (n <= 0 && (it == known_.end() || it->second != 0)) {
    // Nothing read where something may be: a lock, or a store that was emptied.
    n = count_waiting(store, tag);
    if (n < 0) {
      say("sms.db: the messages of store %d cannot be counted", static_cast<int>(store));
      known_.erase(key);
      return -1;
    }
  }
  known_[key] = n;
  return n;
}

void MessageCounter::added(int32_t store) {
  for (auto it = known_.begin(); it != known_.end();) {
    it = it->first.first == store ? known_.erase(it) : std::next(it);
  }
}

}  // namespace simd
