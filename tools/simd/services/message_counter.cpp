#include "tools/simd/services/message_counter.h"

#include <cstdint>

#include "db/tools/reader.h"
#include "nuv_wms_db.h"
#include "tools/simd/plumbing/log.h"

namespace simd {
namespace {

// A locked file is waited for about as long as the library's own busy rule waits before
// its one more attempt; longer, and the count fails (-1).
constexpr int kCountWaitMs = 500;

}  // namespace

int32_t MessageCounter::count(int32_t store, int32_t tag) {
  if (tag < 0) tag = -1;
  int32_t n = tag >= 0 ? nuv_wms_db_get_sms_num(store, tag) : nuv_wms_db_get_sms_num_by_mem_store(store);
  auto key = std::make_pair(store, tag);
  auto it = known_.find(key);
  if (n <= 0 && (it == known_.end() || it->second != 0)) {
    // Nothing read where something may be: a lock, or a store that was emptied.
    int64_t waited = nuv::db::reader::count_sms(store, tag, kCountWaitMs);
    n = waited < 0 || waited > INT32_MAX ? -1 : static_cast<int32_t>(waited);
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
