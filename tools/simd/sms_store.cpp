#include "tools/simd/sms_store.h"

#include <chrono>
#include <cstring>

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
  next_ref_ = static_cast<uint16_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() & 0xFF);
  return true;
}

int SmsStore::room_for_new(int32_t store) {
  int capacity = store == nuvsim::kStoreSim ? settings_.sim_sms_capacity : settings_.nv_sms_capacity;
  int count = nuv_wms_db_get_stored_sms_count(store);
  return capacity - count;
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
  if (room_for_new(m.store) <= 0) {
    result.code = 2;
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
    int32_t row = nuv_wms_db_find_concat_sms(&part);
    int rc;
    if (row < 0) {
      rc = nuv_wms_db_write_concat_sms(&part);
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

size_t SmsStore::store_wap_push(const std::string& number, uint16_t ref,
                                const std::vector<uint8_t>& bytes, size_t segment_bytes) {
  if (bytes.empty()) return 0;
  // A segment's text holds two digits per byte in a 799-character field.
  if (segment_bytes == 0 || segment_bytes > 399) segment_bytes = 399;
  size_t count = (bytes.size() + segment_bytes - 1) / segment_bytes;
  if (count > 0xFFFF) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  std::vector<uint16_t> order = arrival_order(count, ref, settings_.seed);
  size_t stored = 0;
  for (uint16_t k : order) {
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
    if (rc != 0) return 0;
    ++stored;
  }
  return stored;
}

void SmsStore::refresh() {
  int sim_count = nuv_wms_db_get_stored_sms_count(nuvsim::kStoreSim);
  int nv_count = nuv_wms_db_get_stored_sms_count(nuvsim::kStoreNv);
  int sim_unread = nuv_wms_db_get_sms_num(nuvsim::kStoreSim, nuvsim::kTagUnread);
  nv_unread_ = nuv_wms_db_get_sms_num(nuvsim::kStoreNv, nuvsim::kTagUnread);
  params::sms_int("sim_cap_num_flag", settings_.sim_sms_capacity);
  params::sms_int("nv_cap_num_flag", settings_.nv_sms_capacity);
  params::sms_int("sim_unread_num_flag", sim_unread);
  params::sms_int("nv_unread_num_flag", nv_unread_);
  params::sms_text("sim_full_flag", sim_count >= settings_.sim_sms_capacity ? "TRUE" : "FALSE");
  params::sms_text("nv_full_flag", nv_count >= settings_.nv_sms_capacity ? "TRUE" : "FALSE");
}

}  // namespace simd
