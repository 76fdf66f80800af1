#include "tools/simd/services/sms_store.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "db/tools/reader.h"
#include "nuv_wms_db.h"
#include "tools/common/field.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/services/params.h"
#include "tools/simd/services/received_kinds.h"
#include "tools/simd/plumbing/reserve.h"
#include <string>

namespace simd {
namespace {

using nuvtools::put_field;

// Network data coding scheme stored in Dcs: 0 the GSM 7-bit alphabet, 8 UCS-2, 4 8-bit
// data (WAP push).
constexpr int32_t kDcsSevenBit = 0;
constexpr int32_t kDcsUcs2 = 8;

}  // namespace

bool SmsStore::create() {
  if (nuv_wms_db_create_all() != 0) {
    say("sms.db: cannot create the tables");
    return false;
  }
  next_ref_ = static_cast<uint16_t>(
      clock_.steady().time_since_epoch().count() & 0xFF);
  return true;
}

int SmsStore::room_for_new(int32_t store) {
  int capacity = store == nuvsim::kStoreSim ? settings_.sim_sms_capacity : settings_.nv_sms_capacity;
  int count = counter_.count(store);
  if (count < 0) return -1;
  return capacity > count ? capacity - count : 0;
}

uint16_t SmsStore::choose_ref(const MessageToStore& m, size_t parts) {
  // A reference under which no row of this number is being assembled, so the parts of a
  // new message never join another one.
  SmsRecord probe{};
  probe.mem_store = m.store;
  probe.tag = m.tag;
  put_field(probe.number, m.number);
  probe.cc_total = static_cast<uint16_t>(parts);
  for (int attempt = 0; attempt < 256; ++attempt) {
    uint16_t ref = next_ref_;
    next_ref_ = static_cast<uint16_t>((next_ref_ + 1) & 0xFF);
    probe.cc_ref = ref;
    if (nuv_wms_db_find_concat_sms(&probe) < 0) return ref;
  }
  return next_ref_;
}

size_t SmsStore::parts_of(const MessageToStore& m) {
  return split_into_parts(m.units, m.seven_bit).size();
}

void SmsStore::prepare(MessageToStore& m) {
  if (m.prepared) return;
  size_t parts = parts_of(m);
  m.ref = parts > 1 ? choose_ref(m, parts) : 0;
  m.msg_ref = next_msg_ref_++;
  m.index = next_index_;
  next_index_ = static_cast<uint8_t>(next_index_ + parts);
  m.time = now_stamp(clock_);
  m.prepared = true;
}

StoreResult SmsStore::store_message(MessageToStore& m) {
  StoreResult result;
  prepare(m);
  std::vector<std::vector<uint16_t>> parts = split_into_parts(m.units, m.seven_bit);
  if (reserve::store_full()) {
    result.code = 2;
    result.no_room = true;
    return result;
  }
  // The store never holds more than its capacity: no room, no new row. A message already
  // begun counts in its store: only a new one needs room.
  bool room_checked = false;
  if (m.stored_parts == 0 && !m.row_made) {
    int room = room_for_new(m.store);
    if (room <= 0) {
      result.code = room < 0 ? 1 : 2;
      return result;
    }
    room_checked = true;
  }
  SmsRecord r{};
  r.mem_store = m.store;
  r.tag = m.tag;
  r.new_msg = m.is_new ? 1 : 0;
  put_field(r.number, m.number);
  r.dcs = m.seven_bit ? kDcsSevenBit : kDcsUcs2;
  r.msg_ref = m.msg_ref;
  put_time(r, m.time);

  if (parts.size() == 1) {
    r.cc_ref = 0;
    r.cc_total = 1;
    r.cc_seq = 1;
    r.index[0] = m.index;
    put_field(r.content, units_to_hex(parts[0]));
    result.code = nuv_wms_db_write_sms_data(&r);
    if (result.code == 1) result.no_room = reserve::write_failed();
    if (result.code == 0) {
      m.stored_parts = 1;
      m.row_made = true;
      counter_.added(m.store);
    }
    result.parts = result.code == 0 ? 1 : 0;
    result.order = {1};
    return result;
  }

  result.ref = m.ref;
  r.cc_ref = m.ref;
  r.cc_total = static_cast<uint16_t>(parts.size());
  if (m.shuffled) {
    result.order = arrival_order(parts.size(), m.ref, settings_.seed);
  } else {
    for (size_t k = 1; k <= parts.size(); ++k) result.order.push_back(static_cast<uint16_t>(k));
  }
  for (size_t j = 0; j < result.order.size(); ++j) {
    uint16_t k = result.order[j];
    if ((m.stored_parts & (1u << j)) != 0) {
      ++result.parts;
      continue;
    }
    SmsRecord part = r;
    part.id = 0;
    part.cc_seq = k;
    std::memset(part.index, 0, sizeof part.index);
    part.index[k - 1] = static_cast<uint8_t>(m.index + j);
    put_field(part.content, units_to_hex(parts[k - 1]));
    int32_t row = nuv_wms_db_find_concat_sms(&part);
    int rc;
    bool wrote = true;
    // No row: none was made yet, or it was deleted meanwhile and the part starts a new
    // one. (A lock is waited for by the lookup.)
    if (row < 0) {
      // A later part that starts a row of its own (the message's row was deleted
      // meanwhile) needs room too.
      int room = m.row_made || !room_checked ? room_for_new(m.store) : 1;
      wrote = room > 0;
      rc = wrote ? nuv_wms_db_write_concat_sms(&part) : (room < 0 ? 1 : 2);
      if (rc == 0) {
        m.row_made = true;
        counter_.added(m.store);
      }
    } else {
      part.id = row;
      m.row_made = true;
      rc = nuv_wms_db_update_concat_sms(&part);
    }
    if (rc != 0) {
      if (rc == 1 && wrote) result.no_room = reserve::write_failed();
      result.code = rc;
      return result;
    }
    m.stored_parts |= 1u << j;
    ++result.parts;
  }
  return result;
}

int SmsStore::erase(int32_t store, int32_t tag) {
  int rc = reserve::again_if_full([store, tag] {
    if (store >= 0 && tag >= 0) return nuv_wms_db_delete_by_mem_store_and_tag(store, tag);
    if (store >= 0) return nuv_wms_db_delete_by_mem_store(store);
    if (tag >= 0) return nuv_wms_db_delete_by_tag(tag);
    return nuv_wms_db_delete_all_sms_for_vorn() == 1 ? 0 : 1;
  });
  if (rc != 0 && reserve::write_failed()) rc = erase_each(store, tag);
  return rc;
}

int SmsStore::erase_each(int32_t store, int32_t tag) {
  std::vector<int32_t> ids;
  if (!nuv::db::reader::sms_ids(store, tag, ids)) return 1;
  int rc = 0;
  size_t gone = 0;
  for (int32_t id : ids) {
    if (reserve::again_if_full([id] { return nuv_wms_db_delete_sms_data(id); }) == 0) {
      ++gone;
    } else {
      rc = 1;
    }
  }
  say("sms.db: no room to delete %zu message(s) at once; %zu deleted one at a time", ids.size(),
      gone);
  return rc;
}

bool SmsStore::store_status_report(const std::string& number) {
  SmsStatusReport report{};
  put_field(report.number, number);
  TimeStamp t = now_stamp(clock_);
  put_field(report.year, t.year);
  put_field(report.month, t.month);
  put_field(report.day, t.day);
  put_field(report.hour, t.hour);
  put_field(report.minute, t.minute);
  put_field(report.second, t.second);
  put_field(report.time_zone, t.zone);
  if (nuv_wms_db_write_status_report_data(&report) == 0) return true;
  reserve::write_failed();
  return false;
}

size_t SmsStore::wap_segment_count(size_t bytes, size_t segment_bytes) {
  if (bytes == 0 || segment_bytes == 0 || segment_bytes > 399) return 0;
  size_t count = (bytes + segment_bytes - 1) / segment_bytes;
  return count > 0xFFFF ? 0 : count;
}

std::vector<uint16_t> SmsStore::wap_order(size_t count, uint16_t ref) const {
  return arrival_order(count, ref, settings_.seed);
}

bool SmsStore::store_wap_segment(const std::string& number, uint16_t ref,
                                 const std::vector<uint8_t>& bytes, size_t segment_bytes,
                                 uint16_t k) {
  size_t count = wap_segment_count(bytes.size(), segment_bytes);
  if (k < 1 || k > count) return false;
  size_t from = (k - 1) * segment_bytes;
  size_t len = bytes.size() - from < segment_bytes ? bytes.size() - from : segment_bytes;
  return store_wap_part(number, ref, static_cast<uint16_t>(count), k, bytes.data() + from, len);
}

bool SmsStore::store_wap_part(const std::string& number, uint16_t ref, uint16_t total,
                              uint16_t seq, const uint8_t* bytes, size_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (len > 399) return false;
  SmsRecord seg{};
  put_field(seg.number, number);
  seg.mem_store = nuvsim::kStoreNv;
  seg.dcs = 4;
  seg.cc_ref = ref;
  seg.cc_total = total;
  seg.cc_seq = seq;
  seg.msg_ref = next_msg_ref_++;
  std::string hex;
  for (size_t i = 0; i < len; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0xF]);
  }
  put_field(seg.content, hex);
  int32_t row = nuv_wms_db_find_concat_wappush(&seg);
  int rc;
  if (row < 0) {
    rc = nuv_wms_db_write_concat_wappush(&seg, static_cast<int32_t>(len));
  } else {
    seg.id = row;
    rc = nuv_wms_db_update_concat_wappush(&seg, static_cast<int32_t>(len));
  }
  if (rc == 0) return true;
  reserve::write_failed();
  return false;
}

