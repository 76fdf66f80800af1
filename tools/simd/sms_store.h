// What the simulated WMS service stores in sms.db, through the library's store functions:
// messages part by part (find, write, update, as the network delivers them), status
// reports, WAP push segments, and the store parameters kept current after each change.
#ifndef NUV_TOOLS_SIMD_SMS_STORE_H
#define NUV_TOOLS_SIMD_SMS_STORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "nuv_wms_db.h"
#include "tools/simd/message_counter.h"
#include "tools/simd/network.h"

namespace simd {

// A message to store: its sender or receiver, its text, how it is kept.
struct MessageToStore {
  std::string number;
  std::vector<uint16_t> units;
  bool seven_bit = true;
  int32_t tag = 0;
  int32_t store = 3;
  bool is_new = false;
  bool shuffled = false;  // parts in the network's arrival order instead of 1..n
};

// Outcome of storing a message.
struct StoreResult {
  int code = 0;      // 0 stored, 1 failed (or the store cannot be counted), 2 store full
  size_t parts = 0;  // parts stored
  std::vector<uint16_t> order;  // the order they were stored in
  uint16_t ref = 0;  // the concatenation reference used
};

class SmsStore {
 public:
  explicit SmsStore(const Settings& settings) : settings_(settings) {}

  // Creates the tables of sms.db; false when they cannot be made.
  bool create();

  // Stores a message, cut into the parts a network would use.
  StoreResult store_message(const MessageToStore& message);

  // Stores a delivery status report for `number`; false on failure.
  bool store_status_report(const std::string& number);

  // Stores the bytes of a WAP push as segments of at most `segment_bytes` bytes, in a
  // shuffled order, under reference `ref`. Returns the number of segments stored (0 on
  // failure).
  size_t store_wap_push(const std::string& number, uint16_t ref,
                        const std::vector<uint8_t>& bytes, size_t segment_bytes);
  // The same a segment at a time: the number of segments of `segment_bytes` (1 to 399)
  // bytes that `bytes` makes (0: none, or more than 65535), the order in which they
  // arrive, and the storing of segment k (1-based; false on failure).
  static size_t wap_segment_count(size_t bytes, size_t segment_bytes);
  std::vector<uint16_t> wap_order(size_t count, uint16_t ref) const;
  bool store_wap_segment(const std::string& number, uint16_t ref,
                         const std::vector<uint8_t>& bytes, size_t segment_bytes, uint16_t k);

  // Recounts the stores and writes the counts, unread numbers, full flags and capacities.
  void refresh();

  int nv_unread() const { return nv_unread_; }

 private:
  uint16_t choose_ref(const MessageToStore& m, size_t parts);
  // Room for one more message in `store`; -1 when it cannot be counted.
  int room_for_new(int32_t store);
  // The row a part of a message belongs to, or -1; `row_made`: an earlier part of the
  // message made one.
  int32_t find_row(const SmsRecord& part, bool row_made);

  const Settings& settings_;
  MessageCounter counter_;
  uint16_t next_ref_ = 0;
  uint8_t next_msg_ref_ = 0;
  uint8_t next_index_ = 0;
  int nv_unread_ = 0;
};

}  // namespace simd

#endif
