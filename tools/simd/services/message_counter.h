// Counts of the messages in sms.db that a locked file cannot fake. The library's counts
// read a locked database as holding no rows, so a busy moment makes a full store look
// empty; a zero is therefore trusted only where the store is known to have been empty,
// and counted again otherwise with a statement that waits for the lock.
#ifndef NUV_TOOLS_SIMD_SERVICES_MESSAGE_COUNTER_H
#define NUV_TOOLS_SIMD_SERVICES_MESSAGE_COUNTER_H

#include <cstdint>
#include <map>
#include <utility>

namespace simd {

class MessageCounter {
 public:

  // Messages of `store` (2 or 3), and with status code `tag` when it is 0 or above; -1
  // when they cannot be counted.
  int32_t count(int32_t store, int32_t tag = -1);

  // A row was added to `store`: a zero read of it needs confirming again.
  void added(int32_t store);

 private:
  // The last counts taken, by (store, tag).
  std::map<std::pair<int32_t, int32_t>, int32_t> known_;
};

}  // namespace simd

#endif