size_t SmsStore::store_wap_push(const std::string& number, uint16_t ref,
                                const std::vector<uint8_t>& bytes, size_t segment_bytes) {
  if (bytes.empty() || reserve::store_full()) return 0;
  // A segment's text holds two digits per byte in a 799-character field.
  if (segment_bytes == 0 || segment_bytes > 399) segment_bytes = 399;
  size_t count = wap_segment_count(bytes.size(), segment_bytes);
  size_t stored = 0;
  for (uint16_t k : wap_order(count, ref)) {
    if (!store_wap_segment(number, ref, bytes, segment_bytes, k)) return 0;
    ++stored;
  }
  return stored;
}

void SmsStore::refresh() {
  // A count that cannot be taken leaves its values as they were.
  int sim_count = counter_.count(nuvsim::kStoreSim);
  int nv_count = counter_.count(nuvsim::kStoreNv);
  int sim_unread = counter_.count(nuvsim::kStoreSim, nuvsim::kTagUnread);
  int nv_unread = counter_.count(nuvsim::kStoreNv, nuvsim::kTagUnread);
  if (nv_unread >= 0) nv_unread_ = nv_unread;
  int sim_capacity = sim_size_ > 0 ? sim_size_ : settings_.sim_sms_capacity;
  if (sim_size_ > 0) sim_count = sim_used_;
  params::sms_int_if_changed(names::kSimCapNumFlag, sim_capacity);
  params::sms_int_if_changed(names::kNvCapNumFlag, settings_.nv_sms_capacity);
  if (sim_unread >= 0) params::sms_int_if_changed(names::kSimUnreadNumFlag, sim_unread);
  if (nv_unread >= 0) params::sms_int_if_changed(names::kNvUnreadNumFlag, nv_unread);
  if (sim_count >= 0) {
    params::sms_text_if_changed(names::kSimFullFlag, sim_count >= sim_capacity
                                                          ? names::kTrue
                                                          : names::kFalse);
  }
  // The device's store is full as well when the disk has no room for another message.
  bool disk_full = reserve::store_full();
  if (nv_count >= 0 || disk_full) {
    bool nv_full = disk_full || nv_count >= settings_.nv_sms_capacity;
    params::sms_text_if_changed(names::kNvFullFlag, nv_full ? names::kTrue : names::kFalse);
  }
}

void put_time(SmsRecord& r, const TimeStamp& t) {
  nuvtools::put_field(r.year, t.year);
  nuvtools::put_field(r.month, t.month);
  nuvtools::put_field(r.day, t.day);
  nuvtools::put_field(r.hour, t.hour);
  nuvtools::put_field(r.minute, t.minute);
  nuvtools::put_field(r.second, t.second);
  nuvtools::put_field(r.time_zone, t.zone);
}

// ---- Received parts ----------------------------------------------------------------------
// The parts of received messages as the network hands them up: each with the sender's
// reference, total and sequence, stored through the library's multi-part functions so
// that parts of different senders or references never mix and parts that arrive out of
// order or twice join correctly.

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
  r.dcs = dcs_of(p);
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
