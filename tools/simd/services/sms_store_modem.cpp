// The parts of received messages as a real network delivers them: each with the
// sender's reference, total and sequence, stored through the library's multi-part
// functions so that parts of different senders or references never mix and parts that
// arrive out of order or twice join correctly.
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/tools/reader.h"
#include "nuv_wms_db.h"
#include "tools/common/field.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/reserve.h"
#include "tools/simd/services/sms_store.h"

namespace simd {
namespace {

using nuvtools::put_field;

constexpr int32_t kDcsSevenBit = 0;
constexpr int32_t kDcsUcs2 = 8;

}  // namespace

bool SmsStore::received_part_stored(const RadioPart& p) {
  nuv::db::reader::SingleSms m;
  m.store = p.sim_store ? nuvsim::kStoreSim : nuvsim::kStoreNv;
  m.number = p.sender;
  m.year = p.time.year;
  m.month = p.time.month;
  m.day = p.time.day;
  m.hour = p.time.hour;
  m.minute = p.time.minute;
  m.second = p.time.second;
  m.content = units_to_hex(p.units);
  bool found = false;
  return nuv::db::reader::single_sms_stored(m, found) && found;
}

StoreResult SmsStore::store_received_part(const RadioPart& p, bool alone, bool maybe_stored) {
  StoreResult result;
  if (reserve::store_full()) {
    result.code = 2;
    result.no_room = true;
    return result;
  }
  SmsRecord r{};
  r.mem_store = p.sim_store ? nuvsim::kStoreSim : nuvsim::kStoreNv;
  r.tag = nuvsim::kTagUnread;
  r.new_msg = 1;
  put_field(r.number, p.sender);
  r.dcs = p.seven_bit ? kDcsSevenBit : kDcsUcs2;
  r.msg_ref = p.msg_ref;
  put_time(r, p.time);
  std::string hex = units_to_hex(p.units);
  put_field(r.content, hex);
  if (alone) {
    int room = room_for_new(r.mem_store);
    if (room <= 0) {
      result.code = room < 0 ? 1 : 2;
      return result;
    }
    r.cc_total = 1;
    r.cc_seq = 1;
    r.index[0] = next_index_++;
    result.code = nuv_wms_db_write_sms_data(&r);
    if (result.code == 1) result.no_room = reserve::write_failed();
    if (result.code == 0) {
      counter_.added(r.mem_store);
      result.parts = 1;
    }
    return result;
  }
  r.cc_ref = p.ref;
  r.cc_total = static_cast<uint16_t>(p.total);
  r.cc_seq = static_cast<uint16_t>(p.seq);
  r.index[p.seq - 1] = next_index_++;
  result.ref = p.ref;
  int32_t row = nuv_wms_db_find_concat_sms(&r);
  if (row >= 0) {
    // The row may be an earlier message that used the same reference: it is this
    // message's row when the part's place is free, or when it holds this very text and
    // this part's store may have been cut short by a stop (the part is then stored
    // already). The same text in the place of a part never stored is another message's
    // part (a footer repeated under a reused reference): this one starts a row.
    std::string held;
    bool found = false;
    if (!nuv::db::reader::sms_part_text(row, p.seq, held, found)) {
      result.code = 1;
      return result;
    }
    if (found && !held.empty() && (held != hex || !maybe_stored)) row = -1;
    // Stored already (read again after a restart): the row stays as it is, read or not.
    if (row >= 0 && found && held == hex) {
      result.parts = 1;
      return result;
    }
  }
  int rc;
  if (row < 0) {
    int room = room_for_new(r.mem_store);
    if (room <= 0) {
      result.code = room < 0 ? 1 : 2;
      return result;
    }
    rc = nuv_wms_db_write_concat_sms(&r);
    if (rc == 0) counter_.added(r.mem_store);
    result.new_row = rc == 0;
  } else {
    r.id = row;
    rc = nuv_wms_db_update_concat_sms(&r);
  }
  if (rc == 1) result.no_room = reserve::write_failed();
  result.code = rc;
  result.parts = rc == 0 ? 1 : 0;
  return result;
}

}  // namespace simd
