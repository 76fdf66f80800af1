#include "tools/simd/sms_store.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "nuv_wms_db.h"
#include "tools/common/field.h"
#include "tools/common/sim_model.h"
#include "tools/simd/log.h"
#include "tools/simd/params.h"

namespace simd {
namespace {

using nuvtools::put_field;

void put_time(SmsRecord& r, const TimeStamp& t) {
  put_field(r.year, t.year);
  put_field(r.month, t.month);
  put_field(r.day, t.day);
  put_field(r.hour, t.hour);
  put_field(r.minute, t.minute);
  put_field(r.second, t.second);
  put_field(r.time_zone, t.zone);
}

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
  // Starts somewhere in 0 to 255, the range choose_ref() keeps to, so that a restart need not
  // begin with the same reference as the run before.
  next_ref_ = static_cast<uint16_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() & 0xFF);
  return true;
}

// Gives the number of rows still free, or -1 when the count cannot be taken. A capacity set below
// the present count gives 0, not a negative number: capacity 10 with 12 rows is simply full.
int SmsStore::room_for_new(int32_t store) {
  int capacity = store == nuvsim::kStoreSim ? settings_.sim_sms_capacity : settings_.nv_sms_capacity;
  int count = counter_.count(store);
  if (count < 0) return -1;
  return capacity > count ? capacity - count : 0;
}

int32_t SmsStore::find_row(const SmsRecord& part, bool row_made) {
  int32_t row = nuv_wms_db_find_concat_sms(&part);
  // A find reads a locked file as no row. Where this message's row was made, look again
  // for a moment before a part starts a row of its own.
  for (int attempt = 0; row < 0 && row_made && attempt < 5; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    row = nuv_wms_db_find_concat_sms(&part);
  }
  return row;
}

uint16_t SmsStore::choose_ref(const MessageToStore& m, size_t parts) {
  // A reference under which no row of this sender is being assembled, so the parts of a
  // new message never join an old one.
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

StoreResult SmsStore::store_message(const MessageToStore& m) {
  StoreResult result;
  std::vector<std::vector<uint16_t>> parts = split_into_parts(m.units, m.seven_bit);
  // The store never holds more than its capacity: no room, no new row.
  int room = room_for_new(m.store);
  if (room <= 0) {
    result.code = room < 0 ? 1 : 2;
    return result;
  }
  SmsRecord r{};
  r.mem_store = m.store;
  r.tag = m.tag;
  r.new_msg = m.is_new ? 1 : 0;
  put_field(r.number, m.number);
  r.dcs = m.seven_bit ? kDcsSevenBit : kDcsUcs2;
  r.msg_ref = next_msg_ref_++;
  put_time(r, now_stamp());

  if (parts.size() == 1) {
    r.cc_ref = 0;
    r.cc_total = 1;
    r.cc_seq = 1;
    r.index[0] = next_index_++;
    put_field(r.content, units_to_hex(parts[0]));
    result.code = nuv_wms_db_write_sms_data(&r);
    if (result.code == 0) counter_.added(m.store);
    result.parts = result.code == 0 ? 1 : 0;
    result.order = {1};
    return result;
  }

  result.ref = choose_ref(m, parts.size());
  r.cc_ref = result.ref;
  r.cc_total = static_cast<uint16_t>(parts.size());
  if (m.shuffled) {
    result.order = arrival_order(parts.size(), result.ref, settings_.seed);
  } else {
    for (size_t k = 1; k <= parts.size(); ++k) result.order.push_back(static_cast<uint16_t>(k));
  }
  for (uint16_t k : result.order) {
    SmsRecord part = r;
    part.id = 0;
    part.cc_seq = k;
    std::memset(part.index, 0, sizeof part.index);
    part.index[k - 1] = next_index_++;
    put_field(part.content, units_to_hex(parts[k - 1]));
    int32_t row = find_row(part, result.parts > 0);
    int rc;
    if (row < 0) {
      // A later part that starts a row of its own needs room too.
      room = result.parts > 0 ? room_for_new(m.store) : room;
      rc = room <= 0 ? (room < 0 ? 1 : 2) : nuv_wms_db_write_concat_sms(&part);
      if (rc == 0) counter_.added(m.store);
    } else {
      part.id = row;
      rc = nuv_wms_db_update_concat_sms(&part);
    }
    if (rc != 0) {
      result.code = rc;
      return result;
    }
    ++result.parts;
  }
  return result;
}

bool SmsStore::store_status_report(const std::string& number) {
  SmsStatusReport report{};
  put_field(report.number, number);
  TimeStamp t = now_stamp();
  put_field(report.year, t.year);
  put_field(report.month, t.month);
  put_field(report.day, t.day);
  put_field(report.hour, t.hour);
  put_field(report.minute, t.minute);
  put_field(report.second, t.second);
  put_field(report.time_zone, t.zone);
  return nuv_wms_db_write_status_report_data(&report) == 0;
}

// Rounds up: 800 bytes in segments of 399 make 3. Sizes that cannot be stored give 0, as does a
// count above 65535, which would not fit the 16-bit total.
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
  static const char kDigits[] = "0123456789ABCDEF";
  size_t count = wap_segment_count(bytes.size(), segment_bytes);
  if (k < 1 || k > count) return false;
  SmsRecord seg{};
  put_field(seg.number, number);
  seg.mem_store = nuvsim::kStoreNv;
  seg.dcs = 4;
  seg.cc_ref = ref;
  seg.cc_total = static_cast<uint16_t>(count);
  seg.cc_seq = k;
  seg.msg_ref = next_msg_ref_++;
  size_t from = (k - 1) * segment_bytes;
  size_t len = bytes.size() - from < segment_bytes ? bytes.size() - from : segment_bytes;
  std::string hex;
  for (size_t i = 0; i < len; ++i) {
    hex.push_back(kDigits[bytes[from + i] >> 4]);
    hex.push_back(kDigits[bytes[from + i] & 0xF]);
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
  return rc == 0;
}

size_t SmsStore::store_wap_push(const std::string& number, uint16_t ref,
                                const std::vector<uint8_t>& bytes, size_t segment_bytes) {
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
  params::sms_int_if_changed("sim_cap_num_flag", settings_.sim_sms_capacity);
  params::sms_int_if_changed("nv_cap_num_flag", settings_.nv_sms_capacity);
  if (sim_unread >= 0) params::sms_int_if_changed("sim_unread_num_flag", sim_unread);
  if (nv_unread >= 0) params::sms_int_if_changed("nv_unread_num_flag", nv_unread);
  if (sim_count >= 0) {
    params::sms_text_if_changed("sim_full_flag", sim_count >= settings_.sim_sms_capacity ? "TRUE" : "FALSE");
  }
  if (nv_count >= 0) {
    params::sms_text_if_changed("nv_full_flag", nv_count >= settings_.nv_sms_capacity ? "TRUE" : "FALSE");
  }
}

}  // namespace simd
