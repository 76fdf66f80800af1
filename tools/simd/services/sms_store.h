// What the simulated WMS service stores in sms.db, through the library's store functions:
// messages part by part (find, write, update, as the network delivers them), status
// reports, WAP push segments, and the store parameters kept current after each change.
#ifndef NUV_TOOLS_SIMD_SERVICES_SMS_STORE_H
#define NUV_TOOLS_SIMD_SERVICES_SMS_STORE_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nuv_wms_db.h"
#include "tools/simd/plumbing/clock.h"
#include "tools/simd/services/message_counter.h"
#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/radios/radio.h"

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
  // What makes the message this one, fixed before its first attempt (prepare()), so that
  // a later attempt stores the same message again rather than a second one.
  bool prepared = false;
  uint16_t ref = 0;     // concatenation reference (messages of several parts)
  uint8_t msg_ref = 0;  // message reference
  uint8_t index = 0;    // location index of the first part stored; the others follow it
  TimeStamp time{};     // the network's time stamp
  // What earlier attempts achieved: the parts stored, by arrival position (bit j for the
  // j-th part to arrive), and whether the message's row exists.
  uint32_t stored_parts = 0;
  bool row_made = false;
};

// Outcome of storing a message.
struct StoreResult {
  int code = 0;      // 0 stored, 1 failed (or the store cannot be counted), 2 store full
  size_t parts = 0;  // parts stored
  std::vector<uint16_t> order;  // the order they were stored in
  uint16_t ref = 0;  // the concatenation reference used
  bool no_room = false;  // with code 2 or 1: the disk is full (not the message count)
  bool new_row = false;  // a received part that started the row of its message
};

class SmsStore {
 public:
  explicit SmsStore(const Settings& settings, const Clock& clock = Clock::system())
      : settings_(settings), clock_(clock) {}

  // Creates the tables of sms.db; false when they cannot be made.
  bool create();

  // Fixes the identity of a message that is not prepared yet: its reference (avoiding
  // those of the rows being assembled), message reference, location indexes and time
  // stamp.
  void prepare(MessageToStore& message);

  // Stores a message, cut into the parts a network would use, and records in `message`
  // what was stored. Another attempt with the same prepared message stores only what is
  // missing: the parts of a multi-part message are found again in their row. A message
  // is refused (code 2) when its store holds its capacity or the disk is full.
  StoreResult store_message(MessageToStore& message);

  // Number of parts a message travels in.
  static size_t parts_of(const MessageToStore& message);

  // Deletes the messages of `store` with status code `tag` (-1: any store, any code; both
  // -1: every message). When the file system has no room for the journal of deleting
  // them all at once, even with the reserve given back, they are deleted one at a time,
  // which needs room for a page or two each. 0 when all went, 1 otherwise.
  int erase(int32_t store, int32_t tag);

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
  // Stores one segment as the network numbered it: `len` (at most 399) bytes, segment
  // `seq` of `total` under reference `ref` (a segment stored before keeps its row).
  bool store_wap_part(const std::string& number, uint16_t ref, uint16_t total, uint16_t seq,
                      const uint8_t* bytes, size_t len);

  // Stores one part of a received message as the network gave it:
  // with `alone` as a message of its own, else in the row of its sender, reference and
  // total (a row that holds another text under the same sequence is another message: the
  // part starts a new row). With `maybe_stored` (a store of this very part that a stop
  // may have cut short) a row holding its text in its place is taken as it was; without,
  // that row is another message's and the part starts a new one. Code 0 stored, 1
  // failed, 2 the store is full.
  StoreResult store_received_part(const RadioPart& part, bool alone, bool maybe_stored);
  // Whether a part stored as a message of its own is in sms.db already.
  bool received_part_stored(const RadioPart& part);
  // The SIM's message count and capacity as the modem tells them (size 0: not told;
  // the SIM store's rows in sms.db and --sim-sms-capacity count then).
  void set_sim_status(int used, int size) {
    sim_used_ = used;
    sim_size_ = size;
  }

  // Recounts the stores and writes the counts, unread numbers, full flags and capacities.
  void refresh();

  int nv_unread() const { return nv_unread_; }

 private:
  uint16_t choose_ref(const MessageToStore& m, size_t parts);
  int erase_each(int32_t store, int32_t tag);
  // Room for one more message in `store`; -1 when it cannot be counted.
  int room_for_new(int32_t store);

  const Settings& settings_;
  const Clock& clock_;
  MessageCounter counter_;
  uint16_t next_ref_ = 0;
  uint8_t next_msg_ref_ = 0;
  uint8_t next_index_ = 0;
  int nv_unread_ = 0;
  int sim_used_ = 0;
  int sim_size_ = 0;
};

// The record's time fields from the network's time stamp.
void put_time(SmsRecord& r, const TimeStamp& t);

}  // namespace simd

#endif
