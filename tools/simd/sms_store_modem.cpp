// The parts of received messages as a real network delivers them: each with the
// sender's reference, total and sequence, stored through the library's multi-part
// functions so that parts of different senders or references never mix and parts that
// arrive out of order or twice join correctly.
#include <cstdlib>
#include <cstring>
#include <string>

#include "nuv_wms_db.h"
#include "tools/common/field.h"
#include "tools/common/sim_model.h"
#include "tools/simd/reserve.h"
#include "tools/simd/sms_store.h"

namespace simd {
namespace {

using nuvtools::put_field;

constexpr int32_t kDcsSevenBit = 0;
constexpr int32_t kDcsUcs2 = 8;

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q.push_back('\'');
    q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

// The first column of the first row `sql` gives; false when it cannot be read.
bool query_text(const std::string& sql, std::string& out, bool& found) {
  struct Result {
    std::string text;
    bool found = false;
  } result;
  auto row = [](void* ctx, int n, char** values, char**) -> int {
    auto* r = static_cast<Result*>(ctx);
    if (!r->found && n >= 1) {
      r->found = true;
      r->text = values[0] != nullptr ? values[0] : "";
    }
    return 0;
  };
  if (nuv_wms_db_open_exec_sql(sql.c_str(), row, &result) != 0) return false;
  out = result.text;
  found = result.found;
  return true;
}

void put_time(SmsRecord& r, const TimeStamp& t) {
  put_field(r.year, t.year);
  put_field(r.month, t.month);
  put_field(r.day, t.day);
  put_field(r.hour, t.hour);
  put_field(r.minute, t.minute);
  put_field(r.second, t.second);
  put_field(r.time_zone, t.zone);
}

}  // namespace

bool SmsStore::received_part_stored(const RadioPart& p) {
  std::string sql = "SELECT Id FROM sms WHERE Mem_Store = 3 AND Cc_Total = 1 AND Number = " +
                    quoted(p.sender) + " AND Year = " + quoted(p.time.year) + " AND Month = " +
                    quoted(p.time.month) + " AND Day = " + quoted(p.time.day) + " AND Hour = " +
                    quoted(p.time.hour) + " AND Minute = " + quoted(p.time.minute) +
                    " AND Second = " + quoted(p.time.second) + " AND Content = " +
                    quoted(units_to_hex(p.units)) + " LIMIT 1";
  std::string id;
  bool found = false;
  return query_text(sql, id, found) && found;
}

StoreResult SmsStore::store_received_part(const RadioPart& p, bool alone) {
  StoreResult result;
  if (reserve::store_full()) {
    result.code = 2;
    result.no_room = true;
    return result;
  }
  SmsRecord r{};
  r.mem_store = nuvsim::kStoreNv;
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
    // message's row only when the part's place is free or holds this very text.
    std::string held;
    bool found = false;
    std::string sql = "SELECT Content" + std::to_string(p.seq) + " FROM sms WHERE Id = " + std::to_string(row);
    if (!query_text(sql, held, found)) {
      result.code = 1;
      return result;
    }
    if (found && !held.empty() && held != hex) row = -1;
    // Stored already (read again after a restart): the row stays as it is, read or not.
    if (found && held == hex) {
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
